#include <zelvora/ebics/keyring/key_ring.hpp>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <type_traits>

#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/log.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/ebics/keyring/key_file.hpp>

namespace zelvora::ebics::keyring {

namespace {

constexpr std::int64_t older_format_iterations = 1000;
constexpr std::size_t blob_header = 19;  // masked count and IV

std::optional<crypto::Pbkdf2> deriver(std::optional<std::string_view> passphrase) {
    if (!passphrase || passphrase->empty()) return std::nullopt;
    return crypto::Pbkdf2(*passphrase, true);
}

core::Text set_name(std::string_view name) {
    core::Text upper = core::upper(name);
    if (upper.empty() || (upper[0] != '~' && upper[0] != '@' && upper[0] != '#'))
        throw core::KeyError(upper);
    return upper;
}

const std::string& text_member(const nlohmann::json& record, const char* member,
                               const core::Text& where) {
    if (!record.is_object() || !record.contains(member) || !record[member].is_string())
        throw core::ValueError("malformed key record " + where + ": no text \"" + member + "\"");
    return record[member].get_ref<const std::string&>();
}

// The older format's blob (IV, ciphertext) with its count of 1000 put in
// front, masked by the IV's first three bytes.
core::Bytes older_blob(std::string_view blob) {
    std::int64_t value = older_format_iterations;
    for (std::size_t i = 0; i < 3 && i < blob.size(); ++i)
        value ^= static_cast<std::int64_t>(static_cast<unsigned char>(blob[i])) << (8 * (2 - i));
    core::Bytes prefix(3, '\0');
    for (int i = 0; i < 3; ++i) prefix[i] = static_cast<char>((value >> (8 * (2 - i))) & 0xFF);
    return prefix + core::Bytes(blob);
}

// A blob's decryption, told apart from a damaged blob.
core::Bytes decrypt_blob(const crypto::Pbkdf2& pbkdf, std::string_view blob,
                         const core::Text& where) {
    if (blob.size() < blob_header + 16 || (blob.size() - blob_header) % 16 != 0)
        throw core::ValueError("damaged key blob " + where);
    try {
        return pbkdf.decrypt(blob);
    } catch (const core::ValueError&) {
        throw core::ValueError("wrong passphrase");  // the padding does not check out
    }
}

// The decrypted bytes read as a key: bytes that do not parse mean the
// passphrase was not the one the blob was written with.
keys::EbicsKey private_key(const core::Text& version, std::string_view der) {
    try {
        return keys::EbicsKey::from_data(version, der);
    } catch (const core::ValueError&) {
        if (!keys::is_key_version(version)) throw;
        throw core::ValueError("wrong passphrase");
    }
}

}  // namespace

template <class F>
auto KeyRing::atomically(F&& op) const -> decltype(op()) {
    if (!mapping_) {
        std::lock_guard lock(mutex_);
        return op();
    }
    using Result = decltype(op());
    if constexpr (std::is_void_v<Result>) {
        mapping_->locked(op);
    } else {
        std::optional<Result> result;
        mapping_->locked([&] { result.emplace(op()); });
        return std::move(*result);
    }
}

KeyRing::KeyRing(std::string_view path, std::optional<std::string_view> passphrase)
    : pbkdf_(deriver(passphrase)), keyfile_(absolute_path(path)) {
    if (auto content = read_key_file(*keyfile_)) keys_ = std::move(*content);
    open();
}

KeyRing::KeyRing(std::shared_ptr<MappingStore> mapping, std::optional<std::string_view> passphrase)
    : pbkdf_(deriver(passphrase)), mapping_(std::move(mapping)) {
    keys_ = mapping_->load();
    open();
}

void KeyRing::open() {
    if (keys_.is_object() && keys_.contains("X002")) convert();
}

void KeyRing::refresh() {
    if (mapping_) keys_ = mapping_->load();
}

void KeyRing::convert() {
    if (!pbkdf_) throw core::ValueError("passphrase required");
    // Everything is decrypted and read as a key before anything is changed:
    // the older format has no check value, so a key that does not parse is
    // the only sign of a wrong passphrase.
    nlohmann::json converted = nlohmann::json::object();
    nlohmann::json user = nlohmann::json::object();
    auto decrypt = [&](const core::Text& name) {
        const auto& value = keys_[name];
        if (!value.is_string())
            throw core::ValueError("malformed key entry '" + name + "' in older key file");
        auto blob = core::b64decode(value.get_ref<const std::string&>(), true);
        if (blob.size() < 32 || blob.size() % 16 != 0)
            throw core::ValueError("damaged key blob for '" + name + "' in older key file");
        return decrypt_blob(*pbkdf_, older_blob(blob), "'" + name + "'");
    };
    std::vector<std::pair<core::Text, core::Bytes>> private_keys;
    for (const char* version : {"X002", "E002", "A005", "A006"}) {
        if (!keys_.contains(version)) continue;
        auto der = decrypt(version);
        private_key(version, der);
        private_keys.emplace_back(version, std::move(der));
    }
    nlohmann::json banks = nlohmann::json::object();
    // Sets are looked up by upper-cased host id, so that is how they are
    // stored; two entries that would become one are refused.
    std::map<core::Text, core::Text> entries;
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
        const core::Text& name = it.key();
        if (keys::is_key_version(name)) continue;
        auto [entry, fresh] = entries.emplace(core::upper(name), name);
        if (!fresh)
            throw core::ValueError("key entries '" + entry->second + "' and '" + name +
                                   "' in older key file differ only in case");
        std::size_t point = name.rfind('.');
        if (point == core::Text::npos)
            throw core::ValueError("not enough values to unpack (expected 2, got 1)");
        core::Text host = core::upper(name.substr(0, point)), version = name.substr(point + 1);
        core::Text set = !host.empty() && host[0] == '_' ? "~" + host.substr(1) : "@" + host;
        auto der = decrypt(name);
        // The subscriber's keys have parsed: the passphrase is right, and a
        // bank key that does not parse reports why.
        keys::EbicsKey::from_data(version, der);
        banks[set][version.substr(0, 1)] = {
            {"version", version}, {"key", core::b64encode(der)}, {"certs", nlohmann::json::array()}};
    }
    for (auto& [version, der] : private_keys) {
        user[version.substr(0, 1)] = {{"version", version},
                                      {"key", core::b64encode(pbkdf_->encrypt(der, iterations()))},
                                      {"certs", nlohmann::json::array()}};
    }
    converted["#USER"] = std::move(user);
    for (auto it = banks.begin(); it != banks.end(); ++it) converted[it.key()] = it.value();

