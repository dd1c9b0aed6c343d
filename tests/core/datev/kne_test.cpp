#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <zelvora/core/error.hpp>
#include <zelvora/datev/kne.hpp>

#include "block_reader.hpp"
#include "expect_error.hpp"

namespace zelvora::datev {
namespace {

using test::expect_error;
namespace fs = std::filesystem;

DatevKNE example() { return DatevKNE("12345", "Muster", "99", "AB", 4, "1", ""); }

Record posting(Value date, double amount) {
    return {{"date", std::move(date)},
            {"amount", amount},
            {"debitaccount", Integer(10000)},
            {"creditaccount", Integer(8400)}};
}

Record core_data(long long account) {
    return {{"account", Integer(account)}, {"name1", core::Text("Name")}};
}

std::map<std::string, std::string> as_map(const std::vector<NamedFile>& files) {
    return {files.begin(), files.end()};
}

long long this_year() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

TEST(DatevKNE, Settings) {
    DatevKNE d(" 0012345 ", "Muster   ", "+99", "  AB ", 5, "007", "  ");
    EXPECT_EQ(d.settings().adviserid, "12345");
    EXPECT_EQ(d.settings().advisername, "Muster   ");
    EXPECT_EQ(d.settings().clientid, "99");
    EXPECT_EQ(d.settings().dfv, "AB");
    EXPECT_EQ(d.settings().kne, 5);
    EXPECT_EQ(d.settings().mediumid, "7");
    EXPECT_EQ(d.settings().password, "");
    EXPECT_EQ(DatevKNE("1", "", "2").settings().mediumid, "1");
    EXPECT_EQ(DatevKNE("-5", "", "2").settings().adviserid, "-5");
}

TEST(DatevKNE, SettingLimits) {
    struct Case {
        const char *adviserid, *advisername, *clientid, *dfv, *mediumid, *password, *message;
    };
    const Case cases[] = {
        {"9999999", "123456789", "99999", "AB", "999", "abcd", nullptr},
        {"00000001", "", "1", "", "1", "", nullptr},  // leading zeros do not count
        {"12345678", "", "1", "", "1", "", "max length of adviserid exceeded"},
        {"-1234567", "", "1", "", "1", "", "max length of adviserid exceeded"},
        {"1", " 12345678 ", "1", "", "1", "", "max length of advisername exceeded"},
        {"1", "", "123456", "", "1", "", "max length of clientid exceeded"},
        {"1", "", "1", "ABC", "1", "", "max length of dfv exceeded"},
        {"1", "", "1", "", "1000", "", "max length of mediumid exceeded"},
        {"1", "", "1", "", "1", "abcde", "max length of password exceeded"},
        {"1.5", "", "1", "", "1", "", "invalid literal for int() with base 10: '1.5'"},
    };
    for (const auto& c : cases) {
        auto make = [&] {
            DatevKNE(c.adviserid, c.advisername, c.clientid, c.dfv, 4, c.mediumid, c.password);
        };
        if (c.message)
            expect_error<core::ValueError>(make, c.message, c.message);
        else
            EXPECT_NO_THROW(make()) << c.adviserid;
    }
}

TEST(DatevKNE, AddSortsRecordsIntoDataFiles) {
    DatevKNE d = example();
    d.add("", std::nullopt, posting(core::Text("2024-03-15T10:30:00"), 1));
    d.add("", 0, posting(core::Date::make(2024, 4, 1), 2));
    d.add("", 1, posting(core::Date::make(2023, 4, 1), 3));
    d.add("ABCDEFGHIJKLMNOPQ", 1, posting(core::Date::make(2024, 4, 1), 4));
    d.add("ABCDEFGHIJKLMNOPR", 1, posting(core::Date::make(2024, 4, 1), 5));
    d.add("", std::nullopt, core_data(10000));
    d.add("", 7, posting(core::DateTime::make(2024, 5, 1, 12, 0), 6));
    const auto& files = d.data_files();
    ASSERT_EQ(files.size(), 6u);
    EXPECT_EQ(files[0]->total(), 3.0);
    EXPECT_EQ(files[0]->date_min(), core::Date::make(2024, 3, 15));
    EXPECT_EQ(files[1]->year(), 2023);
    EXPECT_EQ(files[2]->inputinfo(), files[3]->inputinfo());  // cut alike, kept apart
    EXPECT_EQ(files[4]->accountingno(), 189);
    EXPECT_EQ(files[4]->year(), this_year());
    EXPECT_EQ(files[5]->accountingno(), 7);
}

TEST(DatevKNE, RefusedRecords) {
    DatevKNE d = example();
    expect_error<core::ValueError>(
        [&] {
            d.add("", std::nullopt, {{"name1", core::Text("x")}});
        },
        "unrecognized data record");
    expect_error<core::KeyError>([&] { d.add("", std::nullopt, {{"amount", 1.0}}); }, "date");
    expect_error<core::ValueError>(
        [&] { d.add("", std::nullopt, posting(core::Text("15.03.2024"), 1)); },
        "invalid literal for int() with base 10: '15.03.2024'");
    expect_error<core::ValueError>(
        [&] { d.add("", std::nullopt, posting(core::Text("2024-02-30"), 1)); },
        "day is out of range for month");
    expect_error<core::ValueError>([&] { d.add("", 70, posting(core::Text("2024-02-03"), 1)); },
                                   "invalid accountingno");
    EXPECT_TRUE(d.data_files().empty());
    // The data file comes into being, refuses the record and stays empty.
    expect_error<core::TypeError>([&] { d.add("", 189, posting(core::Text("2024-02-03"), 1)); },
                                  "unexpected keyword arguments: date, amount, debitaccount, "
                                  "creditaccount");
    expect_error<core::TypeError>([&] { d.add("", 5, core_data(1)); },
                                  "unexpected keyword arguments: account, name1");
    EXPECT_EQ(d.data_files().size(), 2u);
    EXPECT_TRUE(d.as_dict().empty());
}

TEST(DatevKNE, AsDictWorkedExample) {
    DatevKNE d = example();
    EXPECT_THROW(d.add("", 5, core_data(1)), core::TypeError);  // stays empty: no number
    d.add("Test", 1, posting(core::Date::make(2024, 1, 5), 1000.0));
    d.add("Test", 1, posting(core::Date::make(2024, 2, 28), 234.5));
    d.add("", 189, core_data(10000));
    auto files = as_map(d.as_dict());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files["ED00001"].size(), 768u);
    EXPECT_EQ(files["ED00002"].size(), 768u);
    EXPECT_EQ(files["ED00001"].substr(512, 9), "x123450yz");
    // The core-data file is of the current year.
    const std::string year = std::to_string(this_year()).substr(2);
    const std::string tail = "001    00003001 11,4,4,----" + std::string(57, ' ');
    const std::string ev01 = "001   0012345Muster    0000200002" + std::string(95, ' ') +
                             "V000011"
                             "1AB001234500099000124"
                             "0000050124280224" +
                             tail + "V0000213AB0012345000990189" + year + std::string(16, ' ') +
                             tail;
    EXPECT_EQ(files["EV01"].size(), 384u);
    EXPECT_EQ(files["EV01"], ev01);
    EXPECT_EQ(as_map(d.as_dict()), files);  // as often as asked
}

TEST(DatevKNE, DataFileLimit) {
    DatevKNE d = example();
    for (std::size_t i = 0; i < DatevKNE::max_data_files; ++i)
        d.add(std::to_string(i), 1, posting(core::Date::make(2024, 1, 1), 1));
    expect_error<core::RuntimeError>(
        [&] { d.add("new", 1, posting(core::Date::make(2024, 1, 1), 1)); },
        "max number of data files exceeded");
    EXPECT_EQ(d.data_files().size(), DatevKNE::max_data_files);
    d.add("0", 1, posting(core::Date::make(2024, 1, 2), 1));
    EXPECT_EQ(d.data_files()[0]->total(), 2.0);
    auto volume = d.volume_file();
    EXPECT_EQ(volume.size(), 128u * 100000);
    EXPECT_EQ(volume.substr(23, 10), "9999999999");
    EXPECT_EQ(volume.substr(128u * 99999, 6), "V99999");
}

// A million postings into one data file: it takes them until its block limit,
// refuses the rest, and still renders with every block rule kept.
TEST(DatevKNE, AMillionPostings) {
    DatevKNE d = example();
    std::size_t taken = 0, refused = 0;
    for (int i = 0; i < 1000000; ++i) {
        try {
            d.add("", 1, posting(core::Date::make(2024, 1 + i % 12, 1 + i % 28), i % 977 - 400.5));
            ++taken;
        } catch (const core::RuntimeError& e) {
            EXPECT_STREQ(e.what(), "max number of blocks exceeded");
            ++refused;
        }
    }
    const DataFile& file = *d.data_files().at(0);
    EXPECT_EQ(file.length(), DataFile::max_length);
    EXPECT_EQ(taken + refused, 1000000u);
    auto files = as_map(d.as_dict());
    EXPECT_EQ(files["ED00001"].size(), 256u * DataFile::max_length);
    auto read = testing::read_data_file(files["ED00001"], false);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.data_sets.size(), taken);
    EXPECT_EQ(files["EV01"].substr(128 + 51, 5), "99999");
}

