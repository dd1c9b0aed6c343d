#include <zelvora/core/error.hpp>
#include <zelvora/xml/document.hpp>

namespace zelvora::xml {

Document::Document(DocPtr doc) : doc_(std::move(doc)) { doc_->_private = this; }

Document::~Document() {
    if (doc_) doc_->_private = nullptr;
}

std::shared_ptr<Document> Document::adopt(DocPtr doc) {
    if (!doc) throw core::RuntimeError("no document");
    return std::shared_ptr<Document>(new Document(std::move(doc)));
}

std::shared_ptr<Document> Document::create() {
    DocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!doc) throw std::bad_alloc();
    return adopt(std::move(doc));
}

std::shared_ptr<Document> Document::of(xmlDoc* doc) {
    auto* owner = doc ? static_cast<Document*>(doc->_private) : nullptr;
    if (!owner) throw core::RuntimeError("node of a document not owned by the XML layer");
    return owner->shared_from_this();
}

}  // namespace zelvora::xml
