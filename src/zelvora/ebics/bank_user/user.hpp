// The EBICS subscriber: partner id, user id and system id, the three private
// keys (A005/A006 signature, E002 encryption, X002 authentication) kept in
// the key ring as "#USER", their certificates and the INI and HIA letters.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/core/types.hpp>
#include <zelvora/ebics/bank_user/key_set.hpp>

namespace zelvora::ebics::bank_user {

class EbicsUser {
  public:
    // Reads "#USER" from the ring (RuntimeError "passphrase required to read
    // private keys" from a ring without passphrase that holds keys).
    EbicsUser(std::shared_ptr<keyring::KeyRing> keyring, std::string_view partnerid,
              std::string_view userid, std::optional<std::string_view> systemid = std::nullopt);

    const std::shared_ptr<keyring::KeyRing>& keyring() const { return keyring_; }
    const core::Text& partnerid() const { return partnerid_; }
    const core::Text& userid() const { return userid_; }
    const std::optional<core::Text>& systemid() const { return systemid_; }
    bool manual_approval() const { return manual_approval_; }
    void set_manual_approval(bool on) { manual_approval_ = on; }

    // The set in use (any thread may replace it meanwhile).
    KeySetRef keys() const;
    // Stores a new set as "#USER" in the ring, then adopts it.
    void replace_keys(KeySet keys);

    core::Text str() const;

    // Three new keys; RuntimeError "keys already present" for a complete
    // set. A partial set is kept in the ring under a backup name first.
    void create_keys(std::string_view keyversion = "A006", int bitlength = 2048);
    // Key version (any case) to PEM or DER bytes; the passphrase (bytes)
    // opens encrypted PEM keys. Two keys of one type: ValueError.
    void import_keys(const std::vector<std::pair<core::Text, core::Bytes>>& keys,
                     std::optional<std::string_view> passphrase = std::nullopt);
    // Key version to encrypted PEM; passphrase as bytes.
    std::vector<std::pair<core::Text, core::Text>> export_keys(std::string_view passphrase,
                                                               int pkcs = 8) const;

    // A self-signed certificate for every key.
    void create_certificates(const keys::DistinguishedNames& names, long validity_period = 5);
    // Key letter or version (any case) to its chain: each item one
    // certificate as DER or PEM, or a PEM text of several.
    void import_certificates(const std::vector<std::pair<core::Text, std::vector<core::Bytes>>>& certs);
    // Key version to the PEM texts of its chain.
    std::vector<std::pair<core::Text, std::vector<core::Text>>> export_certificates() const;

    // The INI and HIA letters as one PDF of three pages: written to path
    // (none is returned), or returned when path is none or empty. lang: "fr",
    // "en" or "de" in any case; none or empty takes the system's locale.
    std::optional<core::Bytes> create_ini_letter(std::string_view bankname,
                                                 std::optional<std::string_view> path = std::nullopt,
                                                 std::optional<std::string_view> lang = std::nullopt) const;

  private:
    std::shared_ptr<keyring::KeyRing> keyring_;
    core::Text partnerid_, userid_;
    std::optional<core::Text> systemid_;
    std::atomic<bool> manual_approval_ = false;  // read by uploads on other threads
    mutable std::mutex keys_mutex_;
    KeySetRef keys_;
};

// Copies of the keys, so that changing a certificate chain does not touch
// the set in use before the ring has taken the change.
KeySet copy_keys(const KeySet& keys);

// "#USER_BACKUP_" and the local date and time as "%Y-%m-%d_%H:%M:%S": the
// name under which a replaced "#USER" set is kept. While the ring holds that
// name, the separator and a number (first, first + 1, ...) are appended.
core::Text backup_set_name(keyring::KeyRing& ring, std::string_view separator, int first);

}  // namespace zelvora::ebics::bank_user