std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("datev_save_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    int unzip_test(const fs::path& archive, std::string& output) {
        fs::path log = dir_ / "unzip.log";
        int status =
            std::system(("unzip -t " + archive.string() + " > " + log.string() + " 2>&1").c_str());
        output = slurp(log);
        return WEXITSTATUS(status);
    }
    fs::path dir_;
};

TEST_F(SaveTest, ZipArchive) {
    DatevKNE d = example();
    d.add("Test", 1, posting(core::Date::make(2024, 1, 5), 1000.0));
    d.add("", 189, core_data(10000));
    auto path = dir_ / "delivery.ZIP";
    d.save(path.string());
    std::string output;
    EXPECT_EQ(unzip_test(path, output), 0) << output;
    EXPECT_NE(output.find("testing: ED00001"), std::string::npos) << output;
    EXPECT_NE(output.find("testing: EV01"), std::string::npos) << output;
    expect_error<core::IOError>([&] { d.save(path.string()); }, "path already exists");
}

TEST_F(SaveTest, EmptyZipArchive) {
    auto path = dir_ / "empty.zip";
    example().save(path.string());
    EXPECT_EQ(fs::file_size(path), 22u);
    std::string output;
    // unzip's verdict on a valid archive without members.
    EXPECT_EQ(unzip_test(path, output), 1) << output;
    EXPECT_NE(output.find("zipfile is empty"), std::string::npos) << output;
}

