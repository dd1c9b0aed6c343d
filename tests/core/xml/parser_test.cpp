#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include "expect_error.hpp"
#include "log_recorder.hpp"

#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/xml/parser.hpp>

#include "helpers.hpp"

namespace zelvora::xml {
namespace {

using namespace testing;

TEST(Parser, TextIsEncodedWithItsDeclaredEncoding) {
    // Text (UTF-8 here) declaring Latin-1 is encoded as Latin-1 before parsing.
    Element latin = XML("<?xml version='1.0' encoding='ISO-8859-1'?><r>\xc3\xa9</r>", Input::text);
    EXPECT_EQ(latin.text(), "\xc3\xa9");
    Element utf16 = XML("<?xml version='1.0' encoding='UTF-16'?><r>\xe2\x82\xac</r>", Input::text);
    EXPECT_EQ(utf16.text(), "\xe2\x82\xac");
    Element plain = XML("<r>\xe2\x82\xac</r>", Input::text);
    EXPECT_EQ(plain.text(), "\xe2\x82\xac");
    // Bytes are parsed as they stand.
    Element bytes = XML("<?xml version='1.0' encoding='latin-1'?><r>\xe9</r>");
    EXPECT_EQ(bytes.text(), "\xc3\xa9");
    EXPECT_THROW(XML("<?xml version='1.0' encoding='latin-1'?><r>\xe2\x82\xac</r>", Input::text),
                 core::UnicodeError);
    EXPECT_THROW(XML("<?xml version='1.0' encoding='no-such'?><r/>", Input::text),
                 core::LookupError);
}

// UTF-32 in either byte order, with a byte-order mark or without one, as
// bytes or as text that declares it.
TEST(Parser, Utf32InEveryForm) {
    auto utf32 = [](std::string_view utf8, bool little) {
        std::string out;
        std::size_t i = 0;
        char32_t cp;
        while (i < utf8.size() && core::next_code_point(utf8, i, cp)) {
            char octets[4] = {char(cp >> 24), char(cp >> 16 & 0xff), char(cp >> 8 & 0xff),
                              char(cp & 0xff)};
            if (little) std::swap(octets[0], octets[3]), std::swap(octets[1], octets[2]);
            out.append(octets, 4);
        }
        return out;
    };
    const std::string le_mark("\xff\xfe\0\0", 4), be_mark("\0\0\xfe\xff", 4);
    auto doc = [](std::string_view encoding) {
        return "<?xml version='1.0' encoding='" + std::string(encoding) +
               "'?><r>\xe2\x82\xac\xf0\x9f\x98\x80</r>";
    };
    const struct {
        std::string xml;
        Input input;
    } cases[] = {
        {le_mark + utf32(doc("UTF-32"), true), Input::bytes},
        {be_mark + utf32(doc("UTF-32"), false), Input::bytes},
        {utf32(doc("UTF-32LE"), true), Input::bytes},
        {utf32(doc("UTF-32BE"), false), Input::bytes},
        {utf32("<r>\xe2\x82\xac\xf0\x9f\x98\x80</r>", true), Input::bytes},
        {doc("UTF-32"), Input::text},
        {doc("utf-32-le"), Input::text},
        {doc("UTF-32BE"), Input::text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.xml));
        EXPECT_EQ(XML(c.xml, c.input).text(), "\xe2\x82\xac\xf0\x9f\x98\x80");
    }
    test::expect_error<XMLSyntaxError>([&] { XML(le_mark); }, "Document is empty, line 1, column 1",
                                       "mark only");
}

TEST(Parser, CommentsAreRemovedAndCdataBecomesText) {
    Element r = XML("<!--before--><r><!--inside--><c/><![CDATA[a<b]]></r><!--after-->");
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r.text(), std::nullopt);
    EXPECT_EQ(r[0].tail(), "a<b");
    EXPECT_EQ(r.render("utf-8", false), "<r><c/>a&lt;b</r>");
}

TEST(Parser, MalformedInputIsRefusedWithTheParsersMessage) {
    struct Case {
        const char* xml;
        const char* message;
    } cases[] = {
        {"<a></b>", "Opening and ending tag mismatch: a line 1 and b, line 1, column 8"},
        {"<a>", "Premature end of data in tag a line 1, line 1, column 4"},
        {"", "Document is empty, line 1, column 1"},
        {"<a>&undefined;</a>", "Entity 'undefined' not defined, line 1, column 15"},
        {"<a/><b/>", "Extra content at the end of the document, line 1, column 5"},
    };
    for (const auto& c : cases)
        test::expect_error<XMLSyntaxError>([&] { XML(c.xml); }, c.message, c.xml);
}

