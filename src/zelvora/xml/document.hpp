// Ownership of libxml2 documents and the small RAII types for libxml2 handles.
#pragma once

#include <libxml/tree.h>

#include <memory>

namespace zelvora::xml {

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

struct XmlCharDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

// Owns one libxml2 document. Element handles share ownership of it, so a
// handle keeps its whole tree alive; the document is freed with the last one.
class Document : public std::enable_shared_from_this<Document> {
  public:
    // Takes ownership of doc.
    static std::shared_ptr<Document> adopt(DocPtr doc);
    // A new empty document, XML version 1.0.
    static std::shared_ptr<Document> create();

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    xmlDoc* get() const { return doc_.get(); }
    // The owner of a libxml2 document that this layer made or parsed.
    static std::shared_ptr<Document> of(xmlDoc* doc);
    // "ns0", "ns1", ...: prefixes made up for namespaces declared on the fly.
    int next_prefix_number() { return ns_counter_++; }

  private:
    explicit Document(DocPtr doc);
    DocPtr doc_;
    int ns_counter_ = 0;
};

}  // namespace zelvora::xml
