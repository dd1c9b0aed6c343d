#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <zelvora/core/error.hpp>
#include <zelvora/datev/data_file.hpp>
#include <zelvora/datev/fields.hpp>

#include "block_reader.hpp"
#include "expect_error.hpp"

namespace zelvora::datev {
namespace {

using test::expect_error;

std::shared_ptr<const Settings> example_owner() {
    auto s = std::make_shared<Settings>();
    s->mediumid = "1";
    s->dfv = "AB";
    s->adviserid = "12345";
    s->clientid = "99";
    s->advisername = "Muster";
    return s;
}

std::string set_of(std::size_t n) { return std::string(n - 1, 'a') + "y"; }

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Record posting(Value date, double amount, long long debit = 10000, long long credit = 8400) {
    return {{"date", std::move(date)},
            {"amount", amount},
            {"debitaccount", Integer(debit)},
            {"creditaccount", Integer(credit)}};
}

TEST(DataFile, ConstructionChecksTheAccountingNumber) {
    for (long long no : {1, 69, 189}) EXPECT_NO_THROW(DataFile(example_owner(), 2024, no)) << no;
    for (long long no : {0, 70, 188, 190, -1})
        expect_error<core::ValueError>([&] { DataFile(example_owner(), 2024, no); },
                                       "invalid accountingno", std::to_string(no));
    EXPECT_EQ(DataFile(example_owner(), 2024, 1, "ABCDEFGHIJKLMNOPQRST").inputinfo(),
              "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(DataFile(example_owner(), 2024, 1, "Äöüß Äöüß Äöüß Äöüß").inputinfo(),
              "Äöüß Äöüß Äöüß Ä");
}

TEST(DataFile, LengthCountsHeaderAndClosingBlock) {
    DataFile f(example_owner(), 2024, 1);
    EXPECT_EQ(f.length(), 0u);
    f.write({"", ""});
    EXPECT_EQ(f.length(), 0u);
    f.write({"z"});
    EXPECT_EQ(f.length(), 3u);
}

TEST(DataFile, WriteRefusesWhatIsNoDataSet) {
    DataFile f(example_owner(), 2024, 1);
    EXPECT_NO_THROW(f.write({set_of(250)}));
    for (std::string bad : {set_of(251), std::string("zz"), std::string("x"), std::string("abc")})
        expect_error<core::ValueError>([&] { f.write({bad}); }, "invalid data set", bad);
    EXPECT_EQ(f.block_count(), 1u);
}

TEST(DataFile, DataSetsNeverSpanTwoBlocks) {
    DataFile f(example_owner(), 2024, 1);
    f.write({set_of(100), set_of(100), set_of(100)});
    ASSERT_EQ(f.block_count(), 2u);
    EXPECT_EQ(f.block(0), set_of(100) + set_of(100) + std::string(56, '\0'));
    EXPECT_EQ(f.block(1), set_of(100));
    EXPECT_EQ(f.length(), 4u);

    DataFile g(example_owner(), 2024, 1);
    g.write({set_of(150), set_of(100)});
    EXPECT_EQ(g.block_count(), 1u);
    g.write({"z"});
    ASSERT_EQ(g.block_count(), 2u);
    EXPECT_EQ(g.block(0).size(), 256u);
    EXPECT_EQ(g.block(0).substr(250), std::string(6, '\0'));
}

TEST(DataFile, AFailingWriteKeepsWhatCameBefore) {
    DataFile f(example_owner(), 2024, 1);
    expect_error<core::ValueError>([&] { f.write({"ay", "bad", "cy"}); }, "invalid data set");
    EXPECT_EQ(f.block(0), "ay");
}

TEST(DataFile, FinalizeBlock) {
    DataFile f(example_owner(), 2024, 1);
    f.write({"ay"});
    f.finalize_block(0);
    EXPECT_EQ(f.block(0), "ay" + std::string(254, '\0'));
    f.finalize_block();
    EXPECT_EQ(f.block(0).size(), 256u);
    f.write({"by"});  // a finalised last block takes no more
    EXPECT_EQ(f.block_count(), 2u);
    EXPECT_EQ(f.block(1), "by");
}

TEST(DataFile, BlockLimit) {
    DataFile f(example_owner(), 2024, 1);
    // 99997 data blocks give a length of 99999.
    for (std::size_t i = 0; i < DataFile::max_length - 2; ++i) f.write({set_of(250)});
    EXPECT_EQ(f.length(), 99999u);
    DataFile g = f;
    expect_error<core::RuntimeError>([&] { g.write({"ay"}); }, "max number of blocks exceeded");
    EXPECT_EQ(g.block_count(), f.block_count());
    EXPECT_EQ(g.block(g.block_count() - 1), set_of(250));
    // It renders to the most blocks a file may have.
    EXPECT_EQ(f.read().size(), 99999u * 256);
}

TEST(DataFile, RenderingThatFailsLeavesTheFileAsItWas) {
    DataFile f(example_owner(), 2024, 1);
    for (std::size_t i = 0; i < DataFile::max_length - 4; ++i) f.write({set_of(250)});
    f.write({"ay"});  // 99996 data blocks: the closing block is refused
    ASSERT_EQ(f.block_count(), 99996u);
    expect_error<core::RuntimeError>([&] { (void)f.read(); }, "max number of blocks exceeded");
    EXPECT_EQ(f.block_count(), 99996u);
    EXPECT_EQ(f.block(f.block_count() - 1), "ay");
    f.write({"by"});
    EXPECT_EQ(f.block(f.block_count() - 1), "ayby");
}

TEST(Posting, WorkedExamples) {
    DataFile f(example_owner(), 2023, 1);
    f.add({{"date", core::Text("2023-05-17")},
           {"amount", 1190.0},
           {"debitaccount", Integer(10000)},
           {"creditaccount", Integer(8400)},
           {"accountingkey", Integer(3)},
           {"voucherfield1", core::Text("INV-2023-000042")},
           {"costcenter1", Integer(120)},
           {"postingtext", core::Text("Müller & Söhne GmbH")}});
    EXPECT_EQ(hex(f.block(0)),
              "2B 31 31 39 30 30 30 6C 30 33 61 38 34 30 30 BD 49 4E 56 2D 32 30 32 33 2D 30 30 "
              "30 1C 64 31 37 30 35 65 31 30 30 30 30 BB 31 32 30 1C 1E 4D 81 6C 6C 65 72 20 26 "
              "20 53 94 68 6E 65 20 47 6D 62 48 1C B3 45 55 52 1C 79");
    EXPECT_EQ(f.date_min(), core::Date::make(2023, 5, 17));
    EXPECT_EQ(f.date_max(), core::Date::make(2023, 5, 17));
    EXPECT_EQ(f.total(), 1190.0);

    f.add({{"date", core::Date::make(2023, 12, 31)},
           {"amount", -25.5},
           {"debitaccount", Integer(1200)},
           {"creditaccount", Integer(70000)},
           {"discount", 0.77},
           {"currency", core::Text("USD")},
           {"exchangerate", 1.0876}});
    EXPECT_EQ(hex(f.block(0).substr(72)),
              "2D 32 35 35 30 61 37 30 30 30 30 64 33 31 31 32 65 31 32 30 30 68 37 37 B3 55 53 "
              "44 1C 6E 31 30 38 37 36 30 30 79");
    EXPECT_EQ(f.total(), 1164.5);
    EXPECT_EQ(f.date_max(), core::Date::make(2023, 12, 31));
}

TEST(Posting, Fields) {
    struct Case {
        Record extra;
        double amount;
        std::string expected;
    };
    const std::string tail =
        "d0101e1\xB3"
        "EUR\x1Cy";
    const Case cases[] = {
        {{}, 0.0, "+0a2" + tail},
        {{}, -0.004, "-0a2" + tail},  // the sign of the unrounded amount
        {{{"accountingkey", Integer(91)}}, 1, "+100l91a2" + tail},
        {{{"accountingkey", Integer(0)}}, 1, "+100a2" + tail},
        {{{"accountingkey", Integer(100)}}, 1, "+100l100a2" + tail},
        {{{"accountingkey", Value()}}, 1, "+100a2" + tail},
        {{{"voucherfield1", Integer(815)}},
         1,
         "+100a2\xBD"
         "815\x1C" +
             tail},
        {{{"voucherfield2", core::Text("ABCDEFGHIJKLMNOPQRST")}},
         1,
         "+100a2\xBE"
         "ABCDEFGHIJKL\x1C" +
             tail},
        {{{"currency", Value()}}, 1, "+100a2d0101e1y"},
        {{{"currency", core::Text()}}, 1, "+100a2d0101e1\xB3\x1Cy"},
        {{{"postingtext", core::Text()}},
         1,
         "+100a2d0101e1\x1E\x1C\xB3"
         "EUR\x1Cy"},
        {{{"discount", -2.5}},
         1,
         "+100a2d0101e1h250\xB3"
         "EUR\x1Cy"},
        {{{"eutaxrate", 19.0}, {"vatid", core::Text("DE123456789")}},
         1,
         "+100a2d0101e1\xBA"
         "DE123456789\x1Cj1900\xB3"
         "EUR\x1Cy"},
        {{{"costcenter2", Integer(12345678901)}},
         1,
         "+100a2d0101e1\xBC"
         "12345678\x1C" +
             tail.substr(7)},
    };
    for (const auto& c : cases) {
        DataFile f(example_owner(), 2024, 1);
        Record r = posting(core::Date::make(2024, 1, 1), c.amount, 1, 2);
        r.insert(r.end(), c.extra.begin(), c.extra.end());
        f.add(r);
        EXPECT_EQ(f.block(0), c.expected) << hex(c.expected);
    }
}

TEST(Posting, DatesAndTotal) {
    DataFile f(example_owner(), 2023, 1);
    f.add(posting(core::Text("2023-3-10"), 100.0, 123456789, 987654321));
    f.add(posting(core::DateTime::make(2023, 1, 2, 23, 59), -30.0));
    f.add(posting(core::Text("2023-12-28T10:30:00"), 0.5));
    EXPECT_EQ(f.date_min(), core::Date::make(2023, 1, 2));
    EXPECT_EQ(f.date_max(), core::Date::make(2023, 12, 28));
    EXPECT_EQ(f.total(), 70.5);
    EXPECT_EQ(f.block(0).substr(0, 31), "+10000a987654321d1003e123456789");
    EXPECT_NE(f.block(0).find("d0201e"), std::string::npos);
}

TEST(Posting, RefusedPostingsChangeNothing) {
    struct Case {
        Record record;
        const char* kind;
        std::string message;
    };
    auto without = [](const char* key) {
        Record r = posting(core::Date::make(2023, 6, 1), 5.0);
        std::erase_if(r, [&](const Field& f) { return f.name == key; });
        return r;
    };
    auto with = [](Field extra) {
        Record r = posting(core::Date::make(2023, 6, 1), 5.0);
        r.push_back(std::move(extra));
        return r;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {without("date"), "key", "date"},
        {without("amount"), "key", "amount"},
        {without("creditaccount"), "key", "creditaccount"},
        {without("debitaccount"), "key", "debitaccount"},
        {posting(core::Date::make(2024, 6, 1), 5.0), "value", "year does not match"},
        {posting(core::Text("15.03.2023"), 5.0), "value",
         "invalid literal for int() with base 10: '15.03.2023'"},
        {posting(core::Text("2023-02-30"), 5.0), "value", "day is out of range for month"},
        {posting(core::Text("2023-02"), 5.0), "type",
         "function missing required argument 'day' (pos 3)"},
        {posting(core::Date::make(2023, 6, 1), inf), "value", "amount must be a finite number"},
        {posting(core::Date::make(2023, 6, 1), nan), "value", "amount must be a finite number"},
        {with({"discount", -inf}), "value", "discount must be a finite number"},
        {with({"eutaxrate", nan}), "value", "eutaxrate must be a finite number"},
        {with({"exchangerate", 1e303}), "value", "invalid data set"},  // overflows when scaled
        {posting(core::Date::make(2023, 6, 1), 1e240), "value", "invalid data set"},
        {with({"account", Integer(1)}), "type", "unexpected keyword arguments: account"},
    };
    for (const auto& c : cases) {
        DataFile f(example_owner(), 2023, 1);
        f.add(posting(core::Date::make(2023, 6, 15), 1.0));
        const std::string before(f.block(0));
        try {
            f.add(c.record);
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const core::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            const std::string kind = c.kind;
            bool right_kind = (kind == "key" && dynamic_cast<const core::KeyError*>(&e)) ||
                              (kind == "value" && dynamic_cast<const core::ValueError*>(&e)) ||
                              (kind == "type" && dynamic_cast<const core::TypeError*>(&e));
            EXPECT_TRUE(right_kind) << c.message;
        }
        EXPECT_EQ(f.block(0), before) << c.message;
        EXPECT_EQ(f.date_min(), core::Date::make(2023, 6, 15)) << c.message;
        EXPECT_EQ(f.date_max(), core::Date::make(2023, 6, 15)) << c.message;
        EXPECT_EQ(f.total(), 1.0) << c.message;
    }
}

TEST(Posting, UnexpectedKeysBeforeMissingOnes) {
    DataFile core_file(example_owner(), 2024, 189);
    expect_error<core::TypeError>(
        [&] { core_file.add(posting(core::Date::make(2024, 1, 1), 1.0)); },
        "unexpected keyword arguments: date, amount, debitaccount, creditaccount");
    DataFile postings(example_owner(), 2024, 1);
    expect_error<core::TypeError>(
        [&] {
            postings.add({{"account", Integer(1)}, {"name1", core::Text("x")}});
        },
        "unexpected keyword arguments: account, name1");
    expect_error<core::TypeError>(
        [&] {
            postings.add({{"bogus", Value()}});
        },
        "unexpected keyword arguments: bogus");
}

TEST(CoreData, WorkedExample) {
    DataFile f(example_owner(), 2024, 189);
    f.add({{"account", Integer(10000)},
           {"name1", core::Text("Müller & Söhne Handelsgesellschaft")},
           {"customerid", Integer(4711)},
           {"title", Integer(5)},
           {"street", core::Text("Hauptstraße 12")},
           {"postcode", core::Text("12345")},
           {"city", core::Text("Musterstadt")},
           {"country", core::Text("DE")}});
    EXPECT_EQ(hex(f.block(0)),
              "74 31 30 31 1E 32 1C 79 "
              "74 31 30 32 1E 31 30 30 30 30 1C 79 "
              "74 31 30 33 1E 4D 81 6C 6C 65 72 20 26 20 53 94 68 6E 65 20 48 61 6E 64 65 1C 79 "
              "74 31 30 34 1E 34 37 31 31 1C 79 "
              "74 31 30 36 1E 31 32 33 34 35 1C 79 "
              "74 31 30 37 1E 4D 75 73 74 65 72 73 74 61 64 74 1C 79 "
              "74 31 30 38 1E 48 61 75 70 74 73 74 72 61 E1 65 20 31 32 1C 79 "
              "74 31 30 39 1E 35 1C 79 "
              "74 37 30 32 1E 44 45 1C 79");
    EXPECT_EQ(f.block(0).size(), 126u);
    EXPECT_FALSE(f.date_min());
    EXPECT_EQ(f.total(), 0.0);
}

TEST(CoreData, RecordsAreWrittenWholeOrNotAtAll) {
    DataFile f(example_owner(), 2024, 189);
    f.add({{"account", Integer(1)}, {"name1", core::Text("A")}, {"street", core::Text(" ")}});
    EXPECT_EQ(f.block(0),
              "t101\x1E"
              "2\x1Cyt102\x1E"
              "1\x1Cyt103\x1E"
              "A\x1Cyt108\x1E\x1Cy");
    const std::string before(f.block(0));
    expect_error<core::KeyError>([&] { f.add({{"name1", core::Text("x")}}); }, "account");
    expect_error<core::KeyError>([&] { f.add({{"account", Integer(2)}}); }, "name1");
    // Field 102 is never cut: an account number of 250 digits is no data set.
    Record huge = {{"account", Integer::from_decimal(std::string(250, '9'))},
                   {"name1", core::Text("x")}};
    expect_error<core::ValueError>([&] { f.add(huge); }, "invalid data set");
    EXPECT_EQ(f.block(0), before);
    EXPECT_EQ(f.block_count(), 1u);
    // Opening a block midway through a record and then failing takes it back.
    f.write({set_of(200)});
    Record long_one = {{"account", Integer(3)},
                       {"name1", core::Text("y")},
                       {"email", core::Text(std::string(60, 'e'))},
                       {"bic", core::Text("B")}};
    f.add(long_one);
    EXPECT_EQ(f.block_count(), 2u);
}

TEST(Rendering, WorkedExample) {
    DataFile f(example_owner(), 2024, 1, "Test");
    f.add(posting(core::Date::make(2024, 1, 5), 1000.00));
    f.add(posting(core::Date::make(2024, 2, 28), 234.50));
    const std::string file = f.read();
    ASSERT_EQ(file.size(), 768u);
    const std::string header = std::string(
                                   "\x1D\x18"
                                   "1"
                                   "001"
                                   "11"
                                   "AB"
                                   "0012345"
                                   "00099"
                                   "0001"
                                   "24"
                                   "050124"
                                   "280224"
                                   "001"
                                   "    ") +
                               blank_padded(product_name(), 16) + "Test            y" +
                               "\xB5"
                               "1,4,4,----\x1Cy";
    EXPECT_EQ(header.size(), 93u);
    EXPECT_EQ(file.substr(0, 256), header + std::string(163, '\0'));
    EXPECT_EQ(hex(file.substr(256, 57)),
              "2B 31 30 30 30 30 30 61 38 34 30 30 64 30 35 30 31 65 31 30 30 30 30 B3 45 55 52 "
              "1C 79 2B 32 33 34 35 30 61 38 34 30 30 64 32 38 30 32 65 31 30 30 30 30 B3 45 55 "
              "52 1C 79");
    EXPECT_EQ(file.substr(313, 199), std::string(199, '\0'));
    EXPECT_EQ(file.substr(512), "x123450yz" + std::string(247, '\0'));
    EXPECT_EQ(f.read(), file);  // rendering leaves the file as it was
    EXPECT_EQ(f.block(0).size(), 57u);

    DataFile c(example_owner(), 2024, 189);
    c.add({{"account", Integer(10000)}, {"name1", core::Text("A")}});
    const std::string core_file = c.read();
    EXPECT_EQ(core_file.substr(0, 78), std::string("\x1D\x18"
                                                   "1"
                                                   "001"
                                                   "13"
                                                   "AB"
                                                   "0012345"
                                                   "00099"
                                                   "0189"
                                                   "24"
                                                   "    ") +
                                           blank_padded(product_name(), 16) + std::string(16, ' ') +
                                           "y" +
                                           "\xB6"
                                           "1,4,4,----\x1Cy");
    EXPECT_EQ(core_file.substr(78, 178), std::string(178, '\0'));
    EXPECT_EQ(core_file.substr(512), "z" + std::string(255, '\0'));
}

TEST(Rendering, ClosingDataSetAndRenderingAgain) {
    DataFile f(example_owner(), 2024, 3);
    EXPECT_EQ(f.read(), "");
    f.add(posting(core::Date::make(2024, 1, 5), -0.07));
    EXPECT_EQ(f.read().substr(512, 4), "w7yz");
    f.add(posting(core::Date::make(2024, 1, 5), 0.07));
    auto file = f.read();
    EXPECT_EQ(file.substr(512, 4), "x0yz");
    EXPECT_EQ(file.substr(256).find('\0'), 48u);  // the new data set joined the open block
}

// Random deliveries: every rendered file keeps the block rules, and the reader
// finds exactly the data sets that went in, in their order.
TEST(Rendering, RandomFilesKeepTheBlockRules) {
    std::mt19937 random(20240517);
    const std::vector<std::string> words = {"Müller", "y",   "yy",        "Straße", "€",
                                            "  ",     "Ω",   "z",         "\t",     "Hydraulik",
                                            "x\x1Cy", "ÄÖÜ", "1234567890"};
    auto text = [&] {
        std::string t;
        for (int n = static_cast<int>(random() % 12); n > 0; --n)
            t += words[random() % words.size()];
        return core::Text(t);
    };
    for (int round = 0; round < 60; ++round) {
        const bool core_data = round % 3 == 0;
        DataFile f(example_owner(), 2024, core_data ? 189 : 1 + round % 69);
        std::size_t records = 1 + random() % 400, sets = 0;
        double total = 0;
        for (std::size_t i = 0; i < records; ++i) {
            if (core_data) {
                Record r = {{"account", Integer(static_cast<long long>(random()))},
                            {"name1", text()}};
                for (auto key : {"city", "street", "email", "iban", "name2", "phone"})
                    if (random() % 2) r.push_back({key, text()});
                f.add(r);
                sets += r.size() + 1;
            } else {
                double amount = (static_cast<double>(random() % 2000000) - 1000000) / 100;
                Record r = posting(core::Date::make(2024, 1 + random() % 12, 1 + random() % 28),
                                   amount, random() % 100000000, random() % 100000);
                for (auto key : {"postingtext", "voucherfield1", "voucherfield2", "vatid"})
                    if (random() % 2) r.push_back({key, text()});
                if (random() % 2) r.push_back({"exchangerate", random() % 1000 / 7.0});
                f.add(r);
                total += amount;
                ++sets;
            }
        }
        const std::string file = f.read();
        EXPECT_EQ(file.size(), 256 * f.length());
        auto read = testing::read_data_file(file, core_data);
        ASSERT_EQ(read.error, "") << round;
        EXPECT_EQ(read.data_sets.size(), sets) << round;
        std::string joined, blocks;
        for (const auto& s : read.data_sets) joined += s;
        for (std::size_t b = 0; b < f.block_count(); ++b) {
            blocks += f.block(b);
            // A block was closed only for a data set that did not fit.
            if (b + 1 < f.block_count()) {
                auto used = f.block(b).find_last_not_of('\0') + 1;
                auto next = testing::data_set_length(f.block(b + 1), core_data);
                EXPECT_GT(used + next, 250u) << round << " " << b;
            }
        }
        std::erase(blocks, '\0');
        EXPECT_EQ(joined, blocks);
        if (!core_data) {
            std::string expected;
            append_numeric(expected, total < 0 ? "w" : "x", total);
            EXPECT_EQ(read.closing, expected + "y");
        }
    }
}

}  // namespace
}  // namespace zelvora::datev
