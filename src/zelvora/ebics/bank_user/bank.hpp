// The bank as EBICS host: its host id, the server's address, the key ring of
// its public keys and the keys in use (X002 authentication, E002 encryption).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/core/types.hpp>
#include <zelvora/ebics/bank_user/key_set.hpp>

namespace zelvora::ebics::bank_user {

class EbicsBank {
  public:
    // Gives the next order id for a partner id (uploads under H003).
    using OrderIdGenerator = std::function<core::Text(std::string_view partnerid)>;

    // ValueError "url must start with 'https://'"; the keys in use are the
    // ring's set "@" + host id.
    EbicsBank(std::shared_ptr<keyring::KeyRing> keyring, std::string_view hostid,
              std::string_view url);

    const std::shared_ptr<keyring::KeyRing>& keyring() const { return keyring_; }
    const core::Text& hostid() const { return hostid_; }
    const core::Text& url() const { return url_; }
    // The keys in use (any thread may replace them meanwhile).
    KeySetRef keys() const;

    core::Text str() const;

    // The application's hook; without one NotImplementedError "order id
    // generator not implemented".
    void set_order_id_generator(OrderIdGenerator generator) { generator_ = std::move(generator); }
    core::Text next_order_id(std::string_view partnerid) const;

    // Key version to PEM of the public key; RuntimeError "no keys available".
    std::vector<std::pair<core::Text, core::Text>> export_keys() const;
    // Reading "~" + host id moves the set to "@" + host id in the ring; a
    // non-empty set becomes the keys in use. RuntimeError "no keys to
    // activate" unless fail_silently.
    void activate_keys(bool fail_silently = false);

  private:
    std::shared_ptr<keyring::KeyRing> keyring_;
    core::Text hostid_, url_;
    mutable std::mutex keys_mutex_;
    KeySetRef keys_;
    OrderIdGenerator generator_;
};

// The key's text form, or the text for a missing key.
core::Text key_text(const KeySet& keys, std::string_view letter, std::string_view missing);

}  // namespace zelvora::ebics::bank_user
