#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/lockfile.hpp>
#include <zelvora/pdf/sepa_info.hpp>
#include <zelvora/pdf/writer.hpp>

#include "no_free_descriptors.hpp"
#include "pdf_tools.hpp"

namespace zelvora::pdf {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace zelvora::pdf::testing;

SepaInfo account(const char* name, const char* iban) {
    return {{"iban", iban},      {"bic", nullptr},          {"name", name},
            {"country", "DE"},   {"city", "Köln"},          {"postcode", "50667"},
            {"street", nullptr}, {"ultimate_name", nullptr}};
}

SepaInfo mandate_record() {
    return {{"mref", "M000001"},
            {"signed", nullptr},
            {"recurrent", true},
            {"b2b", false},
            {"cid", "DE98ZZZ09999999999"},
            {"created", "2026-12-27T12:00:00.123456"},
            {"modified", "2026-12-27T12:00:00.123456"},
            {"executed", nullptr},
            {"closed", false},
            {"creditor", account("Müller & Söhne", "DE89370400440532013000")},
            {"debtor", account("Łukasz \"Ł\" Wróbel 😀", "DE02120300000000202051")}};
}

// A mandate PDF as the mandate store writes it, without a record when null.
std::string write_mandate(const std::string& path, const std::optional<SepaInfo>& record,
                          const std::string& title = "SEPA-Lastschriftmandat") {
    FPDF pdf;
    pdf.append_text(title + "\n=====\nText");
    pdf.code39("M000001", 20, pdf.y() + 20, 1.5, 12.0, true);
    pdf.set_title(title);
    if (record) pdf.set_sepa_info(*record);
    pdf.output(path);
    return read_bytes(path);
}

void expect_error(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const core::Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(SepaInfo, JsonTextIsWhatTheHostsJsonWriterGives) {
    SepaInfo record = mandate_record();
    record["misc"] = {{"list", {1, -2, 3.5, "x", nullptr, true}},
                      {"empty", SepaInfo::object()},
                      {"none", SepaInfo::array()},
                      {"text", "quote \" backslash \\ slash / tab \t nl \n cr \r \x01 \x7f é € 😀"}};
    const std::string json = sepa_info_json(record);
    for (unsigned char c : json) ASSERT_LT(c, 0x80) << "the text is pure ASCII";

    // The host reads the same record from nlohmann's own rendering and writes
    // it with its defaults; key order is kept on both sides.
    const TempDir tmp;
    write_bytes(tmp.file("record.json"), record.dump());
    write_bytes(tmp.file("dump.py"),
                "import base64, json, sys\n"
                "d = json.load(open(sys.argv[1]))\n"
                "t = json.dumps(d)\n"
                "sys.stdout.write(t + '\\n' + base64.b64encode(t.encode('ascii')).decode())\n");
    const auto host =
        run("/usr/bin/python3 " + tmp.file("dump.py") + " " + tmp.file("record.json"));
    ASSERT_EQ(host.status, 0) << host.output;
    EXPECT_EQ(json + "\n" + encode_sepa_info(record), host.output);
}

TEST(SepaInfo, WriterPutsTheLineBeforeStartxref) {
    const TempDir tmp;
    const std::string path = tmp.file("M000001.pdf");
    const SepaInfo record = mandate_record();
    const std::string bytes = write_mandate(path, record);
    EXPECT_THAT(bytes, HasSubstr("\n%%SEPA " + encode_sepa_info(record) + "\nstartxref\n"));
    EXPECT_TRUE(qpdf_check(path));

    const SepaInfo read = get_sepa_info(path);
    EXPECT_EQ(read, record);
    EXPECT_EQ(read.dump(), record.dump()) << "keys come back in their order";
    const auto [with_title, title] = get_sepa_info_with_title(path);
    EXPECT_EQ(with_title, record);
    EXPECT_EQ(title, "SEPA-Lastschriftmandat");
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    EXPECT_EQ(read_bytes(path), bytes) << "reading changes nothing";
}

TEST(SepaInfo, NullRecordAndNoRecord) {
    const TempDir tmp;
    const std::string with_null = tmp.file("null.pdf");
    EXPECT_THAT(write_mandate(with_null, SepaInfo()), HasSubstr("\n%%SEPA bnVsbA==\nstartxref"));
    EXPECT_TRUE(get_sepa_info(with_null).is_null());

    const std::string without = tmp.file("none.pdf");
    EXPECT_THAT(write_mandate(without, std::nullopt), Not(HasSubstr("%%SEPA")));
    EXPECT_EQ(get_sepa_info(without), SepaInfo::object());
    const auto [record, title] = get_sepa_info_with_title(without);
    EXPECT_EQ(record, SepaInfo::object());
    EXPECT_EQ(title, "SEPA-Lastschriftmandat");
}

TEST(SepaInfo, InsertThenReplaceInPlace) {
    const TempDir tmp;
    const std::string path = tmp.file("M000001.pdf");
    const std::string original = write_mandate(path, std::nullopt);
    const std::size_t at = original.rfind("\nstartxref");

    SepaInfo record = mandate_record();
    set_sepa_info(path, record);
    std::string bytes = read_bytes(path);
    const std::string line = "\n%%SEPA " + encode_sepa_info(record);
    EXPECT_EQ(bytes, original.substr(0, at) + line + original.substr(at));
    EXPECT_TRUE(qpdf_check(path)) << "the offsets are untouched";
    EXPECT_EQ(get_sepa_info(path), record);

    for (const char* executed : {"2027-01-15T08:30:00.000001", "2027-01-15"}) {
        const std::string before = read_bytes(path);
        const std::string old_payload = encode_sepa_info(record);
        record["executed"] = executed;
        record["modified"] = "2027-01-15T08:30:00";
        set_sepa_info(path, record);
        const std::string payload = encode_sepa_info(record);
        bytes = read_bytes(path);
        EXPECT_EQ(bytes.size(), before.size() + payload.size() - old_payload.size());
        const std::size_t start = before.rfind("%%SEPA ") + 7;
        EXPECT_EQ(bytes,
                  before.substr(0, start) + payload + before.substr(start + old_payload.size()));
        EXPECT_TRUE(qpdf_check(path));
        EXPECT_EQ(get_sepa_info(path), record);
    }

    const std::string before = read_bytes(path);
    set_sepa_info(path, SepaInfo());  // null: only reads
    EXPECT_EQ(read_bytes(path), before);
}

TEST(SepaInfo, UpdateUnderOneLock) {
    const TempDir tmp;
    const std::string path = tmp.file("M000001.pdf");
    write_mandate(path, mandate_record());
    update_sepa_info(path, [&](SepaInfo& record) {
        // The lock is held while the change runs: nobody else gets in between.
        core::LockFile other(path, std::nullopt, 0.05);
        expect_error([&] { other.lock(); }, "could not acquire lock");
        record["closed"] = true;
    });
    SepaInfo expected = mandate_record();
    expected["closed"] = true;
    EXPECT_EQ(get_sepa_info(path), expected);
    EXPECT_TRUE(qpdf_check(path));

    const std::string before = read_bytes(path);
    EXPECT_THROW(update_sepa_info(path, [](SepaInfo&) { throw core::ValueError("refused"); }),
                 core::ValueError);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
}

// A signed PDF comes back from other programs: the record is inserted into
// it, and the file must stay valid for them.
TEST(SepaInfo, InsertedIntoPdfsOfOtherProducers) {
    const SepaInfo record = mandate_record();
    for (const char* options : {"--object-streams=generate", "--linearize", "--qdf"}) {
        SCOPED_TRACE(options);
        const TempDir tmp;
        const std::string form = tmp.file("form.pdf");
        const std::string path = tmp.file("signed.pdf");
        write_mandate(form, std::nullopt);
        ASSERT_EQ(run(std::string("qpdf ") + options + " '" + form + "' '" + path + "'").status, 0);
        set_sepa_info(path, record);
        EXPECT_TRUE(qpdf_check(path));
        EXPECT_EQ(get_sepa_info(path), record);
    }
}

TEST(SepaInfo, LineEndingOfTheFile) {
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(core::hexlify(eol));
        const TempDir tmp;
        const std::string path = tmp.file("plain.pdf");
        const std::string head = "%PDF-1.4" + eol + "1 0 obj" + eol + "<<" + eol +
                                 "/Title (A\\(b\\) \xe9 \\\\)" + eol + ">>" + eol + "endobj" + eol +
                                 "trailer" + eol + "<<>>";
        const std::string tail = eol + "startxref" + eol + "9" + eol + "%%EOF" + eol;
        write_bytes(path, head + tail);
        const SepaInfo record = {{"mref", "X"}};
        set_sepa_info(path, record);
        EXPECT_EQ(read_bytes(path), head + eol + "%%SEPA " + encode_sepa_info(record) + tail);
        const auto [read, title] = get_sepa_info_with_title(path);
        EXPECT_EQ(read, record);
        // Escaped parentheses resolved, other escapes kept, bytes as Latin-1.
        EXPECT_EQ(title, "A(b) é \\\\");
    }
}

TEST(SepaInfo, TitlesOfOtherShapes) {
    const TempDir tmp;
    const std::string path = tmp.file("title.pdf");
    // Written by the writer: read back alike by a viewer and by the reader.
    for (const char* title : {"Zażółć (gęślą) jaźń", "þÿ Mandat (Kopie)", "Mandat für Müller"}) {
        write_mandate(path, SepaInfo{{"mref", "M1"}}, title);
        EXPECT_EQ(pdfinfo(path, "Title"), title);
        EXPECT_EQ(get_sepa_info_with_title(path).second, title);
    }

    // Damaged ones: no string, no closing parenthesis, a lone UTF-16 surrogate.
    for (const auto& [body, title] : {std::pair<std::string, std::string>{"/Title", ""},
                                      {"/Title (open", ""},
                                      {std::string("/Title (\xFE\xFF\xD8\x00\x00", 13) + "A)",
                                       "\xEF\xBF\xBD"
                                       "A"}}) {
        write_bytes(path, "%PDF-1.4\n" + body + "\nstartxref\n0\n%%EOF\n");
        EXPECT_EQ(get_sepa_info_with_title(path).second, title) << body;
    }
}

TEST(SepaInfo, ALineOutsideTheLast64KiBIsNotSeen) {
    const TempDir tmp;
    const std::string path = tmp.file("big.pdf");
    const SepaInfo old_record = {{"mref", "OLD"}};
    const SepaInfo new_record = {{"mref", "NEW"}};
    std::string padding;
    while (padding.size() < 70000) padding += "% padding line\n";
    write_bytes(path, "%PDF-1.4\n%%SEPA " + encode_sepa_info(old_record) + "\n" + padding +
                          "trailer\nstartxref\n0\n%%EOF\n");
    EXPECT_EQ(get_sepa_info(path), SepaInfo::object());
    set_sepa_info(path, new_record);
    EXPECT_EQ(get_sepa_info(path), new_record);
    const std::string bytes = read_bytes(path);
    EXPECT_THAT(bytes,
                HasSubstr("trailer\n%%SEPA " + encode_sepa_info(new_record) + "\nstartxref\n"));
    EXPECT_THAT(bytes, HasSubstr(encode_sepa_info(old_record)));
}

TEST(SepaInfo, InvalidFilesStayUnchanged) {
    std::string padding;
    while (padding.size() < 70000) padding += "% padding line\n";
    const std::string cases[] = {
        "%PDX-1.4\ntrailer\nstartxref\n0\n%%EOF\n",
        "%PDF-1.4\n%%EOF\n" + padding,
        "%PDF-1.4\ntrailer\n%%EOF\n",
        "%PDF-1.4\ntrailer\nstartxref\r\n0\r\n%%EOF\r\n",  // startxref after a lone "\n"
        "%PDF-1.4\n%%EOF\n%%SEPA e30=",
    };
    for (const std::string& content : cases) {
        const TempDir tmp;
        const std::string path = tmp.file("bad.pdf");
        write_bytes(path, content);
        expect_error([&] { set_sepa_info(path, SepaInfo{{"mref", "X"}}); }, "no valid pdf file");
        expect_error([&] { get_sepa_info(path); }, "no valid pdf file");
        EXPECT_EQ(read_bytes(path), content);
        EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    }
}

TEST(SepaInfo, OtherFailures) {
    const TempDir tmp;
    const std::string path = tmp.file("M000001.pdf");
    expect_error([&] { get_sepa_info(path); }, "file does not exist");

    write_bytes(path, "");
    expect_error([&] { get_sepa_info(path); }, "cannot mmap an empty file");

    write_mandate(path, SepaInfo{{"mref", "M1"}});
    {
        core::LockFile holder(path);
        holder.lock();
        expect_error([&] { get_sepa_info(path); }, "could not acquire lock");
        expect_error(
            [&] {
                set_sepa_info(path, SepaInfo{{"mref", "M2"}});
            },
            "could not acquire lock");
        EXPECT_TRUE(std::filesystem::exists(path + ".lock"));
    }
    EXPECT_EQ(get_sepa_info(path), (SepaInfo{{"mref", "M1"}}));

    // Payloads that do not decode: the error comes after the lock is gone.
    const std::string non_ascii = core::b64encode("{\"a\": \"\xc3\xa9\"}");
    for (const std::string& payload :
         {std::string("e30"), std::string("bm90IGpzb24="), non_ascii}) {
        write_bytes(path, "%PDF-1.4\ntrailer\n%%SEPA " + payload + "\nstartxref\n0\n%%EOF\n");
        EXPECT_THROW(get_sepa_info(path), core::Error) << payload;
        EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    }
    EXPECT_THROW(get_sepa_info(path), core::UnicodeError);

    SepaInfo bad_text = {{"mref", "\xff"}};
    const std::string before = read_bytes(path);
    EXPECT_THROW(set_sepa_info(path, bad_text), core::UnicodeError);
    EXPECT_EQ(read_bytes(path), before);
}

// The error kind a call raises: "none", or the core error's kind.
std::string error_kind(const std::function<void()>& call) {
    try {
        call();
        return "none";
    } catch (const core::RuntimeError&) {
        return "RuntimeError";
    } catch (const core::ValueError&) {
        return "ValueError";
    } catch (const core::Error& e) {
        return std::string("other core error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("foreign exception: ") + e.what();
    }
}

TEST(SepaInfo, ForgedRecordsFailCleanly) {
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    struct Case {
        std::string json;
        std::string kind;
    };
    const Case cases[] = {
        {nested(20000), "RuntimeError"},  // would overflow the stack of copies and writers
        {"{\"a\": " + nested(400) + "}", "none"},
        {"{\"a\": 1e999}", "ValueError"},
        {"{\"a\": \"\\ud800\"}", "ValueError"},
    };
    const TempDir tmp;
    const std::string path = tmp.file("forged.pdf");
    for (const Case& c : cases) {
        const std::string content =
            "%PDF-1.4\ntrailer\n%%SEPA " + core::b64encode(c.json) + "\nstartxref\n0\n%%EOF\n";
        write_bytes(path, content);
        EXPECT_EQ(error_kind([&] {
                      const SepaInfo record = get_sepa_info(path);
                      set_sepa_info(path, SepaInfo(record));
                  }),
                  c.kind)
            << c.json.substr(0, 40);
        EXPECT_EQ(read_bytes(path), content);
        EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    }
}

TEST(SepaInfo, NumbersTheHostWritesAsWordsReadAsTheHostReadsThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    SepaInfo record = mandate_record();
    record["misc"] = {nan, inf, -inf, {{"n", nan}}, "NaN Infinity", -1.5, 2};
    const TempDir tmp;
    const std::string written = tmp.file("written.pdf");
    write_mandate(written, record);
    EXPECT_EQ(sepa_info_json(get_sepa_info(written)), sepa_info_json(record));

    // What the host's reader makes of a line, our reader makes of it: the
    // same record, or a refusal.
    const std::string texts[] = {
        "{\"a\": NaN, \"b\": [Infinity, -Infinity], \"c\": {\"d\": -Infinity}}",
        "{\"a\": [1, NaN, 2e3, -Infinity, -0.5, 7], \"b\": \"x\\\"NaN\", \"c\": NaN}",
        "[-Infinity]",
        "[1Infinity]",
        "[-NaN]",
        "[NaNx]",
        "[Infinity1]",
        "{\"a\": nan}",
        "{\"a\": -infinity}",
        "{NaN: 1}",
    };
    std::string ours, lines;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::string path = tmp.file("m" + std::to_string(i) + ".pdf");
        write_bytes(path, "%PDF-1.4\ntrailer\n%%SEPA " + core::b64encode(texts[i]) + "\nstartxref\n0\n%%EOF\n");
        lines += path + "\n";
        try {
            ours += sepa_info_json(get_sepa_info(path)) + "\n";
        } catch (const core::ValueError&) {
            ours += "refused\n";
        }
    }
    write_bytes(tmp.file("paths"), lines);
    write_bytes(tmp.file("read.py"),
                "import base64, json, sys\n"
                "for path in open(sys.argv[1]).read().split():\n"
                "    line = open(path, 'rb').read().split(b'%%SEPA ')[1].split(b'\\n')[0]\n"
                "    try:\n"
                "        print(json.dumps(json.loads(base64.b64decode(line).decode('ascii'))))\n"
                "    except ValueError:\n"
                "        print('refused')\n");
    const auto host = run("/usr/bin/python3 " + tmp.file("read.py") + " " + tmp.file("paths"));
    ASSERT_EQ(host.status, 0) << host.output;
    EXPECT_EQ(ours, host.output);
}

TEST(SepaInfo, FileThatCannotBeOpenedGivesAnIOErrorAndNoLock) {
    const TempDir tmp;
    const std::string path = tmp.file("M000001.pdf");
    write_mandate(path, SepaInfo{{"mref", "M1"}});
    {
        // Every open fails, whoever runs the test.
        const zelvora::test::NoFreeDescriptors no_descriptors;
        EXPECT_THROW(get_sepa_info(path), core::IOError);
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    EXPECT_EQ(get_sepa_info(path), (SepaInfo{{"mref", "M1"}}));
}

}  // namespace
}  // namespace zelvora::pdf
