#include <gtest/gtest.h>

#include "expect_error.hpp"

#include <zelvora/core/error.hpp>
#include <zelvora/xml/encoding.hpp>

namespace zelvora::xml {
namespace {

TEST(GetXmlEncoding, DeclarationRules) {
    struct Case {
        std::string xml;
        const char* encoding;
    } cases[] = {
        {"<?xml version='1.0' encoding='UTF-8'?><a/>", "utf-8"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><a/>", "iso-8859-15"},
        {"<?xml version='1.0' encoding=' Windows-1252 '?>", "windows-1252"},
        {"<?xml version='1.0' encoding=\"latin-1'?>", "latin-1"},  // quotes of two kinds
        {"<a/>", "utf-8"},
        {"<?xml version='1.0'?><a/>", "utf-8"},
        {"<?xml version='1.0' encoding='   '?>", "utf-8"},
        {"<?xml version='1.0' encoding = 'latin-1'?>", "utf-8"},
        {"<?xml version='1.0' encoding ='latin-1'?>", "utf-8"},
        {"<?xml\nversion='1.0' encoding='latin-1'?>", "utf-8"},
        {"<?xml version='1.0' encoding='latin-1'\n?>", "utf-8"},
        {"<?xmlencoding='latin-1'?>", "utf-8"},  // nothing between xml and encoding
        {"<?XML version='1.0' encoding='latin-1'?>", "utf-8"},
        // Searched anywhere in the first 1024 characters, not anchored.
        {"\xef\xbb\xbf<?xml version='1.0' encoding='CP850'?>", "cp850"},
        {"<a/><?xml x encoding='koi8-r'?>", "koi8-r"},
        {std::string(1000, ' ') + "<?xml version='1.0' encoding='latin-1'?>", "utf-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_xml_encoding(c.xml), c.encoding) << c.xml;
        EXPECT_EQ(get_xml_encoding(c.xml, Input::text), c.encoding) << c.xml;
    }
}

TEST(GetXmlEncoding, TextCountsCharactersAndBytesCountBytes) {
    // 990 two-byte characters: the declaration lies within 1024 characters
    // but past the first 1024 bytes.
    std::string xml;
    for (int i = 0; i < 990; ++i) xml += "\xc3\xa9";
    xml += "<?xml encoding='latin-1'?>";
    EXPECT_EQ(get_xml_encoding(xml, Input::text), "latin-1");
    EXPECT_EQ(get_xml_encoding(xml), "utf-8");
    // UTF-16 bytes never match.
    std::string utf16 = "\xff\xfe";
    for (char c : std::string("<?xml version='1.0' encoding='utf-16'?>")) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ(get_xml_encoding(utf16), "utf-8");
    // A name that is not ASCII: bytes fail to decode, text is lower-cased.
    EXPECT_THROW(get_xml_encoding("<?xml x encoding='\xc3\x89X'?>"), core::UnicodeError);
    EXPECT_EQ(get_xml_encoding("<?xml x encoding='\xc3\x89X'?>", Input::text), "\xc3\xa9x");
}

TEST(EncodeText, HostCodecNames) {
    EXPECT_EQ(encode_text("\xc3\xa9", "latin-1"), "\xe9");
    EXPECT_EQ(encode_text("\xc3\xa9", "ISO-8859-1"), "\xe9");
    EXPECT_EQ(encode_text("\xe2\x82\xac", "cp1252"), "\x80");
    EXPECT_EQ(encode_text("\xe2\x82\xac", "utf-8"), "\xe2\x82\xac");
    EXPECT_EQ(encode_text("a", "utf-16"), std::string("\xff\xfe"
                                                      "a\0",
                                                      4));
    for (const char* unknown : {"no-such-codec", "latin-1//TRANSLIT", "ascii//IGNORE"})
        EXPECT_THROW(encode_text("\xe2\x82\xac", unknown), core::LookupError) << unknown;
    test::expect_error<core::UnicodeError>(
        [] { encode_text("abc \xe2\x82\xac", "latin-1"); },
        "'latin-1' codec can't encode character '\\u20ac' in position 4");
}

}  // namespace
}  // namespace zelvora::xml
