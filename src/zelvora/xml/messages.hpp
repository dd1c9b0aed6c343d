// libxml2's messages during one call of the XML layer.
#pragma once

#include <libxml/xmlerror.h>

#include <optional>
#include <vector>
#include <zelvora/core/types.hpp>

namespace zelvora::xml::detail {

using core::Text;

// A libxml2 message without the newline and blanks it ends with.
Text trimmed(Text text);

// libxml2 reports some problems without a parser context (a byte sequence
// its converter refuses, an output error) through the thread's generic and
// structured handlers, which print to standard error by default. While this
// object lives both are its own; the caller's come back when it goes, so
// another libxml2 user of the process (lxml) keeps its handlers. Messages
// that the raised error does not carry go to the "zelvora" logger at DEBUG.
class LibxmlMessages {
  public:
    LibxmlMessages();
    ~LibxmlMessages();
    LibxmlMessages(const LibxmlMessages&) = delete;
    LibxmlMessages& operator=(const LibxmlMessages&) = delete;

    // The first message reported whole (not through the generic handler),
    // trimmed, for the raised error: it is not logged.
    std::optional<Text> take_first();

    // A structured report (self is a LibxmlMessages), as libxml2 calls it.
    static void structured(void* self, xmlError* error);

  private:
    struct Message {
        Text text;
        bool whole;
    };
    static void generic(void* self, const char* format, ...);
    void add(Text text, bool whole);

    xmlStructuredErrorFunc old_structured_;
    void* old_structured_context_;
    xmlGenericErrorFunc old_generic_;
    void* old_generic_context_;
    std::vector<Message> messages_;
    Text pending_;  // a generic message arrives in pieces, up to its newline
};

}  // namespace zelvora::xml::detail
