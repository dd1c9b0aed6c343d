// The EBICS client's construction and settings: one bank, at most one
// subscriber, one protocol version ("H003" or "H004"), the connection
// settings, and the order ids that the client makes itself under H003.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <zelvora/core/types.hpp>
#include <zelvora/ebics/bank_user/bank.hpp>
#include <zelvora/ebics/bank_user/user.hpp>

namespace zelvora::ebics::client {

class EbicsClient {
  public:
    // user may be null; a user must hold all three keys (RuntimeError "not
    // all user keys available"). ValueError for a version other than H003
    // and H004.
    EbicsClient(std::shared_ptr<bank_user::EbicsBank> bank,
                std::shared_ptr<bank_user::EbicsUser> user, std::string_view version = "H004");

    const core::Text& version() const { return version_; }
    const std::shared_ptr<bank_user::EbicsBank>& bank() const { return bank_; }
    const std::shared_ptr<bank_user::EbicsUser>& user() const { return user_; }

    // Several threads may run orders on one client: the transaction ids are
    // read as copies and changed under the client's lock.
    std::optional<core::Text> last_trans_id() const;
    void set_last_trans_id(std::optional<core::Text> id);
    // Downloads not yet confirmed, oldest first.
    std::vector<core::Text> trans_ids() const;
    // A download's id: the last one, and pending until confirmed.
    void add_trans_id(const core::Text& id);
    // Takes one pending id off the list; false when the list lacks it.
    bool take_trans_id(std::string_view id);
    // Takes all pending ids, leaving the list empty.
    std::vector<core::Text> take_trans_ids();

    bool check_ssl_certificates() const { return check_ssl_certificates_; }
    void set_check_ssl_certificates(bool on) { check_ssl_certificates_ = on; }
    std::int64_t timeout() const { return timeout_; }
    void set_timeout(std::int64_t seconds) { timeout_ = seconds; }
    bool suppress_no_data_error() const { return suppress_no_data_error_; }
    void set_suppress_no_data_error(bool on) { suppress_no_data_error_ = on; }

    // None under H004; under H003 the bank's next order id for the user's
    // partner id, upper-cased: one letter and three letters or digits
    // (ValueError "invalid order id '...'" otherwise).
    std::optional<core::Text> get_order_id() const;

    // The order id that uploads, INI and HIA send: the source's when the
    // application set one, else get_order_id(). A text from the source is
    // checked as the bank's hook's is.
    using OrderIdSource = std::function<std::optional<core::Text>()>;
    void set_order_id_source(OrderIdSource source) { order_id_source_ = std::move(source); }
    std::optional<core::Text> order_id() const;

    // The user's and the bank's key sets as an order sees them: those of the
    // innermost OrderKeys of this client on this thread, else the ones in use
    // (an empty set for a client without user).
    bank_user::KeySetRef user_keys() const;
    bank_user::KeySetRef bank_keys() const;

  private:
    core::Text version_;
    std::shared_ptr<bank_user::EbicsBank> bank_;
    std::shared_ptr<bank_user::EbicsUser> user_;
    // Held only around the changes and copies of the two, never across a
    // request or a hook.
    mutable std::mutex trans_mutex_;
    std::optional<core::Text> last_tid_;
    std::vector<core::Text> trans_ids_;
    // Set by the application while orders read them.
    std::atomic<bool> check_ssl_certificates_ = true;
    std::atomic<std::int64_t> timeout_ = 30;
    std::atomic<bool> suppress_no_data_error_ = false;
    OrderIdSource order_id_source_;
};

// Held by an order for its whole run: it keeps the key sets in use when the
// order started, so that a replacement on another thread (new keys or
// certificates, a key change) frees nothing the order reads and takes effect
// with the next order. An order within an order of the same client (a key
// change uploads) keeps the outer order's sets.
class OrderKeys {
  public:
    explicit OrderKeys(const EbicsClient& client);
    ~OrderKeys();
    OrderKeys(const OrderKeys&) = delete;
    OrderKeys& operator=(const OrderKeys&) = delete;

  private:
    friend class EbicsClient;
    const OrderKeys* find(const EbicsClient& client) const;
    const EbicsClient& client_;
    const OrderKeys* outer_;
    bank_user::KeySetRef user_, bank_;
};

}  // namespace zelvora::ebics::client
