// The order data of the key-management orders, as XML element trees (the
// caller renders them): the public key information of each key, INI and PUB
// (SignaturePubKeyOrderData), HIA, H3K, HCA and HCS.
#pragma once

#include <zelvora/ebics/bank_user/key_set.hpp>
#include <zelvora/xml/element.hpp>

namespace zelvora::ebics::client {
class EbicsClient;
}

namespace zelvora::ebics::bank_user {

using client::EbicsClient;

// Key "A" of keys, in the S001 namespace under every protocol version.
xml::Element SignaturePubKeyInfo(const EbicsClient& client, const KeySet& keys);
// Keys "X" and "E", in the namespace of the client's version.
xml::Element AuthenticationPubKeyInfo(const EbicsClient& client, const KeySet& keys);
xml::Element EncryptionPubKeyInfo(const EbicsClient& client, const KeySet& keys);

// INI (the current keys) and PUB (a new set), under the user's ids.
xml::Element SignaturePubKeyOrderData(const EbicsClient& client, const KeySet& keys);
// HIA: the user's current X and E keys.
xml::Element HIARequestOrderData(const EbicsClient& client);
// H3K: the certificates of the user's three keys.
xml::Element H3KRequestOrderData(const EbicsClient& client);
// HCA (X and E of keys) and HCS (X, E and A of keys).
xml::Element HCARequestOrderData(const EbicsClient& client, const KeySet& keys);
xml::Element HCSRequestOrderData(const EbicsClient& client, const KeySet& keys);

}  // namespace zelvora::ebics::bank_user
