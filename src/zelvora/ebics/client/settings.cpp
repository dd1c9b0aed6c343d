#include <algorithm>

#include <zelvora/core/error.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/ebics/client/settings.hpp>
#include <zelvora/ebics/tables.hpp>

namespace zelvora::ebics::client {

namespace {

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_order_id(std::string_view id) {
    if (id.size() != 4 || !is_upper_letter(id[0])) return false;
    for (char c : id.substr(1))
        if (!is_upper_letter(c) && !is_digit(c)) return false;
    return true;
}

// The orders running on this thread, innermost first.
thread_local const OrderKeys* running_orders = nullptr;

// Upper-cased: one letter and three letters or digits.
core::Text checked_order_id(std::string_view given) {
    const core::Text id = core::upper(given);
    if (!valid_order_id(id)) throw core::ValueError("invalid order id '" + id + "'");
    return id;
}

}  // namespace

EbicsClient::EbicsClient(std::shared_ptr<bank_user::EbicsBank> bank,
                         std::shared_ptr<bank_user::EbicsUser> user, std::string_view version) {
    bool known = false;
    for (const auto& v : protocol_versions()) known = known || v.prefix == version;
    if (!known) throw core::ValueError("unsupported protocol version " + core::repr(version));
    if (!bank) throw core::ValueError("bank required");
    if (user && user->keys()->size() != 3) throw core::RuntimeError("not all user keys available");
    version_ = version;
    bank_ = std::move(bank);
    user_ = std::move(user);
}

std::optional<core::Text> EbicsClient::get_order_id() const {
    if (version_ != "H003") return std::nullopt;
    if (!user_) throw core::RuntimeError("no user available");
    return checked_order_id(bank_->next_order_id(user_->partnerid()));
}

std::optional<core::Text> EbicsClient::order_id() const {
    if (!order_id_source_) return get_order_id();
    auto id = order_id_source_();
    if (!id) return id;
    return checked_order_id(*id);
}

std::optional<core::Text> EbicsClient::last_trans_id() const {
    std::lock_guard lock(trans_mutex_);
    return last_tid_;
}

void EbicsClient::set_last_trans_id(std::optional<core::Text> id) {
    std::lock_guard lock(trans_mutex_);
    last_tid_.swap(id);
}

std::vector<core::Text> EbicsClient::trans_ids() const {
    std::lock_guard lock(trans_mutex_);
    return trans_ids_;
}

void EbicsClient::add_trans_id(const core::Text& id) {
    std::lock_guard lock(trans_mutex_);
    last_tid_ = id;
    trans_ids_.push_back(id);
}

bool EbicsClient::take_trans_id(std::string_view id) {
    std::lock_guard lock(trans_mutex_);
    auto it = std::find(trans_ids_.begin(), trans_ids_.end(), id);
    if (it == trans_ids_.end()) return false;
    trans_ids_.erase(it);
    return true;
}

std::vector<core::Text> EbicsClient::take_trans_ids() {
    std::vector<core::Text> ids;
    std::lock_guard lock(trans_mutex_);
    ids.swap(trans_ids_);
    return ids;
}

bank_user::KeySetRef EbicsClient::user_keys() const {
    if (running_orders)
        if (const OrderKeys* order = running_orders->find(*this)) return order->user_;
    static const auto none = std::make_shared<const bank_user::KeySet>();
    return user_ ? user_->keys() : none;
}

bank_user::KeySetRef EbicsClient::bank_keys() const {
    if (running_orders)
        if (const OrderKeys* order = running_orders->find(*this)) return order->bank_;
    return bank_->keys();
}

OrderKeys::OrderKeys(const EbicsClient& client)
    : client_(client),
      outer_(running_orders),
      user_(client.user_keys()),
      bank_(client.bank_keys()) {
    // Copies of the keys: a certificate chain set meanwhile takes effect with
    // the next order, not halfway through this one.
    if (!outer_ || !outer_->find(client)) {
        user_ = std::make_shared<const bank_user::KeySet>(bank_user::copy_keys(*user_));
        bank_ = std::make_shared<const bank_user::KeySet>(bank_user::copy_keys(*bank_));
    }
    running_orders = this;
}

OrderKeys::~OrderKeys() { running_orders = outer_; }

const OrderKeys* OrderKeys::find(const EbicsClient& client) const {
    for (const OrderKeys* order = this; order; order = order->outer_)
        if (&order->client_ == &client) return order;
    return nullptr;
}

}  // namespace zelvora::ebics::client
