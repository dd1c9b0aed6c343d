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

}  // namespace

EbicsClient::EbicsClient(std::shared_ptr<bank_user::EbicsBank> bank,
                         std::shared_ptr<bank_user::EbicsUser> user, std::string_view version) {
    bool known = false;
    for (const auto& v : protocol_versions()) known = known || v.prefix == version;
    if (!known) throw core::ValueError("unsupported protocol version " + core::repr(version));
    if (!bank) throw core::ValueError("bank required");
    if (user && user->keys().size() != 3) throw core::RuntimeError("not all user keys available");
    version_ = version;
    bank_ = std::move(bank);
    user_ = std::move(user);
}

std::optional<core::Text> EbicsClient::get_order_id() const {
    if (version_ != "H003") return std::nullopt;
    if (!user_) throw core::RuntimeError("no user available");
    const core::Text id = core::upper(bank_->next_order_id(user_->partnerid()));
    if (!valid_order_id(id)) throw core::ValueError("invalid order id '" + id + "'");
    return id;
}

}  // namespace zelvora::ebics::client
