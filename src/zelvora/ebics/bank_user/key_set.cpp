#include <zelvora/core/error.hpp>
#include <zelvora/ebics/bank_user/key_set.hpp>

namespace zelvora::ebics::bank_user {

std::shared_ptr<keys::EbicsKey> find_key(const KeySet& keys, std::string_view letter) {
    for (const auto& [type, key] : keys)
        if (type == letter) return key;
    return nullptr;
}

const keys::EbicsKey& key_of_type(const KeySet& keys, std::string_view letter) {
    auto key = find_key(keys, letter);
    if (!key) throw core::KeyError(core::Text(letter));  // the host shows the key quoted
    return *key;
}

void put_key(KeySet& keys, std::string_view letter, std::shared_ptr<keys::EbicsKey> key) {
    for (auto& [type, old] : keys)
        if (type == letter) {
            old = std::move(key);
            return;
        }
    keys.emplace_back(core::Text(letter), std::move(key));
}

}  // namespace zelvora::ebics::bank_user
