#include <ctime>

#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/ebics/bank_user/bank.hpp>
#include <zelvora/ebics/bank_user/user.hpp>

namespace zelvora::ebics::bank_user {

namespace {

constexpr std::string_view user_set = "#USER";

}  // namespace

core::Text backup_set_name(keyring::KeyRing& ring, std::string_view separator, int first) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H:%M:%S", &local);
    const core::Text base = "#USER_BACKUP_" + core::Text(stamp);
    core::Text name = base;
    for (int n = first; ring.contains(name); ++n) name = base + core::Text(separator) + std::to_string(n);
    return name;
}

KeySet copy_keys(const KeySet& keys) {
    KeySet copy;
    for (const auto& [letter, key] : keys)
        copy.emplace_back(letter, std::make_shared<keys::EbicsKey>(*key));
    return copy;
}

EbicsUser::EbicsUser(std::shared_ptr<keyring::KeyRing> keyring, std::string_view partnerid,
                     std::string_view userid, std::optional<std::string_view> systemid) {
    auto keys = keyring->get(user_set);
    keys_ = std::make_shared<const KeySet>(keys ? std::move(*keys) : KeySet());
    keyring_ = std::move(keyring);
    partnerid_ = partnerid;
    userid_ = userid;
    if (systemid) systemid_ = core::Text(*systemid);
}

KeySetRef EbicsUser::keys() const {
    std::lock_guard lock(keys_mutex_);
    return keys_;
}

void EbicsUser::replace_keys(KeySet keys) {
    keyring_->set(user_set, keys);
    auto adopted = std::make_shared<const KeySet>(std::move(keys));
    std::lock_guard lock(keys_mutex_);
    keys_.swap(adopted);
}

core::Text EbicsUser::str() const {
    const core::Text systemid = systemid_ && !systemid_->empty() ? *systemid_ : "n/a";
    const KeySetRef current = keys();
    return "PartnerID: " + partnerid_ + "\nUserID: " + userid_ + "\nSystemID: " + systemid + "\n\n" +
           key_text(*current, "A", "No signature key") + "\n" +
           key_text(*current, "E", "No encryption key") + "\n" +
           key_text(*current, "X", "No authentication key");
}

void EbicsUser::create_keys(std::string_view keyversion, int bitlength) {
    const KeySetRef current = keys();
    if (current->size() == 3) throw core::RuntimeError("keys already present");
    KeySet keys;
    keys.emplace_back("A", std::make_shared<keys::EbicsKey>(keys::EbicsKey::generate(keyversion, bitlength)));
    keys.emplace_back("E", std::make_shared<keys::EbicsKey>(keys::EbicsKey::generate("E002", bitlength)));
    keys.emplace_back("X", std::make_shared<keys::EbicsKey>(keys::EbicsKey::generate("X002", bitlength)));
    // The partial set is replaced as a whole: keep it, no private key is lost.
    if (!current->empty()) keyring_->set(backup_set_name(*keyring_, "_", 1), *current);
    replace_keys(std::move(keys));
}

void EbicsUser::import_keys(const std::vector<std::pair<core::Text, core::Bytes>>& keys,
                            std::optional<std::string_view> passphrase) {
    const KeySetRef current = this->keys();
    if (current->size() == 3) throw core::RuntimeError("keys already present");
    KeySet result = *current;
    std::vector<core::Text> given;
    for (const auto& [name, data] : keys) {
        const core::Text version = core::upper(name);
        auto key = std::make_shared<keys::EbicsKey>(keys::EbicsKey::from_data(version, data, passphrase));
        const core::Text letter = version.substr(0, 1);
        for (const auto& other : given)
            if (other == letter)
                throw core::ValueError("more than one key of type '" + letter + "'");
        given.push_back(letter);
        put_key(result, letter, std::move(key));
    }
    replace_keys(std::move(result));
}

std::vector<std::pair<core::Text, core::Text>> EbicsUser::export_keys(std::string_view passphrase,
                                                                      int pkcs) const {
    const KeySetRef current = keys();
    if (current->empty()) throw core::RuntimeError("no keys available");
    if (passphrase.empty()) throw core::ValueError("passphrase required");
    std::vector<std::pair<core::Text, core::Text>> result;
    for (const auto& [letter, key] : *current)
        result.emplace_back(key->version(), key->export_key("PEM", passphrase, pkcs).data);
    return result;
}

void EbicsUser::create_certificates(const keys::DistinguishedNames& names, long validity_period) {
    KeySet keys = copy_keys(*this->keys());
    if (keys.empty()) throw core::RuntimeError("no keys available");
    for (auto& [letter, key] : keys)
        key->set_certificates({std::make_shared<const keys::X509>(key->create_certificate(names, validity_period))});
    replace_keys(std::move(keys));
}

void EbicsUser::import_certificates(
    const std::vector<std::pair<core::Text, std::vector<core::Bytes>>>& certs) {
    KeySet keys = copy_keys(*this->keys());
    for (const auto& [keyword, items] : certs) {
        const core::Text name = core::upper(keyword);
        if (name.empty()) throw core::IndexError("string index out of range");
        auto key = find_key(keys, name.substr(0, 1));
        if ((name.size() != 1 && name.size() != 4) || !key || key->version().rfind(name, 0) != 0)
            throw core::RuntimeError("unknown key '" + name + "'");
        keys::CertificateChain chain;
        for (const auto& item : items) {
            if (item.find("-----BEGIN ") != std::string::npos) {
                for (const auto& block : keys::certificate_blocks(item))
                    chain.push_back(std::make_shared<const keys::X509>(keys::X509::from_data(block)));
            } else {
                chain.push_back(std::make_shared<const keys::X509>(keys::X509::from_data(item)));
            }
        }
        if (items.empty())
            key->clear_certificates();
        else
            key->set_certificates(std::move(chain));
    }
    replace_keys(std::move(keys));
}

std::vector<std::pair<core::Text, std::vector<core::Text>>> EbicsUser::export_certificates() const {
    std::vector<std::pair<core::Text, std::vector<core::Text>>> result;
    for (const auto& [letter, key] : *keys()) {
        std::vector<core::Text> pems;
        for (const auto& cert : key->cert_chain()) pems.push_back(cert->pem());
        result.emplace_back(key->version(), std::move(pems));
    }
    return result;
}

}  // namespace zelvora::ebics::bank_user
