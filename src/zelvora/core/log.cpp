#include <cstdio>
#include <mutex>
#include <zelvora/core/log.hpp>

namespace zelvora::core {

namespace {

std::mutex sink_mutex;
std::shared_ptr<LogSink> current_sink;

std::shared_ptr<LogSink> sink() {
    std::lock_guard lock(sink_mutex);
    return current_sink;
}

std::string arg_text(const LogArg& arg, char conversion) {
    struct Visitor {
        char conversion;
        std::string operator()(const std::string& s) const {
            if (conversion != 'r') return s;
            return "'" + s + "'";
        }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const {
            char buf[64];
            std::snprintf(buf, sizeof buf, conversion == 'd' ? "%.0f" : "%g", v);
            return buf;
        }
        std::string operator()(bool v) const {
            if (conversion == 'd') return v ? "1" : "0";
            return v ? "True" : "False";
        }
    };
    return std::visit(Visitor{conversion}, arg);
}

}  // namespace

std::string LogRecord::message() const {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char conversion = format[++i];
        if (conversion == '%') {
            out += '%';
        } else if (next < args.size()) {
            out += arg_text(args[next++], conversion);
        } else {
            out += '%';
            out += conversion;
        }
    }
    return out;
}

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> new_sink) {
    std::lock_guard lock(sink_mutex);
    std::swap(current_sink, new_sink);
    return new_sink;
}

bool Logger::is_enabled_for(LogLevel level) const {
    auto s = sink();
    return s && s->is_enabled_for(name_, level);
}

void Logger::emit(LogLevel level, std::string_view format, std::vector<LogArg> args,
                  std::string exception) const {
    auto s = sink();
    if (!s) return;
    s->emit(LogRecord{name_, level, std::string(format), std::move(args), std::move(exception)});
}

Logger get_logger(std::string name) { return Logger(std::move(name)); }

}  // namespace zelvora::core
