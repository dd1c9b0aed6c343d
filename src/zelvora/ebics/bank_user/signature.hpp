// The subscriber's electronic signature of order data: the EBICS S001
// UserSignatureData document, signed with the user's key "A".
#pragma once

#include <string_view>

#include <zelvora/xml/element.hpp>

namespace zelvora::ebics::client {
class EbicsClient;
}

namespace zelvora::ebics::bank_user {

// data: the order data, or with prehashed its SHA-256 digest after CR, LF and
// Ctrl-Z were removed. The tree is returned unrendered.
xml::Element UserSignatureData(const client::EbicsClient& client, std::string_view data,
                               bool prehashed = false);

}  // namespace zelvora::ebics::bank_user
