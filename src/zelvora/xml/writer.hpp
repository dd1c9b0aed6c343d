// A streaming writer of indented XML documents.
//
// It writes, byte for byte, what building the same tree with ElementMaker,
// indenting it with prettify_xml and rendering it with render() gives, for
// trees whose elements hold either children or text: without building the
// tree, so large documents (payment files of 100,000 transactions) cost
// their output and nothing else.
//
//     Writer w("Document", "urn:iso:std:iso:20022:tech:xsd:pain.001.001.03");
//     w.open("CstmrCdtTrfInitn");
//     w.leaf("MsgId", message_id);
//     w.close();
//     Bytes xml = w.finish();
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <zelvora/core/types.hpp>

namespace zelvora::xml {

class Writer {
  public:
    // The writer's own tests of what it is handed, for callers that refuse
    // early what no document could carry: text of valid UTF-8 of XML 1.0
    // characters, and a namespace URI it can declare (ValueError "Invalid
    // namespace URI '%s'" otherwise).
    static bool carries(std::string_view text);
    static void check_namespace(std::string_view uri);

    // Starts the UTF-8 document with its XML declaration and opens the root,
    // which declares uri as the default namespace (none when uri is empty).
    Writer(std::string_view root, std::string_view uri);

    // Opens a child element of the innermost open element. Tags are kept
    // until their element is closed: pass texts that live that long.
    void open(std::string_view tag);
    // Closes the innermost open element; one without children is written as
    // an empty element.
    void close();
    // A child element holding text only ("<tag>text</tag>", also for an
    // empty text), optionally with one attribute.
    void leaf(std::string_view tag, std::string_view text);
    void leaf(std::string_view tag, std::string_view text, std::string_view attribute,
              std::string_view value);

    // Closes every open element and returns the document.
    core::Bytes finish();

    // The number of open elements, the root included.
    std::size_t depth() const { return open_.size(); }
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

  private:
    void start_tag(std::string_view tag);
    void end_pending_start();
    void leaf_start(std::string_view tag);
    void leaf_end(std::string_view tag, std::string_view text);
    void newline(std::size_t level);

    core::Bytes out_;
    std::vector<std::string_view> open_;
    bool start_pending_ = false;  // the innermost start tag lacks its ">"
};

}  // namespace zelvora::xml
