// A small logging interface: named loggers, levels and lazy %-formatting.
// The core never formats a record nobody will see; the host binding installs
// a sink that forwards records to the host's logging.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelvora::core {

enum class LogLevel : int { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

// One argument of a log record, kept apart from the format until the record
// is rendered.
using LogArg = std::variant<std::string, std::int64_t, double, bool>;

struct LogRecord {
    std::string logger;
    LogLevel level;
    std::string format;  // "%s"-style, rendered with args
    std::vector<LogArg> args;
    std::string exception;  // text of the active exception for error records, if any

    // The message as printf-style "%s"/"%d"/"%r"/"%%" rendering gives it.
    std::string message() const;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual bool is_enabled_for(const std::string& logger, LogLevel level) = 0;
    virtual void emit(const LogRecord& record) = 0;
};

// Installs the process-wide sink; nullptr restores the default, which drops
// every record. Returns the previous sink.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

class Logger {
  public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    bool is_enabled_for(LogLevel level) const;

    template <class... Args>
    void log(LogLevel level, std::string_view format, Args&&... args) const {
        if (!is_enabled_for(level)) return;
        emit(level, format, {to_arg(std::forward<Args>(args))...}, {});
    }
    template <class... Args>
    void debug(std::string_view format, Args&&... args) const {
        log(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(std::string_view format, Args&&... args) const {
        log(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warning(std::string_view format, Args&&... args) const {
        log(LogLevel::warning, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(std::string_view format, Args&&... args) const {
        log(LogLevel::error, format, std::forward<Args>(args)...);
    }
    // An error record that carries the text of an exception, as a host
    // logger's exception() would.
    template <class... Args>
    void exception(std::string_view what, std::string_view format, Args&&... args) const {
        if (!is_enabled_for(LogLevel::error)) return;
        emit(LogLevel::error, format, {to_arg(std::forward<Args>(args))...}, std::string(what));
    }

  private:
    static LogArg to_arg(const std::string& v) { return v; }
    static LogArg to_arg(std::string_view v) { return std::string(v); }
    static LogArg to_arg(const char* v) { return std::string(v); }
    static LogArg to_arg(bool v) { return v; }
    static LogArg to_arg(double v) { return v; }
    template <class T>
    requires std::is_integral_v<std::remove_cvref_t<T>>
    static LogArg to_arg(T v) { return static_cast<std::int64_t>(v); }

    void emit(LogLevel level, std::string_view format, std::vector<LogArg> args,
              std::string exception) const;

    std::string name_;
};

// The package logger "zelvora" and one logger per module ("zelvora.sepa", ...).
Logger get_logger(std::string name);

}  // namespace zelvora::core
