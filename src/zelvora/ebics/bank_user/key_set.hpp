// Lookups in a key set by key type letter ("A", "E", "X").
#pragma once

#include <memory>
#include <string_view>

#include <zelvora/ebics/keyring/key_ring.hpp>

namespace zelvora::ebics::bank_user {

using keyring::KeySet;
// A key set in use: never changed, only replaced as a whole, so that an
// order that holds one keeps its keys while another thread replaces them.
using KeySetRef = std::shared_ptr<const KeySet>;

// The key of a type letter, or null.
std::shared_ptr<keys::EbicsKey> find_key(const KeySet& keys, std::string_view letter);
// The key of a type letter; KeyError with the letter when the set lacks it.
const keys::EbicsKey& key_of_type(const KeySet& keys, std::string_view letter);
// The set with the key of that letter put in (replacing one of the same letter).
void put_key(KeySet& keys, std::string_view letter, std::shared_ptr<keys::EbicsKey> key);

}  // namespace zelvora::ebics::bank_user
