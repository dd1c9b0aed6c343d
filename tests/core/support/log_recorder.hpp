// Records what the core logs, as "logger message" lines, while it is installed.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include <zelvora/core/log.hpp>

namespace zelvora::test {

class LogRecorder : public core::LogSink {
  public:
    bool is_enabled_for(const std::string&, core::LogLevel) override { return true; }
    void emit(const core::LogRecord& record) override {
        messages.push_back(record.logger + " " + record.message());
    }
    std::vector<std::string> messages;
};

}  // namespace zelvora::test
