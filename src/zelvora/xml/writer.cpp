#include <cstdio>
#include <zelvora/core/error.hpp>
#include <zelvora/xml/tree.hpp>
#include <zelvora/xml/writer.hpp>

namespace zelvora::xml {

namespace {

// The XML layer's rule for text: valid UTF-8 of XML characters.
void check_text(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x80) {
            detail::check_xml_text(text);
            return;
        }
}

// Text content as libxml2 serialises it: markup characters and CR escaped.
void append_text(core::Bytes& out, std::string_view text) {
    std::size_t plain = 0;
    bool checked = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>') continue;
        if (!checked && (c < 0x20 || c >= 0x80)) {
            check_text(text);
            checked = true;
        }
        const char* entity = nullptr;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '\r':
                entity = "&#13;";
                break;
            default:
                continue;
        }
        out.append(text, plain, i - plain);
        out.append(entity);
        plain = i + 1;
    }
    out.append(text, plain, text.size() - plain);
}

// Attribute values as libxml2 serialises them without a document encoding:
// besides markup and quotes, white-space controls and every non-ASCII
// character become character references.
void append_attribute_value(core::Bytes& out, std::string_view value) {
    check_text(value);
    for (std::size_t i = 0; i < value.size();) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\t':
                    out += "&#9;";
                    break;
                case '\n':
                    out += "&#10;";
                    break;
                case '\r':
                    out += "&#13;";
                    break;
                default:
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // check_text has made sure this is a complete sequence.
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t cp = c & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
        char reference[16];
        int n = std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(cp));
        out.append(reference, static_cast<std::size_t>(n));
        i += length;
    }
}

}  // namespace

bool Writer::carries(std::string_view text) { return detail::utf8_xml_chars_ok(text); }

void Writer::check_namespace(std::string_view uri) { detail::check_uri(uri); }

Writer::Writer(std::string_view root, std::string_view uri) {
    out_ = "<?xml version='1.0' encoding='utf-8'?>\n";
    start_tag(root);
    if (!uri.empty()) {
        detail::check_uri(uri);
        out_ += " xmlns=\"";
        append_attribute_value(out_, uri);
        out_ += '"';
    }
}

void Writer::start_tag(std::string_view tag) {
    out_ += '<';
    out_ += tag;
    open_.emplace_back(tag);
    start_pending_ = true;
}

void Writer::end_pending_start() {
    if (start_pending_) {
        out_ += '>';
        start_pending_ = false;
    }
}

void Writer::newline(std::size_t level) {
    out_ += '\n';
    out_.append(2 * level, ' ');
}

void Writer::open(std::string_view tag) {
    if (open_.empty()) throw core::RuntimeError("the document is finished");
    end_pending_start();
    newline(open_.size());
    start_tag(tag);
}

void Writer::close() {
    if (open_.empty()) throw core::RuntimeError("the document is finished");
    if (start_pending_) {
        out_ += "/>";
        start_pending_ = false;
    } else {
        newline(open_.size() - 1);
        out_ += "</";
        out_ += open_.back();
        out_ += '>';
    }
    open_.pop_back();
}

void Writer::leaf(std::string_view tag, std::string_view text) {
    leaf_start(tag);
    out_ += '>';
    leaf_end(tag, text);
}

void Writer::leaf(std::string_view tag, std::string_view text, std::string_view attribute,
                  std::string_view value) {
    leaf_start(tag);
    out_ += ' ';
    out_ += attribute;
    out_ += "=\"";
    append_attribute_value(out_, value);
    out_ += "\">";
    leaf_end(tag, text);
}

void Writer::leaf_start(std::string_view tag) {
    if (open_.empty()) throw core::RuntimeError("the document is finished");
    end_pending_start();
    newline(open_.size());
    out_ += '<';
    out_ += tag;
}

void Writer::leaf_end(std::string_view tag, std::string_view text) {
    append_text(out_, text);
    out_ += "</";
    out_ += tag;
    out_ += '>';
}

core::Bytes Writer::finish() {
    while (open_.size() > 1) close();
    if (!open_.empty()) {
        // The indentation leaves a root without children without a tail.
        bool leaf_root = start_pending_;
        close();
        if (!leaf_root) out_ += '\n';
    }
    return std::move(out_);
}

}  // namespace zelvora::xml