    commit([&] {
        keys_ = std::move(converted);
        for (auto it = keys_.begin(); it != keys_.end(); ++it) changed_.insert(it.key());
    });
    core::get_logger("zelvora.ebics").info("converted key storage to new format");
}

KeySet KeyRing::read_set(const core::Text& name, const nlohmann::json& record) const {
    if (!record.is_object()) throw core::ValueError("malformed key set '" + name + "'");
    bool secret = name[0] == '#';
    KeySet out;
    for (auto it = record.begin(); it != record.end(); ++it) {
        core::Text where = "'" + name + "' '" + it.key() + "'";
        const auto& version = text_member(it.value(), "version", where);
        auto bytes = core::b64decode(text_member(it.value(), "key", where), true);
        std::shared_ptr<keys::EbicsKey> key;
        if (secret) {
            if (!pbkdf_) throw core::RuntimeError("passphrase required to read private keys");
            key = std::make_shared<keys::EbicsKey>(
                private_key(version, decrypt_blob(*pbkdf_, bytes, where)));
        } else {
            key = std::make_shared<keys::EbicsKey>(keys::EbicsKey::from_data(version, bytes));
        }
        const auto& record_value = it.value();
        if (record_value.contains("certs") && !record_value["certs"].is_null()) {
            const auto& certs = record_value["certs"];
            if (!certs.is_array()) throw core::ValueError("malformed key record " + where);
            keys::CertificateChain chain;
            for (const auto& cert : certs) {
                if (!cert.is_string()) throw core::ValueError("malformed key record " + where);
                chain.push_back(std::make_shared<keys::X509>(
                    core::b64decode(cert.get_ref<const std::string&>(), true)));
            }
            if (!chain.empty()) key->set_certificates(std::move(chain));
        }
        if (key->version().substr(0, 1) != it.key())
            throw core::RuntimeError("key type does not match key version");
        out.emplace_back(it.key(), std::move(key));
    }
    return out;
}

