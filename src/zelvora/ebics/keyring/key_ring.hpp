// The EBICS key ring: named key sets kept in a JSON key file or in a mapping
// the application owns; the subscriber's private keys ("#" sets) encrypted
// under the passphrase, the bank's public keys ("@" in use, "~" fetched and
// waiting) in clear.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/ebics/crypto/pbkdf2.hpp>
#include <zelvora/ebics/keys/ebics_key.hpp>

namespace zelvora::ebics::keyring {

// Key type letter ("A", "E", "X") to key, in the stored order.
using KeySet = std::vector<std::pair<core::Text, std::shared_ptr<keys::EbicsKey>>>;

// A mapping owned by the caller: read at the start of every operation and
// written back, whole, after every change.
class MappingStore {
  public:
    virtual ~MappingStore() = default;
    virtual nlohmann::json load() = 0;
    virtual void store(const nlohmann::json& keys) = 0;
    // Runs one whole operation of the ring under the lock that guards the
    // mapping itself (the one load and store take), in place of the ring's
    // own mutex.
    virtual void locked(const std::function<void()>& operation) = 0;
};

class KeyRing {
  public:
    // A file-backed ring; the file need not exist. passphrase is UTF-8 text;
    // none or empty opens the ring without one.
    KeyRing(std::string_view path, std::optional<std::string_view> passphrase);
    KeyRing(std::shared_ptr<MappingStore> mapping, std::optional<std::string_view> passphrase);

    // Every operation is atomic with respect to the others, whichever
    // thread runs it.
    const std::optional<core::Text>& keyfile() const { return keyfile_; }
    std::optional<crypto::Pbkdf2> pbkdf() const;

    std::optional<KeySet> get(std::string_view name);
    void set(std::string_view name, const KeySet& keyset);
    void remove(std::string_view name);
    bool contains(std::string_view name);

    std::int64_t set_pbkdf_iterations(std::int64_t iterations = 10000,
                                      std::optional<double> duration = std::nullopt);
    std::int64_t pbkdf_iterations();

    // loaded_elsewhere: whether another live ring holds a path.
    void save(std::optional<std::string_view> path = std::nullopt,
              const std::function<bool(const core::Text&)>& loaded_elsewhere = {});
    void change_passphrase(std::string_view passphrase);

  private:
    // Runs op under the mapping's lock, else under the ring's mutex.
    template <class F>
    auto atomically(F&& op) const -> decltype(op());
    std::int64_t iterations();
    std::int64_t calibrate(std::int64_t iterations, std::optional<double> duration);
    void change_passphrase_locked(std::string_view passphrase);
    void open();
    void convert();
    void write();
    // Applies change and writes; on any failure restores the ring.
    void commit(const std::function<void()>& change);
    void refresh();
    nlohmann::json key_record(const keys::EbicsKey& key, bool secret);
    KeySet read_set(const core::Text& name, const nlohmann::json& record) const;

    // Never held across anything that calls back into the application.
    mutable std::mutex mutex_;
    std::optional<crypto::Pbkdf2> pbkdf_;
    std::optional<core::Text> keyfile_;
    std::optional<std::int64_t> iterations_;
    nlohmann::json keys_ = nlohmann::json::object();
    std::shared_ptr<MappingStore> mapping_;
    // Set names this ring stored or removed: a write keeps the other sets
    // that the file holds by then (another process may have added them).
    std::set<core::Text> changed_;
};

}  // namespace zelvora::ebics::keyring