// Bank data from outside must not make the parser read files or fetch URLs.
TEST(Parser, ExternalEntitiesAndDtdsAreNeverLoaded) {
    std::string secret = "file://" + data_path("secret.txt");
    std::string dtd = "file://" + data_path("secret.dtd");
    // An external subset is not read: its entities stay unexpanded references
    // and its attribute defaults do not arrive.
    Element root = XML("<!DOCTYPE doc SYSTEM '" + dtd + "'><doc>&leaked;</doc>");
    Bytes out = root.render();
    EXPECT_EQ(out.find("TOP-SECRET"), Bytes::npos);
    EXPECT_EQ(root.text(), std::nullopt);
    EXPECT_TRUE(root.attrib().empty());
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].kind(), NodeKind::entity_reference);

    // A document that declares entities, internal or external, general or
    // parameter, is refused; the message shows nothing of any file.
    const std::string declaring[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM '" + secret + "'>]><r>&x;</r>",
        "<!DOCTYPE doc [<!ENTITY % p SYSTEM '" + dtd + "'> %p;]><doc/>",
        "<!DOCTYPE r [<!ENTITY e 'xy'>]><r a='1&e;2'>t&e;u</r>",
        "<!DOCTYPE r [<!ENTITY e 'xy'>]><r/>",
    };
    for (const auto& xml : declaring)
        test::expect_error<XMLSyntaxError>([&] { XML(xml); }, "entity declarations are not allowed",
                                           xml);
    try {
        XML("<!DOCTYPE doc [<!ENTITY % p SYSTEM '" + dtd + "'> %p;]><doc>&leaked;</doc>");
        ADD_FAILURE();
    } catch (const XMLSyntaxError& e) {
        EXPECT_EQ(std::string(e.what()).find("TOP-SECRET"), std::string::npos);
    }
}

TEST(Parser, NothingIsFetchedOverTheNetwork) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    const std::string documents[] = {
        "<!DOCTYPE r SYSTEM '" + url + "/x.dtd'><r/>",
        "<!DOCTYPE r PUBLIC '-//X//DTD X//EN' '" + url + "/p.dtd'><r/>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM '" + url + "/e'>]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + url + "/p'> %p;]><r/>",
        "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + url + "/i'/></r>",
    };
    // Parsed or refused, none of them may reach out.
    for (const auto& xml : documents) {
        try {
            XML(xml);
        } catch (const XMLSyntaxError&) {
        }
    }
    // A connection attempt would be waiting in the listener's backlog by now.
    pollfd pfd{listener, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 0);
    close(listener);
}

TEST(Parser, NestedInternalEntitiesAreRefused) {
    std::string xml = "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'>";
    std::string prev = "a";
    for (char c = 'b'; c <= 'j'; ++c) {
        xml += std::string("<!ENTITY ") + c + " '";
        for (int i = 0; i < 10; ++i) xml += "&" + prev + ";";
        xml += "'>";
        prev = std::string(1, c);
    }
    xml += "]><r>&j;</r>";
    EXPECT_THROW(XML(xml), XMLSyntaxError);
}

// libxml2 reports some failures through the thread's handlers, without a
// parser context; they must neither reach the terminal nor replace the
// handlers of another libxml2 user in the process.
struct CallerHandlers {
    int structured = 0, generic = 0;
    static void on_structured(void* self, xmlError*) {
        ++static_cast<CallerHandlers*>(self)->structured;
    }
    static void on_generic(void* self, const char*, ...) {
        ++static_cast<CallerHandlers*>(self)->generic;
    }
};

TEST(Parser, LibxmlMessagesGoToTheErrorOrTheDebugLogAndTheCallersHandlersStay) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;  // of the raised error, none when it succeeds
        std::vector<std::string> logged;
    } cases[] = {
        {"bytes invalid in their declared encoding",
         [] { XML("<?xml version='1.0' encoding='EUC-JP'?><a>\xff\xff</a>"); },
         "Premature end of data in tag a line 1, line 1, column 43",
         {"zelvora libxml2: input conversion failed due to input error, bytes 0xFF 0xFF 0x3C 0x2F",
          "zelvora libxml2: input conversion failed due to input error, bytes 0xFF 0xFF 0x3C 0x2F",
          "zelvora libxml2: encoder error"}},
        {"a warning of the parser",
         [] { XML("<r xmlns='relative'/>"); },
         nullptr,
         {"zelvora libxml2: xmlns: URI relative is not absolute"}},
        {"c14n of an entity reference",
         [] { XML("<!DOCTYPE r SYSTEM 'none.dtd'><r>&e;</r>").c14n(); },
         "canonicalisation failed: Node XML_ENTITY_REF_NODE is invalid here : processing node",
         {"zelvora libxml2: Internal error : processing childrens list",
          "zelvora libxml2: Internal error : processing docs children list",
          "zelvora libxml2: Internal error : saving doc to output buffer"}},
    };
    CallerHandlers caller;
    xmlSetStructuredErrorFunc(&caller, &CallerHandlers::on_structured);
    xmlSetGenericErrorFunc(&caller, &CallerHandlers::on_generic);
    for (const auto& c : cases) {
        auto recorder = std::make_shared<test::LogRecorder>();
        auto previous = core::set_log_sink(recorder);
        ::testing::internal::CaptureStderr();
        try {
            c.call();
            EXPECT_EQ(c.message, nullptr) << c.name;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message ? c.message : "") << c.name;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        core::set_log_sink(previous);
        EXPECT_EQ(recorder->messages, c.logged) << c.name;
        EXPECT_EQ(xmlStructuredError, &CallerHandlers::on_structured) << c.name;
        EXPECT_EQ(xmlStructuredErrorContext, &caller) << c.name;
        EXPECT_EQ(xmlGenericError, &CallerHandlers::on_generic) << c.name;
        EXPECT_EQ(xmlGenericErrorContext, &caller) << c.name;
    }
    EXPECT_EQ(caller.structured + caller.generic, 0);
    // The caller's handler still hears libxml2 when the caller parses.
    xmlFreeDoc(xmlReadMemory("<a>", 3, nullptr, nullptr, 0));
    EXPECT_GT(caller.structured, 0);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

}  // namespace
}  // namespace zelvora::xml
