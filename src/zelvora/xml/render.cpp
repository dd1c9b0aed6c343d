// Serialisation (render) and canonical XML (c14n) of an element's subtree.
#include <libxml/c14n.h>
#include <libxml/globals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <cctype>
#include <vector>
#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/xml/element.hpp>
#include <zelvora/xml/messages.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

using namespace detail;

namespace {

struct OutputBufferDeleter {
    void operator()(xmlOutputBuffer* buffer) const { xmlOutputBufferClose(buffer); }
};

bool is_utf8_name(std::string_view name) {
    Text upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "UTF-8" || upper == "UTF8";
}

// The declarations of the ancestors go onto a shallow copy of a non-root
// element, nearest ancestor first, so that the output is a document of its own.
void write_node(xmlOutputBuffer* buffer, xmlNode* node, const char* encoding) {
    xmlNode* parent = node->parent;
    if (!parent || parent->type == XML_DOCUMENT_NODE) {
        xmlNodeDumpOutput(buffer, node->doc, node, 0, 0, encoding);
        return;
    }
    // Copied outside any document, so that ID attributes are not registered twice.
    xmlNode* copy = xmlCopyNode(node, 2);
    if (!copy) throw std::bad_alloc();
    // The copy declares its own namespaces, then those its names take from
    // the ancestors; these go into the ancestors' order, nearest first.
    std::vector<xmlNs*> order, borrowed;
    std::size_t own = 0;
    for (xmlNs* ns = node->nsDef; ns; ns = ns->next) ++own;
    for (xmlNs* ns = copy->nsDef; ns; ns = ns->next)
        (order.size() < own ? order : borrowed).push_back(ns);
    auto declared = [&](const xmlChar* prefix) {
        for (xmlNs* ns : order)
            if (xmlStrEqual(ns->prefix, prefix)) return true;
        return false;
    };
    for (xmlNode* p = parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
        for (xmlNs* ns = p->nsDef; ns; ns = ns->next) {
            if (declared(ns->prefix)) continue;
            xmlNs* use = nullptr;
            for (auto it = borrowed.begin(); it != borrowed.end(); ++it)
                if (xmlStrEqual((*it)->prefix, ns->prefix)) {
                    use = *it;
                    borrowed.erase(it);
                    break;
                }
            if (!use) use = xmlNewNs(nullptr, ns->href, ns->prefix);
            if (use) order.push_back(use);
        }
    order.insert(order.end(), borrowed.begin(), borrowed.end());
    copy->nsDef = order.empty() ? nullptr : order.front();
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
    copy->parent = parent;
    copy->children = node->children;
    copy->last = node->last;
    xmlNodeDumpOutput(buffer, node->doc, copy, 0, 0, encoding);
    copy->children = copy->last = nullptr;
    copy->parent = nullptr;
    xmlFreeNode(copy);
}

}  // namespace

Bytes Element::render(std::string_view encoding, bool xml_declaration) const {
    LibxmlMessages messages;
    Text name(encoding);
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(name.c_str());
    if (!handler && !is_utf8_name(name))
        throw core::LookupError("unknown encoding: " + core::repr(name));
    std::unique_ptr<xmlOutputBuffer, OutputBufferDeleter> buffer(xmlAllocOutputBuffer(handler));
    if (!buffer) throw std::bad_alloc();
    xmlNode* n = node();
    if (xml_declaration) {
        Text version = n->doc->version ? str(n->doc->version) : Text("1.0");
        Text declaration = "<?xml version='" + version + "' encoding='" + name + "'?>\n";
        xmlOutputBufferWrite(buffer.get(), static_cast<int>(declaration.size()),
                             declaration.c_str());
    }
    write_node(buffer.get(), n, name.c_str());
    for (xmlNode* t = text_node_or_null(n->next); t; t = text_node_or_null(t->next))
        xmlNodeDumpOutput(buffer.get(), n->doc, t, 0, 0, name.c_str());
    xmlOutputBufferFlush(buffer.get());
    if (buffer->error)
        throw core::ValueError("cannot serialise the element in " + core::repr(name));
    xmlBuf* out = buffer->conv ? buffer->conv : buffer->buffer;
    return Bytes(reinterpret_cast<const char*>(xmlBufContent(out)), xmlBufUse(out));
}

Bytes Element::c14n(bool exclusive, bool with_comments) const {
    xmlNode* n = node();
    if (n->type != XML_ELEMENT_NODE) throw core::TypeError("only elements can be canonicalised");
    LibxmlMessages messages;
    // The subtree as the root of a document holding nothing else: no
    // attribute of an ancestor (not even xml:lang) is inherited, but every
    // namespace in scope is declared on the root.
    DocPtr doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!doc) throw std::bad_alloc();
    xmlNode* copy = xmlDocCopyNode(n, doc.get(), 1);
    if (!copy) throw std::bad_alloc();
    xmlDocSetRootElement(doc.get(), copy);
    for (xmlNode* p = n->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
        for (xmlNs* ns = p->nsDef; ns; ns = ns->next) xmlNewNs(copy, ns->href, ns->prefix);
    for (xmlNode* c = copy; c;) {  // copies never carry handles
        c->_private = nullptr;
        if (c->children && c->type == XML_ELEMENT_NODE) {
            c = c->children;
            continue;
        }
        while (c != copy && !c->next) c = c->parent;
        c = c == copy ? nullptr : c->next;
    }
    xmlChar* raw = nullptr;
    int size =
        xmlC14NDocDumpMemory(doc.get(), nullptr, exclusive ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0,
                             nullptr, with_comments ? 1 : 0, &raw);
    XmlCharPtr owned(raw);
    if (size < 0 || !raw) {
        auto message = messages.take_first();
        throw core::RuntimeError(message ? "canonicalisation failed: " + *message
                                         : Text("canonicalisation failed"));
    }
    Bytes result(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(size));
    // A subtree built without namespace under a default namespace would
    // otherwise undeclare it; the signed forms never carry the empty one.
    static constexpr std::string_view empty_default = " xmlns=\"\"";
    for (auto pos = result.find(empty_default); pos != Bytes::npos;
         pos = result.find(empty_default, pos))
        result.erase(pos, empty_default.size());
    return result;
}

}  // namespace zelvora::xml