std::optional<KeySet> KeyRing::get(std::string_view name) {
    core::Text key = set_name(name);
    return atomically([&]() -> std::optional<KeySet> {
        refresh();
        if (!keys_.contains(key)) return std::nullopt;
        KeySet out = read_set(key, keys_[key]);
        if (key[0] == '~') {
            commit([&] {
                core::Text active = "@" + key.substr(1);
                keys_[active] = keys_[key];
                keys_.erase(key);
                changed_.insert(active);
                changed_.insert(key);
            });
        }
        return out;
    });
}

nlohmann::json KeyRing::key_record(const keys::EbicsKey& key, bool secret) {
    auto der = key.export_key("DER").data;
    if (secret) {
        if (!pbkdf_) throw core::RuntimeError("passphrase required to store private keys");
        der = pbkdf_->encrypt(der, iterations());
    }
    nlohmann::json certs = nlohmann::json::array();
    for (const auto& cert : key.cert_chain()) certs.push_back(core::b64encode(cert->der()));
    return {{"version", key.version()}, {"key", core::b64encode(der)}, {"certs", std::move(certs)}};
}

void KeyRing::set(std::string_view name, const KeySet& keyset) {
    core::Text key = set_name(name);
    bool secret = key[0] == '#';
    atomically([&] {
        nlohmann::json record = nlohmann::json::object();
        for (const auto& [letter, value] : keyset) {
            if (value->version().substr(0, 1) != letter)
                throw core::RuntimeError("key type does not match key version");
            if (value->has_private() != secret)
                throw core::ValueError("key " + value->version() + " is not a " +
                                       (secret ? "private" : "public") + " key");
            record[letter] = key_record(*value, secret);
        }
        refresh();
        commit([&] {
            keys_[key] = std::move(record);
            changed_.insert(key);
        });
    });
}

void KeyRing::remove(std::string_view name) {
    core::Text key = set_name(name);
    atomically([&] {
        refresh();
        if (!keys_.contains(key)) return;
        commit([&] {
            keys_.erase(key);
            changed_.insert(key);
        });
    });
}

bool KeyRing::contains(std::string_view name) {
    return atomically([&] {
        refresh();
        return keys_.contains(core::upper(name));
    });
}

std::optional<crypto::Pbkdf2> KeyRing::pbkdf() const {
    return atomically([&] { return pbkdf_; });
}

void KeyRing::commit(const std::function<void()>& change) {
    // A change that fails, in itself or in writing, leaves the ring as it
    // was: the file is replaced atomically, so it is unchanged too.
    auto pbkdf = pbkdf_;
    auto keys = keys_;
    auto changed = changed_;
    try {
        change();
        write();
    } catch (...) {
        pbkdf_ = std::move(pbkdf);
        keys_ = std::move(keys);
        changed_ = std::move(changed);
        throw;
    }
}

void KeyRing::write() {
    if (mapping_) {
        // A copy: the store runs the host's code, which may let another
        // thread in before it is done reading.
        mapping_->store(nlohmann::json(keys_));
        return;
    }
    if (!keyfile_) return;
    replace_key_file(*keyfile_, [this](const std::optional<nlohmann::json>& current) {
        if (!current || current->contains("X002")) return dump_key_file(keys_);
        nlohmann::json merged = *current;
        for (const auto& name : changed_) {
            if (keys_.contains(name))
                merged[name] = keys_[name];
            else
                merged.erase(name);
        }
        return dump_key_file(merged);
    });
}

