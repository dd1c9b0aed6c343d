#include <gtest/gtest.h>

#include <zelvora/core/log.hpp>

namespace zelvora::core {
namespace {

struct RecordingSink : LogSink {
    LogLevel threshold = LogLevel::info;
    std::vector<LogRecord> records;
    int enabled_queries = 0;
    bool is_enabled_for(const std::string&, LogLevel level) override {
        ++enabled_queries;
        return level >= threshold;
    }
    void emit(const LogRecord& record) override { records.push_back(record); }
};

TEST(Logging, RecordsKeepFormatAndArgumentsApart) {
    auto sink = std::make_shared<RecordingSink>();
    auto previous = set_log_sink(sink);
    auto log = get_logger("zelvora.sepa");
    log.info("process order type %s", "CCT");
    log.debug("never rendered %s", "x");
    set_log_sink(previous);

    ASSERT_EQ(sink->records.size(), 1u);
    const auto& r = sink->records[0];
    EXPECT_EQ(r.logger, "zelvora.sepa");
    EXPECT_EQ(r.level, LogLevel::info);
    EXPECT_EQ(r.format, "process order type %s");
    EXPECT_EQ(r.message(), "process order type CCT");
}

TEST(Logging, WithoutSinkNothingIsEnabled) {
    auto previous = set_log_sink(nullptr);
    EXPECT_FALSE(get_logger("zelvora").is_enabled_for(LogLevel::critical));
    set_log_sink(previous);
}

TEST(Logging, MessageRendering) {
    struct Case {
        std::string format;
        std::vector<LogArg> args;
        std::string expected;
    };
    const Case cases[] = {
        {"zelvora version %s", {std::string("4.4.1")}, "zelvora version 4.4.1"},
        {"%d%% of %s", {std::int64_t{50}, std::string("it")}, "50% of it"},
        {"name %r", {std::string("a.b")}, "name 'a.b'"},
        {"flag %s", {true}, "flag True"},
        {"missing %s", {}, "missing %s"},
    };
    for (const auto& c : cases) {
        LogRecord r{"zelvora", LogLevel::info, c.format, c.args, {}};
        EXPECT_EQ(r.message(), c.expected) << c.format;
    }
}

}  // namespace
}  // namespace zelvora::core
