#include <libxml/globals.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <zelvora/core/log.hpp>
#include <zelvora/xml/messages.hpp>

namespace zelvora::xml::detail {

Text trimmed(Text text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

LibxmlMessages::LibxmlMessages()
    : old_structured_(xmlStructuredError),
      old_structured_context_(xmlStructuredErrorContext),
      old_generic_(xmlGenericError),
      old_generic_context_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(this, &LibxmlMessages::structured);
    xmlSetGenericErrorFunc(this, &LibxmlMessages::generic);
}

LibxmlMessages::~LibxmlMessages() {
    xmlSetStructuredErrorFunc(old_structured_context_, old_structured_);
    xmlSetGenericErrorFunc(old_generic_context_, old_generic_);
    try {
        if (!pending_.empty()) add(std::exchange(pending_, Text()), false);
        static const core::Logger log = core::get_logger("zelvora");
        for (const auto& message : messages_) log.debug("libxml2: %s", message.text);
    } catch (...) {
        // A log that fails must not turn the call's own outcome into another.
    }
}

std::optional<Text> LibxmlMessages::take_first() {
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (!it->whole) continue;
        Text text = std::move(it->text);
        messages_.erase(it);
        return text;
    }
    return std::nullopt;
}

void LibxmlMessages::add(Text text, bool whole) {
    text = trimmed(std::move(text));
    if (!text.empty()) messages_.push_back({std::move(text), whole});
}

void LibxmlMessages::structured(void* self, xmlError* error) {
    if (!self || !error) return;
    if (error->message) static_cast<LibxmlMessages*>(self)->add(error->message, true);
}

void LibxmlMessages::generic(void* self, const char* format, ...) {
    if (!self || !format) return;
    auto* messages = static_cast<LibxmlMessages*>(self);
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int size = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (size < 0) return;
    messages->pending_.append(buffer, std::min<std::size_t>(size, sizeof buffer - 1));
    for (auto end = messages->pending_.find('\n'); end != Text::npos;
         end = messages->pending_.find('\n')) {
        messages->add(messages->pending_.substr(0, end), false);
        messages->pending_.erase(0, end + 1);
    }
}

}  // namespace zelvora::xml::detail
