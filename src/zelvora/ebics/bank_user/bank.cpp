#include <zelvora/core/error.hpp>
#include <zelvora/ebics/bank_user/bank.hpp>

namespace zelvora::ebics::bank_user {

EbicsBank::EbicsBank(std::shared_ptr<keyring::KeyRing> keyring, std::string_view hostid,
                     std::string_view url) {
    if (url.substr(0, 8) != "https://") throw core::ValueError("url must start with 'https://'");
    keyring_ = std::move(keyring);
    hostid_ = hostid;
    url_ = url;
    auto keys = keyring_->get("@" + hostid_);
    keys_ = std::make_shared<const KeySet>(keys ? std::move(*keys) : KeySet());
}

KeySetRef EbicsBank::keys() const {
    std::lock_guard lock(keys_mutex_);
    return keys_;
}

core::Text key_text(const KeySet& keys, std::string_view letter, std::string_view missing) {
    auto key = find_key(keys, letter);
    return key ? key->str() : core::Text(missing);
}

core::Text EbicsBank::str() const {
    const KeySetRef current = keys();
    return "HostID: " + hostid_ + "\nURL: " + url_ + "\n\n" +
           key_text(*current, "E", "No encryption key") + "\n" +
           key_text(*current, "X", "No authentication key");
}

core::Text EbicsBank::next_order_id(std::string_view partnerid) const {
    if (!generator_) throw core::NotImplementedError("order id generator not implemented");
    return generator_(partnerid);
}

std::vector<std::pair<core::Text, core::Text>> EbicsBank::export_keys() const {
    const KeySetRef current = keys();
    if (current->empty()) throw core::RuntimeError("no keys available");
    std::vector<std::pair<core::Text, core::Text>> result;
    for (const auto& [letter, key] : *current) result.emplace_back(key->version(), key->export_key("PEM").data);
    return result;
}

void EbicsBank::activate_keys(bool fail_silently) {
    auto keys = keyring_->get("~" + hostid_);
    if (keys && !keys->empty()) {
        auto adopted = std::make_shared<const KeySet>(std::move(*keys));
        std::lock_guard lock(keys_mutex_);
        keys_.swap(adopted);
        return;
    }
    if (!fail_silently) throw core::RuntimeError("no keys to activate");
}

}  // namespace zelvora::ebics::bank_user
