// The EBICS module's fixed tables: the product text, the XML namespaces, the
// order-parameter element prefixes and the texts of the INI and HIA letters.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/core/types.hpp>

namespace zelvora::ebics {

// The product text of the static header of the requests that open an exchange.
core::Text product_name(std::string_view version);
// The same with the library's version.
const core::Text& product_name();

struct Namespace {
    std::string_view prefix;
    std::string_view uri;
};
// H000, xsi, S001, ds, then the protocol versions H003 and H004.
std::span<const Namespace> xml_namespaces();
// The URI of a prefix of that table.
std::optional<std::string_view> xml_namespace(std::string_view prefix);
// The protocol versions, each with its namespace: H003 and H004.
std::span<const Namespace> protocol_versions();

// Order types whose order-parameters element has a name of its own.
struct OrderParamsPrefix {
    std::string_view order_type;
    std::string_view prefix;
};
std::span<const OrderParamsPrefix> distinct_order_params();
// The prefix of "%sOrderParams" for an order type: its entry in the table in
// use, else "Standard". The table in use is distinct_order_params() until the
// application's table replaces it.
core::Text order_params_prefix(std::string_view order_type);
void set_order_params_prefixes(std::vector<std::pair<core::Text, core::Text>> table);

// The letters' languages, in order: "fr", "en", "de".
std::span<const std::string_view> ini_letter_languages();
struct IniLetterText {
    std::string_view key;
    std::string_view fr, en, de;
};
// The 26 texts of each language.
std::span<const IniLetterText> ini_letter_texts();
// The text of key in a language; none for an unknown language or key.
std::optional<std::string_view> ini_letter_text(std::string_view language, std::string_view key);

}  // namespace zelvora::ebics