TEST_F(SaveTest, Folder) {
    DatevKNE d = example();
    d.add("Test", 1, posting(core::Date::make(2024, 1, 5), 1000.0));
    auto folder = dir_ / "out";
    d.save(folder.string());
    auto files = as_map(d.as_dict());
    EXPECT_EQ(slurp(folder / "ED00001"), files["ED00001"]);
    EXPECT_EQ(slurp(folder / "EV01"), files["EV01"]);
    expect_error<core::IOError>([&] { d.save(folder.string()); }, "path already exists");
    expect_error<core::IOError>([&] { d.save((folder / "EV01").string()); }, "path already exists");

    auto empty = dir_ / "empty";
    fs::create_directory(empty);
    d.save(empty.string());  // an existing empty folder is used
    EXPECT_TRUE(fs::exists(empty / "EV01"));

    auto none = dir_ / "none";
    example().save(none.string());
    EXPECT_TRUE(fs::is_directory(none));
    EXPECT_TRUE(fs::is_empty(none));
    example().save(none.string());  // still empty, so still usable

    auto missing = dir_ / "missing" / "out";
    expect_error<core::IOError>([&] { d.save(missing.string()); },
                                "[Errno 2] No such file or directory: '" + missing.string() + "'");
}

}  // namespace
}  // namespace zelvora::datev
