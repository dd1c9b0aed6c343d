#include <libxml/encoding.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <zelvora/xml/messages.hpp>
#include <zelvora/xml/parser.hpp>
#include <zelvora/xml/tree.hpp>

namespace zelvora::xml {

namespace {

struct ParserCtxtDeleter {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// XML_PARSE_NONET and the absence of NOENT, DTDLOAD, DTDATTR and DTDVALID
// keep external subsets and entities unloaded; NODICT gives every node its
// own names, so subtrees can move between documents freely.
constexpr int parse_options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOCDATA |
                              XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ErrorCollector {
    Text message;
    detail::LibxmlMessages* others;  // warnings and later errors: logged
};

void record_error(void* user_data, xmlError* error) {
    auto* ctxt = static_cast<xmlParserCtxt*>(user_data);
    auto* collector = ctxt ? static_cast<ErrorCollector*>(ctxt->_private) : nullptr;
    if (!collector || !error) return;
    if (error->level < XML_ERR_ERROR || !collector->message.empty()) {
        detail::LibxmlMessages::structured(collector->others, error);
        return;
    }
    const Text message = detail::trimmed(error->message ? error->message : "unknown error");
    collector->message = message + ", line " + std::to_string(error->line) + ", column " +
                         std::to_string(error->int2);
}

// libxml2 takes the byte order of UTF-32 only from a "<" in its first four
// octets, big-endian: a byte-order mark or a little-endian "<" names it here,
// and a mark is left out, as libxml2 would read it as a character.
struct Ucs4 {
    const char* encoding = nullptr;
    std::size_t mark = 0;
};
Ucs4 ucs4_of(std::string_view data) {
    std::string_view head = data.substr(0, 4);
    if (head == std::string_view("\xff\xfe\0\0", 4)) return {"UTF-32LE", 4};
    if (head == std::string_view("\0\0\xfe\xff", 4)) return {"UTF-32BE", 4};
    if (head == std::string_view("<\0\0\0", 4)) return {"UTF-32LE", 0};
    return {};
}

// Never resolve anything: a document cannot make the parser open a file or URL.
xmlParserInput* no_entity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void no_external_subset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

}  // namespace

Element XML(std::string_view xml, Input input) {
    Bytes data =
        input == Input::text ? encode_text(xml, get_xml_encoding(xml, Input::text)) : Bytes(xml);
    Ucs4 ucs4 = ucs4_of(data);
    if (data.size() == ucs4.mark) throw XMLSyntaxError("Document is empty, line 1, column 1");
    if (data.size() > static_cast<std::size_t>(INT_MAX)) throw XMLSyntaxError("document too large");
    detail::LibxmlMessages messages;
    std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter> ctxt(xmlCreateMemoryParserCtxt(
        data.data() + ucs4.mark, static_cast<int>(data.size() - ucs4.mark)));
    if (!ctxt) throw std::bad_alloc();
    xmlCtxtUseOptions(ctxt.get(), parse_options);
    if (ucs4.encoding) {
        xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(ucs4.encoding);
        if (!handler || xmlSwitchToEncoding(ctxt.get(), handler) < 0)
            throw XMLSyntaxError(std::string("unsupported encoding ") + ucs4.encoding);
    }
    ErrorCollector errors{{}, &messages};
    ctxt->_private = &errors;
    ctxt->sax->comment = nullptr;
    ctxt->sax->serror = record_error;
    ctxt->sax->resolveEntity = no_entity;
    ctxt->sax->externalSubset = no_external_subset;
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;

    xmlParseDocument(ctxt.get());
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    if (!ctxt->wellFormed || !doc || !xmlDocGetRootElement(doc.get())) {
        if (errors.message.empty()) {
            const xmlError* last = xmlCtxtGetLastError(ctxt.get());
            errors.message = last && last->message ? last->message : "Document is not well formed";
            while (!errors.message.empty() && errors.message.back() == '\n')
                errors.message.pop_back();
        }
        throw XMLSyntaxError(errors.message);
    }
    // Bank documents declare no entities. Expanding internal ones safely is not
    // worth their risk, and leaving them unexpanded would lose text silently,
    // so a document that declares any is refused.
    if (const xmlDtd* dtd = doc->intSubset;
        dtd && (xmlHashSize(static_cast<xmlHashTablePtr>(dtd->entities)) > 0 ||
                xmlHashSize(static_cast<xmlHashTablePtr>(dtd->pentities)) > 0))
        throw XMLSyntaxError("entity declarations are not allowed");
    auto owner = Document::adopt(std::move(doc));
    return Element::wrap(xmlDocGetRootElement(owner->get()));
}

}  // namespace zelvora::xml
