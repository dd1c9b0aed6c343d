#include <sys/stat.h>

#include <filesystem>
#include <zelvora/core/error.hpp>
#include <zelvora/sepa/mandate.hpp>

namespace zelvora::sepa {

// The mandate and the accounts it holds, in one allocation: the debtor's
// link back to the mandate stays inside it, so nothing owns itself.
struct Mandate::Parts {
    Mandate mandate;
    std::optional<Account> debtor;
    std::optional<Account> creditor;
};

namespace {

using Json = pdf::SepaInfo;

// The host's name of a record value's type, for the messages of type errors.
const char* type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "NoneType";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "int";
        case Json::value_t::number_float:
            return "float";
        case Json::value_t::string:
            return "str";
        case Json::value_t::array:
            return "list";
        case Json::value_t::object:
            return "dict";
        default:
            return pdf::big_integer_text(value) ? "int" : "object";
    }
}

// The value as the record's JSON writes it.
std::string json_text(const Json& value) {
    if (auto digits = pdf::big_integer_text(value)) return std::string(*digits);
    return value.dump();
}

const Json& required(const Json& record, const char* key) {
    auto found = record.find(key);
    if (found == record.end()) throw core::KeyError(key);
    return *found;
}

Json optional_value(const Json& record, const char* key) {
    auto found = record.find(key);
    return found == record.end() ? Json() : *found;
}

[[noreturn]] void wrong_type(const char* key, const char* allowed, const Json& value) {
    throw core::TypeError(std::string("'") + key + "' must be " + allowed + ", got type " +
                          type_name(value) + ": " + json_text(value));
}

core::Text text_of(const char* key, const Json& value) {
    if (!value.is_string()) wrong_type(key, "of type str", value);
    return value.get<std::string>();
}

std::optional<core::Text> text_or_none(const char* key, const Json& value) {
    if (value.is_null()) return std::nullopt;
    return text_of(key, value);
}

// Dates as parse_iso8601 reads them: a false value is none.
core::DateValue date_of(const char* key, const Json& value) {
    if (!truth(value)) return {};
    return core::parse_iso8601(text_of(key, value));
}

// An account of a stored mandate; the BIC joins the IBAN only when stored.
Account stored_account(const Json& data) {
    const Json& iban = required(data, "iban");
    const Json& bic = required(data, "bic");
    const Json& name = required(data, "name");
    const Json& country = required(data, "country");
    const Json& city = required(data, "city");
    const Json& postcode = required(data, "postcode");
    const Json& street = required(data, "street");
    AccountId id = text_of("iban", iban);
    if (!bic.is_null()) {
        auto code = text_of("bic", bic);
        if (!code.empty()) id = std::vector<core::Text>{std::get<core::Text>(id), code};
    }
    Account account(id, text_of("name", name), text_or_none("country", country),
                    text_or_none("city", city), text_or_none("postcode", postcode),
                    text_or_none("street", street));
    const Json& ultimate = required(data, "ultimate_name");
    auto ultimate_name = text_or_none("ultimate_name", ultimate);
    account.set_ultimate_name(ultimate_name ? std::optional<std::string_view>(*ultimate_name)
                                            : std::nullopt);
    return account;
}

core::Date date_part(const core::DateValue& value) {
    if (const auto* dt = std::get_if<core::DateTime>(&value)) return dt->date;
    return std::get<core::Date>(value);
}

}  // namespace

bool truth(const Flag& value) noexcept {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

std::shared_ptr<Mandate> Mandate::make(const pdf::SepaInfo& record,
                                       std::optional<std::string> pdf_path) {
    if (!record.is_object()) throw core::TypeError("mandate record must be a mapping");
    auto parts = std::shared_ptr<Parts>(new Parts{});
    Mandate& m = parts->mandate;
    m.mref_ = text_of("mref", required(record, "mref"));
    m.signed_ = date_of("signed", required(record, "signed"));
    m.recurrent_ = optional_value(record, "recurrent");
    m.b2b_ = optional_value(record, "b2b");
    m.cid_ = text_or_none("cid", optional_value(record, "cid"));
    m.created_ = date_of("created", optional_value(record, "created"));
    m.modified_ = date_of("modified", optional_value(record, "modified"));
    m.executed_ = date_of("executed", optional_value(record, "executed"));
    m.closed_ = optional_value(record, "closed");
    m.parts_ = parts;
    std::shared_ptr<Mandate> self(parts, &parts->mandate);

    if (auto debtor = optional_value(record, "debtor"); truth(debtor)) {
        parts->debtor.emplace(stored_account(debtor));
        parts->debtor->stored_mandate_ = self;
    }
    if (auto creditor = optional_value(record, "creditor"); truth(creditor)) {
        parts->creditor.emplace(stored_account(creditor));
        parts->creditor->cid_ = m.cid_;
    }
    m.pdf_path_ = std::move(pdf_path);
    return self;
}

std::shared_ptr<Mandate> Mandate::from_record(const pdf::SepaInfo& record) {
    return make(record, std::nullopt);
}

std::shared_ptr<Mandate> Mandate::from_pdf(const std::string& path) {
    // No file has a NUL in its name; the system would read the path only up
    // to it, and so another file.
    if (path.find('\0') != std::string::npos) throw core::ValueError("path does not exist");
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) throw core::ValueError("path does not exist");
    std::string normal = absolute.lexically_normal().string();
    // A trailing separator of a normalised directory path goes, as the
    // host's normpath drops it.
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    struct stat info {};
    if (::stat(normal.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw core::ValueError("path does not exist");
    auto record = pdf::get_sepa_info(normal);
    if (record.empty()) throw core::RuntimeError("PDF is not a SEPA mandate");
    return make(record, normal);
}

std::shared_ptr<Account> Mandate::debtor() const {
    auto parts = parts_.lock();
    if (!parts || !parts->debtor) return nullptr;
    return std::shared_ptr<Account>(parts, &*parts->debtor);
}

std::shared_ptr<Account> Mandate::creditor() const {
    auto parts = parts_.lock();
    if (!parts || !parts->creditor) return nullptr;
    return std::shared_ptr<Account>(parts, &*parts->creditor);
}

void Mandate::require_reference_and_signature() const {
    if (mref_.empty()) throw core::ValueError("missing mref for mandate");
    if (std::holds_alternative<std::monostate>(signed_))
        throw core::ValueError("missing date of signature for mandate '" + mref_ + "'");
}

bool Mandate::is_valid(const Clock& clock) const {
    if (!pdf_path_) return true;
    if (std::holds_alternative<std::monostate>(signed_) || truth(closed_)) return false;
    bool executed = !std::holds_alternative<std::monostate>(executed_);
    if (!truth(recurrent_) && executed) return false;
    core::Date reference = date_part(executed ? executed_ : signed_);
    return days_between(reference, clock().date) <= 1080;
}

}  // namespace zelvora::sepa
