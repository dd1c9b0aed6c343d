#include <zelvora/core/error.hpp>
#include <zelvora/sepa/mandates/store.hpp>

#include <gtest/gtest.h>

#include <expect_error.hpp>
#include <files.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zelvora::sepa::mandates;
using zelvora::test::expect_error;
using zelvora::test::slurp;
using zelvora::test::spit;

namespace {

class TempDir : public ::testing::Test {
  protected:
    fs::path root;
    void SetUp() override {
        char pattern[] = "/tmp/zelvora-store-XXXXXX";
        root = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root); }
};

}  // namespace

TEST(PdfPath, LevelsFromTheReference) {
    const struct {
        const char* mref;
        const char* path;
    } cases[] = {
        {"M000001", "base/04/ea/cd/4c/cb/e9/M000001.pdf"},
        {"m000001", "base/04/ea/cd/4c/cb/e9/M000001.pdf"},
        {"M000099", "base/04/ea/cd/4c/cb/e9/M000099.pdf"},
        {"M000100", "base/04/ea/cd/4c/cb/f9/M000100.pdf"},
        {"M999999", "base/04/eb/60/9b/4d/d8/M999999.pdf"},
        {"M1000000", "base/04/ef/c9/5c/7d/0a/77/M1000000.pdf"},
        {"M", "base/M.pdf"},
        {"AB", "base/04/AB.pdf"},
        {"", "base/.pdf"},
        // Separators that stay inside the store keep working.
        {"A/2024/1", "base/04/2b/d1/39/82/65/3d/A/2024/1.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(get_pdf_path(c.mref, "base"), c.path) << c.mref;
}

TEST(PdfPath, ReferencesThatWouldLeaveTheStore) {
    const struct {
        std::string mref;
        const char* quoted;
    } cases[] = {
        {"../etc/passwd", "'../etc/passwd'"}, {"A/../../x", "'A/../../x'"}, {"..", "'..'"},
        {"/etc/passwd", "'/etc/passwd'"},     {"A\\B", "'A\\\\B'"},        {"C:X", "'C:X'"},
        {std::string("A\0B", 3), "'A\\x00B'"},
    };
    for (const auto& c : cases)
        expect_error<zelvora::core::ValueError>([&] { get_pdf_path(c.mref, "base"); },
                                                std::string("invalid mandate reference ") + c.quoted, c.quoted);
    expect_error<zelvora::core::UnicodeError>(
        [] { get_pdf_path("M\xc3\xa4", "base"); },
        "'ascii' codec can't encode character '\\xc4' in position 1: ordinal not in range(128)");
}

TEST_F(TempDir, CreatesStoreAndReopensIt) {
    const fs::path store = root / "a" / "b";
    Store created(store.string(), "DE98ZZZ09999999999");
    EXPECT_EQ(created.path(), store.string());
    EXPECT_EQ(slurp(store / ".sepa"), "DE98ZZZ09999999999\nM\n000000\n");

    Store reopened((store / "." / "..") .string() + "/b/", "DE98ZZZ09999999999");
    EXPECT_EQ(reopened.path(), store.string());
    EXPECT_EQ(slurp(store / ".sepa"), "DE98ZZZ09999999999\nM\n000000\n");

    expect_error<zelvora::core::ValueError>([&] { Store(store.string(), "de98ZZZ09999999999"); },
                                            "creditor id mismatch");
    expect_error<zelvora::core::ValueError>([&] { Store((root / "new").string(), ""); },
                                            "missing creditor-id for account");
    EXPECT_FALSE(fs::exists(root / "new"));
}

TEST_F(TempDir, ControlFileFirstLine) {
    spit(root / ".sepa", "\n  \nCID\r\nM\r\n000005\r\n");
    EXPECT_NO_THROW(Store(root.string(), "CID"));
    spit(root / ".sepa", "CID  \nM\n000005\n");
    expect_error<zelvora::core::ValueError>([&] { Store(root.string(), "CID"); }, "creditor id mismatch");
    spit(root / ".sepa", " \n ");
    expect_error<zelvora::core::IndexError>([&] { Store(root.string(), "CID"); }, "list index out of range");
}

TEST_F(TempDir, NoStoreAtPath) {
    fs::create_directory(root / "empty");
    fs::create_directories(root / "dir-as-control" / ".sepa");
    spit(root / "file", "x");
    for (const char* name : {"empty", "dir-as-control", "file"}) {
        const std::string path = (root / name).string();
        expect_error<zelvora::core::ValueError>([&] { Store(path, "CID"); }, "Invalid path \"" + path + "\"", name);
    }
    EXPECT_TRUE(fs::is_empty(root / "empty"));
}

TEST_F(TempDir, ReferencesFromTheCounter) {
    root /= "store";
    Store store(root.string(), "CID");
    EXPECT_EQ(store.next_reference(), "M000001");
    EXPECT_EQ(store.next_reference(), "M000002");
    EXPECT_EQ(slurp(root / ".sepa"), "CID\nM\n000002\n");

    // The width grows past six nines; a shorter counter text leaves nothing behind.
    spit(root / ".sepa", "CID\nM\n999999\n");
    EXPECT_EQ(store.next_reference(), "M1000000");
    spit(root / ".sepa", "CID\r\nPRE-\r\n0000000009\r\n");
    EXPECT_EQ(store.next_reference(), "PRE-0000000010");
    EXPECT_EQ(slurp(root / ".sepa"), "CID\nPRE-\n0000000010\n");
    EXPECT_FALSE(fs::exists(root / ".sepa.lock"));

    // The file keeps its mode when it is rewritten.
    ::chmod((root / ".sepa").c_str(), 0640);
    store.next_reference();
    struct stat st;
    ::stat((root / ".sepa").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    spit(root / ".sepa", "CID\nM\nabc\n");
    expect_error<zelvora::core::ValueError>([&] { store.next_reference(); },
                                            "invalid literal for int() with base 10: 'abc'");
    EXPECT_EQ(slurp(root / ".sepa"), "CID\nM\nabc\n");
    EXPECT_FALSE(fs::exists(root / ".sepa.lock"));
}

TEST_F(TempDir, PdfPathsStayInsideTheStore) {
    const fs::path dir = root / "store";
    Store store(dir.string(), "CID");
    const std::string pdf = store.pdf_path("M000001");
    store.make_pdf_directory(pdf);
    EXPECT_TRUE(fs::is_directory(fs::path(pdf).parent_path()));

    // A link inside the store that points out of it is not followed.
    const fs::path linked_dir = root / "linked";
    Store linked(linked_dir.string(), "CID");
    fs::create_directory(root / "outside");
    fs::create_directory_symlink(root / "outside", linked_dir / "04");
    expect_error<zelvora::core::ValueError>(
        [&] { linked.pdf_path("AB"); },
        "mandate path '" + linked_dir.string() + "/04/AB.pdf' lies outside the store");
}

TEST_F(TempDir, FilesLinkedOutOfTheStore) {
    const fs::path dir = root / "store";
    Store store(dir.string(), "CID");
    const std::string pdf = store.pdf_path("M000001");
    store.make_pdf_directory(pdf);
    spit(root / "outside.pdf", "outside");
    spit(dir / "inside.pdf", "inside");
    fs::create_symlink(root / "outside.pdf", dir / "hop");
    const struct {
        const char* name;
        fs::path target;
        bool outside;
    } cases[] = {
        {"a file outside", root / "outside.pdf", true},
        {"a file outside, relative", "../../../../../../../outside.pdf", true},
        {"a missing file outside", root / "missing.pdf", true},
        {"a link inside to a file outside", dir / "hop", true},
        {"a file inside", dir / "inside.pdf", false},
        {"a missing file inside", dir / "missing.pdf", false},
    };
    for (const auto& c : cases) {
        fs::remove(pdf);
        fs::create_symlink(c.target, pdf);
        if (c.outside)
            expect_error<zelvora::core::ValueError>([&] { store.pdf_path("M000001"); },
                                                    "mandate path '" + pdf + "' lies outside the store", c.name);
        else
            EXPECT_EQ(store.pdf_path("M000001"), pdf) << c.name;
    }

    // The control file, for opening and for the counter.
    fs::rename(dir / ".sepa", root / "control");
    fs::create_symlink(root / "control", dir / ".sepa");
    const std::string refused = "mandate path '" + (dir / ".sepa").string() + "' lies outside the store";
    expect_error<zelvora::core::ValueError>([&] { Store(dir.string(), "CID"); }, refused);
    expect_error<zelvora::core::ValueError>([&] { store.next_reference(); }, refused);
    EXPECT_EQ(slurp(root / "control"), "CID\nM\n000000\n");
    EXPECT_EQ(slurp(root / "outside.pdf"), "outside");
}

TEST(DataLine, RemovedWithItsLineEnd) {
    const struct {
        const char* name;
        std::string pdf, expected;
    } cases[] = {
        {"LF", "%PDF\n1 0 obj\n%%SEPA abc=\nstartxref\n", "%PDF\n1 0 obj\nstartxref\n"},
        {"CR LF", "%PDF\r\nx\r\n%%SEPA abc=\r\nstartxref\r\n", "%PDF\r\nx\r\nstartxref\r\n"},
        {"CR", "%PDF\rx\r%%SEPA abc=\rstartxref\r", "%PDF\rx\rstartxref\r"},
        {"last of two", "%%SEPA one\nx\n%%SEPA two\nstartxref\n", "%%SEPA one\nx\nstartxref\n"},
        {"inside a line", "x %%SEPA y\nz", "x z"},
        {"no line end", "x\n%%SEPA y", "x\n"},
        {"no marker", "%PDF\nstartxref\n", "%PDF\nstartxref\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_data_line(c.pdf), c.expected) << c.name;
}

TEST_F(TempDir, AtomicWriteNeverReplacesANewFile) {
    const std::string path = (root / "M.pdf").string();
    write_file_atomic(path, "first", false);
    expect_error<zelvora::core::IOError>([&] { write_file_atomic(path, "second", false); },
                                         "[Errno 17] File exists: '" + path + "'");
    EXPECT_EQ(slurp(path), "first");
    write_file_atomic(path, "second", true);
    EXPECT_EQ(slurp(path), "second");
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}