std::int64_t KeyRing::set_pbkdf_iterations(std::int64_t iterations,
                                           std::optional<double> duration) {
    return atomically([&] { return calibrate(iterations, duration); });
}

std::int64_t KeyRing::calibrate(std::int64_t iterations, std::optional<double> duration) {
    if (iterations < 1000) throw core::ValueError("number of iterations must be at least 1000");
    std::int64_t computed = 0;
    if (duration && *duration != 0) {
        crypto::Pbkdf2 placeholder("0123456789abcdef", true);
        const crypto::Pbkdf2& pbkdf = pbkdf_ ? *pbkdf_ : placeholder;
        const core::Bytes salt(16, '\x5a');
        using clock = std::chrono::steady_clock;
        auto start = clock::now();
        std::int64_t loops = 0;
        double runtime = 0;
        while (runtime < 0.1) {
            pbkdf(16, salt, 10000);
            ++loops;
            runtime = std::chrono::duration<double>(clock::now() - start).count();
        }
        computed = static_cast<std::int64_t>(10000.0 * static_cast<double>(loops) * *duration /
                                             runtime);
    }
    iterations_ = std::max(iterations, computed);
    return *iterations_;
}

std::int64_t KeyRing::pbkdf_iterations() {
    return atomically([&] { return iterations(); });
}

std::int64_t KeyRing::iterations() {
    if (iterations_) return *iterations_;
    return calibrate(10000, 0.05);
}

void KeyRing::save(std::optional<std::string_view> path,
                   const std::function<bool(const core::Text&)>& loaded_elsewhere) {
    core::Text target;
    if (path && !path->empty())
        target = absolute_path(*path);
    else if (keyfile_)
        target = *keyfile_;
    else
        throw core::ValueError("path to key file required");
    const bool own = keyfile_ && target == *keyfile_;
    // Asked before the lock is taken: the question may call back.
    const bool elsewhere = !own && loaded_elsewhere && loaded_elsewhere(target);
    atomically([&] {
        refresh();
        if (own) {
            for (auto it = keys_.begin(); it != keys_.end(); ++it) changed_.insert(it.key());
            write();
            return;
        }
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) throw core::RuntimeError("file already exists");
        if (elsewhere) throw core::RuntimeError("file already loaded by another instance");
        replace_key_file(
            target, [this](const std::optional<nlohmann::json>&) { return dump_key_file(keys_); });
    });
}

void KeyRing::change_passphrase(std::string_view passphrase) {
    if (passphrase.empty()) throw core::ValueError("passphrase required");
    atomically([&] { change_passphrase_locked(passphrase); });
}

void KeyRing::change_passphrase_locked(std::string_view passphrase) {
    refresh();
    std::vector<std::pair<core::Text, KeySet>> sets;
    for (auto it = keys_.begin(); it != keys_.end(); ++it)
        if (!it.key().empty() && it.key()[0] == '#')
            sets.emplace_back(it.key(), read_set(it.key(), it.value()));
    crypto::Pbkdf2 next(passphrase, true);
    if (sets.empty()) {
        pbkdf_ = std::move(next);
        return;
    }
    // Every set is re-encrypted in memory and the file written once; on any
    // failure the ring and its file stay under the old passphrase.
    commit([&] {
        pbkdf_ = std::move(next);
        for (const auto& [name, keyset] : sets) {
            nlohmann::json record = nlohmann::json::object();
            for (const auto& [letter, key] : keyset) record[letter] = key_record(*key, true);
            keys_[name] = std::move(record);
            changed_.insert(name);
        }
    });
}

}  // namespace zelvora::ebics::keyring
