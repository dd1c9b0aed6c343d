// Reading values out of the objectified tree of a camt document.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include <zelvora/core/time.hpp>
#include <zelvora/sepa/amount.hpp>
#include <zelvora/sepa/camt.hpp>
#include <zelvora/xml/objectify.hpp>

namespace zelvora::sepa::camt {

using core::Text;
using xml::ObjectifiedView;

// The text of a path: as in the document, none when an element is missing
// or holds no text.
inline std::optional<Text> text(ObjectifiedView element,
                                std::initializer_list<std::string_view> path) {
    return element.at(path).text();
}

// A text of at least one character, else none.
inline std::optional<Text> non_empty(std::optional<Text> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The first text if it has a character, else the second.
inline std::optional<Text> either(std::optional<Text> first, std::optional<Text> second) {
    return first && !first->empty() ? first : second;
}

// The date of the first ten characters of a text; none for none or empty text.
std::optional<core::Date> date_of(const std::optional<Text>& value);

// The Amount of an Amt element: its text in the currency of its Ccy attribute.
Amount amount_of(ObjectifiedView amt);
// The amount times the direction of its entry (1 or -1).
Amount signed_amount(const Amount& amount, int sign);

// The transaction of one TxDtls element d of an entry in the direction
// sign, starting from the entry's base record.
CamtTransaction read_details(ObjectifiedView d, CamtTransaction base, int sign);

}  // namespace zelvora::sepa::camt
