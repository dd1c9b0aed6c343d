#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/iban/bankdata.hpp>
#include <zelvora/iban/iban.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/identifiers.hpp>
#include <zelvora/sepa/mandate.hpp>
#include <zelvora/sepa/text.hpp>

namespace zelvora::sepa {

namespace {

constexpr std::size_t max_name = 70;

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

core::Text encoded_name(std::string_view name) {
    auto encoded = encode_sepa(name);
    // Encoded text is ASCII: its size is its length.
    if (encoded.size() > max_name) throw core::ValueError("max length of name exceeded");
    return encoded;
}

// Address fields are encoded when given as non-empty text, else kept.
std::optional<core::Text> encoded_field(std::optional<core::Text> value) {
    if (value && !value->empty()) return encode_sepa(*value);
    return value;
}

core::Text iso_date(const core::Date& d) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buffer;
}

}  // namespace

Account::Account(const AccountId& iban, std::string_view name, std::optional<core::Text> country,
                 std::optional<core::Text> city, std::optional<core::Text> postcode,
                 std::optional<core::Text> street) {
    auto encoded = encode_sepa(name);
    if (encoded.empty()) throw core::ValueError("missing name");
    if (encoded.size() > max_name) throw core::ValueError("max length of name exceeded");
    if (country && !country->empty() && core::char_count(*country) != 2)
        throw core::ValueError("invalid country code");

    core::Text number;
    std::optional<core::Text> bic;
    if (const auto* text = std::get_if<core::Text>(&iban)) {
        number = *text;
    } else {
        const auto& items = std::get<std::vector<core::Text>>(iban);
        if (items.empty()) throw core::IndexError("sequence index out of range");
        if (is_digits(items[0])) {
            if (items.size() < 2) throw core::IndexError("sequence index out of range");
            // Bank code first, then the account number.
            number = iban::create_iban(items[1], items[0]).iban;
        } else {
            if (items.size() > 2) throw core::ValueError("too many values to unpack (expected 2)");
            if (items.size() < 2)
                throw core::ValueError("not enough values to unpack (expected 2, got 1)");
            number = items[0];
            bic = items[1];
        }
    }
    if (!iban::check_iban(number, bic.value_or(""), country.value_or("")))
        throw core::ValueError("invalid iban or bic");
    if ((!bic || bic->empty()) && number.starts_with("DE") && iban::bank_data())
        bic = iban::get_bic(number);

    iban_ = std::move(number);
    bic_ = std::move(bic);
    name_ = std::move(encoded);
    country_ = std::move(country);
    city_ = encoded_field(std::move(city));
    postcode_ = encoded_field(std::move(postcode));
    street_ = encoded_field(std::move(street));
}

Account::Account(const Account& other)
    : iban_(other.iban_),
      bic_(other.bic_),
      name_(other.name_),
      country_(other.country_),
      city_(other.city_),
      postcode_(other.postcode_),
      street_(other.street_),
      ultimate_name_(other.ultimate_name_),
      cid_(other.cid_),
      mandate_(other.mandate()) {}

Account& Account::operator=(const Account& other) {
    if (this != &other) *this = Account(other);
    return *this;
}

std::shared_ptr<Mandate> Account::mandate() const {
    return mandate_ ? mandate_ : stored_mandate_.lock();
}

void Account::set_ultimate_name(std::optional<std::string_view> name) {
    if (!name) {
        ultimate_name_.reset();
        return;
    }
    ultimate_name_ = encoded_name(*name);
}

void Account::set_creditor_id(std::optional<std::string_view> cid) {
    if (!cid) {
        cid_.reset();
        return;
    }
    if (mandate()) throw core::RuntimeError("cannot set creditor-id for debtor account");
    auto upper = core::upper(*cid);
    // The country as stored may be in lower case; the identifier's never is.
    std::optional<core::Text> country;
    if (country_) country = core::upper(*country_);
    if (!check_creditor_id(upper,
                           country ? std::optional<std::string_view>(*country) : std::nullopt))
        throw core::ValueError("invalid creditor id '" + upper + "'");
    cid_ = std::move(upper);
}

std::shared_ptr<Mandate> Account::set_mandate(std::string_view mref, const SignatureDate& signed_on,
                                              bool recurrent, const Clock& clock) {
    if (cid_ && !cid_->empty()) throw core::RuntimeError("cannot set mandate for creditor account");
    if (auto current = mandate(); current && current->debtor())
        throw core::RuntimeError("current mandate cannot be replaced");
    if (core::char_count(mref) > max_mref) throw core::ValueError("max length of mref exceeded");
    if (encode_sepa(mref) != mref) throw core::ValueError("mref contains invalid characters");

    core::DateValue parsed;
    if (const auto* text = std::get_if<core::Text>(&signed_on))
        parsed = core::parse_iso8601(*text);
    else if (const auto* date = std::get_if<core::Date>(&signed_on))
        parsed = *date;
    else
        parsed = std::get<core::DateTime>(signed_on);
    core::Date date;
    if (const auto* d = std::get_if<core::Date>(&parsed))
        date = *d;
    else if (const auto* dt = std::get_if<core::DateTime>(&parsed))
        date = dt->date;
    else
        throw core::TypeError(
            "'>' not supported between instances of 'NoneType' and 'datetime.date'");
    if (date > clock().date) throw core::ValueError("invalid date of signature");

    pdf::SepaInfo record;
    record["mref"] = core::Text(mref);
    record["signed"] = iso_date(date);
    record["recurrent"] = recurrent;
    auto made = Mandate::from_record(record);
    mandate_ = made;
    stored_mandate_.reset();
    return made;
}

}  // namespace zelvora::sepa
