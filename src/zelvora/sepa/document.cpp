#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <zelvora/core/error.hpp>
#include <zelvora/core/log.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/iban/bankdata.hpp>
#include <zelvora/iban/bic.hpp>
#include <zelvora/sepa/calendar.hpp>
#include <zelvora/sepa/document.hpp>
#include <zelvora/sepa/mandate.hpp>
#include <zelvora/sepa/tables.hpp>
#include <zelvora/sepa/text.hpp>
#include <zelvora/xml/writer.hpp>

namespace zelvora::sepa {

namespace {

using core::Text;

// Countries whose credit transfers identify the initiating party by the
// creditor identifier: P private, O organisation.
constexpr std::array<CountryEntry, 3> initiating_party_table = {{
    {"IE", "P"},
    {"GB", "P"},
    {"ES", "O"},
}};

constexpr std::array<CountryEntry, 14> currency_table = {{
    {"CH", "CHF"},
    {"DK", "DKK"},
    {"NO", "NOK"},
    {"HR", "HRK"},
    {"LI", "CHF"},
    {"HU", "HUF"},
    {"BG", "BGN"},
    {"CZ", "CZK"},
    {"PL", "PLN"},
    {"GI", "GIP"},
    {"RO", "RON"},
    {"IS", "ISK"},
    {"SE", "SEK"},
    {"GB", "GBP"},
}};

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<CountryEntry, N>& table,
                                       std::string_view iban) {
    std::string_view country = iban.substr(0, 2);
    for (const auto& entry : table)
        if (entry.country == country) return entry.value;
    return std::nullopt;
}

bool is_set(const std::optional<Text>& value) { return value && !value->empty(); }

Text ascii_lower(std::string_view text) {
    Text out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_white(char32_t cp) {
    if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F)) return true;
    static constexpr char32_t spaces[] = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                          0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                          0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t s : spaces)
        if (s == cp) return true;
    return false;
}

// The host's str.strip().
std::string_view strip(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        std::size_t i = begin;
        char32_t cp;
        if (!core::next_code_point(text, i, cp) || !is_white(cp)) break;
        begin = i;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t i = start;
        char32_t cp;
        if (!core::next_code_point(text, i, cp) || i != end || !is_white(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// "%.2f": the correctly rounded decimal form of the double.
Text amount_text(double value) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return Text(buffer, result.ptr);
}

Text hex_upper(const Uuid& uuid) {
    static constexpr char digits[] = "0123456789ABCDEF";
    Text out;
    out.reserve(32);
    for (auto b : uuid) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// "%Y%m%d"; the year is at most four digits.
Text date_key(const core::Date& d) {
    Text out(8, '0');
    for (int i = 3, y = d.year; i >= 0; --i, y /= 10)
        out[static_cast<std::size_t>(i)] = static_cast<char>('0' + y % 10);
    out[4] = static_cast<char>('0' + d.month / 10);
    out[5] = static_cast<char>('0' + d.month % 10);
    out[6] = static_cast<char>('0' + d.day / 10);
    out[7] = static_cast<char>('0' + d.day % 10);
    return out;
}

bool in_table(std::span<const CodeEntry> table, std::string_view code) {
    for (const auto& entry : table)
        if (entry.code == code) return true;
    return false;
}

// The 16 bytes of 32 hexadecimal digits.
Uuid uuid_of_hex(std::string_view hex) {
    auto digit = [](char c) {
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    Uuid u{};
    for (std::size_t i = 0; i < u.size() && 2 * i + 1 < hex.size(); ++i)
        u[i] = static_cast<std::uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
    return u;
}

const core::Logger& logger() {
    static const core::Logger log = core::get_logger("zelvora.sepa");
    return log;
}

}  // namespace

std::size_t Document::UuidHash::operator()(const Uuid& u) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, u.data(), 8);
    std::memcpy(&b, u.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

Uuid random_uuid() {
    static thread_local std::random_device device;
    Uuid uuid;
    for (std::size_t i = 0; i < uuid.size(); i += 4) {
        auto word = device();
        for (std::size_t k = 0; k < 4; ++k)
            uuid[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

std::shared_ptr<const DocumentEnvironment> default_document_environment() {
    static const auto environment = std::make_shared<const DocumentEnvironment>(DocumentEnvironment{
        random_uuid,
        [] { return std::chrono::system_clock::now(); },
        local_now,
        [] { return AmountSettings{}; },
        [](std::string_view code) { return in_table(category_purpose_codes(), code); },
        [](std::string_view code) { return in_table(external_purpose_codes(), code); },
    });
    return environment;
}

std::optional<char> Document::initiating_party_id_kind(std::string_view iban) {
    if (auto kind = lookup(initiating_party_table, iban)) return kind->front();
    return std::nullopt;
}

std::string_view Document::default_currency(std::string_view iban) {
    return lookup(currency_table, iban).value_or("EUR");
}

std::span<const CountryEntry> Document::initiating_party_ids() { return initiating_party_table; }
std::span<const CountryEntry> Document::currencies() { return currency_table; }

Document::Document(const PainSchemes& own_schemes, const LocalTables* host_tables,
                   std::string_view type, std::initializer_list<std::string_view> types,
                   std::shared_ptr<Account> account, std::int64_t cutoff, bool batch,
                   std::optional<Text> cat_purpose, std::optional<Text> scheme,
                   std::optional<Text> currency,
                   std::shared_ptr<const DocumentEnvironment> environment)
    : cutoff_(cutoff), batch_(batch), environment_(std::move(environment)) {
    if (std::find(types.begin(), types.end(), type) == types.end())
        throw core::ValueError("invalid type '" + Text(type) + "'");
    if (!account) throw core::TypeError("account must be of type 'Account'");
    if (!environment_) environment_ = default_document_environment();
    const LocalTables tables =
        host_tables ? *host_tables
                    : LocalTables{own_schemes, Text(default_currency(account->iban())),
                                  initiating_party_id_kind(account->iban())};
    const PainSchemes& schemes = tables.schemes;
    Text name = is_set(scheme) ? ascii_lower(*scheme) : schemes.default_scheme;
    Text prefix = "pain." + schemes.type + ".";
    if (name.rfind(prefix, 0) != 0 || std::count(name.begin(), name.end(), '.') != 3)
        throw core::ValueError("invalid pain scheme '" + name + "'");
    std::string_view version = std::string_view(name).substr(name.rfind('.') + 1);
    if (std::find(schemes.versions.begin(), schemes.versions.end(), version) ==
        schemes.versions.end())
        throw core::ValueError("pain scheme version not supported");
    // The variant is free text, but every rendering declares the namespace.
    Text xml_namespace = "urn:iso:std:iso:20022:tech:xsd:" + name;
    xml::Writer::check_namespace(xml_namespace);
    if (is_set(cat_purpose) && !environment_->is_category_purpose(*cat_purpose))
        throw core::ValueError("unknown purpose code '" + *cat_purpose + "'");
    Text code = is_set(currency) ? *currency : tables.currency;
    bool letters = code.size() == 3;
    for (char c : code) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (!letters) throw core::ValueError("invalid currency '" + code + "'");

    type_ = type;
    pain_scheme_ = name;
    namespace_ = std::move(xml_namespace);
    uuid_ = environment_->new_uuid();
    message_id_ = hex_upper(uuid_);
    account_ = std::move(account);
    cat_purpose_ = std::move(cat_purpose);
    currency_ = core::upper(code);
    scl_check_ = iban::kontocheck_version().has_value() && !iban::kontocheck_version()->empty() &&
                 account_->iban().rfind("DE", 0) == 0;
}

void Document::set_scl_check(bool on) {
    if (on && !(iban::kontocheck_version() && !iban::kontocheck_version()->empty()))
        throw core::RuntimeError("kontocheck library not loaded");
    scl_check_ = on;
}

std::shared_ptr<Transaction> Document::add(std::shared_ptr<Account> account,
                                           PaymentAmount amount_arg, Purpose purpose_arg,
                                           std::optional<Text> eref,
                                           std::optional<Text> ext_purpose, DueDate due_date,
                                           const Text& modality) {
    if (!account) throw core::TypeError("account must be of type 'Account'");

    AmountSettings settings = environment_->amount_settings();
    Amount amount = std::holds_alternative<Amount>(amount_arg)
                        ? std::get<Amount>(std::move(amount_arg))
                        : Amount(std::get<double>(amount_arg), currency_, settings);
    if (amount.currency() != currency_)
        throw core::ValueError("currency does not match: " + amount.currency());
    static const core::Decimal minimum = core::Decimal::parse("0.01");
    if (core::Decimal::compare(amount.value(), minimum) < 0)
        throw core::ValueError("invalid amount '" + amount_text(amount.value().to_double()) + "'");

    Text structured_ref, text;
    if (auto* items = std::get_if<std::vector<Text>>(&purpose_arg)) {
        if (items->size() != 2)
            throw core::ValueError(
                "purpose must be of type str or a tuple/list with exactly two items");
        if (!check_structured_reference((*items)[0]))
            throw core::ValueError("First item of purpose is not a structured reference");
        structured_ref = (*items)[0];
        text = (*items)[1];
    } else {
        const Text& whole = std::get<Text>(purpose_arg);
        if (check_creditor_reference(whole))
            structured_ref = whole;
        else
            text = whole;
    }
    structured_ref = core::upper(strip(structured_ref));
    text = encode_sepa(strip(text));
    if (core::char_count(text) > 140) throw core::ValueError("max length of purpose exceeded");
    if (core::char_count(structured_ref) > 35)
        throw core::ValueError("max length of structured reference exceeded");
    // Text the message would refuse at every rendering is refused here: one
    // payment must not block the whole document.
    carried_text(structured_ref);

    if (is_set(eref)) {
        if (core::char_count(*eref) > 35) throw core::ValueError("max length of eref exceeded");
        if (encode_sepa(*eref, true) != *eref)
            throw core::ValueError("eref contains invalid characters");
    }
    if (is_set(ext_purpose) && !environment_->is_external_purpose(*ext_purpose))
        throw core::ValueError("unknown purpose code '" + *ext_purpose + "'");
    if (ext_purpose) carried_text(*ext_purpose);

    if (scl_check_) {
        if (is_set(account->bic())) {
            const Text& t = type();
            iban::Scheme scheme = t == "NORM" || t == "HIGH" ? iban::Scheme::SCT
                                  : t == "CORE"              ? iban::Scheme::SDD
                                                             : iban::Scheme::B2B;
            if (!iban::check_bic(*account->bic(), {}, scheme))
                throw core::ValueError("payment order type not supported by BIC \"" +
                                       *account->bic() + "\"");
        } else {
            logger().warning("could not check against SCL because of missing BIC");
        }
    }

    std::optional<core::Date> date;
    if (auto* days = std::get_if<std::int64_t>(&due_date)) {
        date = get_due_date(*days, static_cast<double>(cutoff_), environment_->clock);
    } else if (std::holds_alternative<std::monostate>(due_date) ||
               (std::holds_alternative<Text>(due_date) && std::get<Text>(due_date).empty())) {
        date = get_due_date(0, static_cast<double>(cutoff_), environment_->clock);
    } else {
        core::DateValue value;
        if (auto* s = std::get_if<Text>(&due_date))
            value = core::parse_iso8601(*s);
        else if (auto* d = std::get_if<core::Date>(&due_date))
            value = *d;
        else
            value = std::get<core::DateTime>(due_date);
        if (auto* d = std::get_if<core::Date>(&value))
            date = *d;
        else if (auto* dt = std::get_if<core::DateTime>(&value))
            date = dt->date;
    }
    if (!date) throw core::TypeError("'due_date' must be of type date, datetime, str or int");

    Text txid = uid(uuid_, {account->iban(), is_set(eref) ? std::string_view(*eref) : "NOTPROVIDED",
                            amount_text(amount.value().to_double()), text, structured_ref});
    Uuid key_of_txid = uuid_of_hex(txid);
    if (txids_.count(key_of_txid)) throw core::ValueError("duplicate transaction");

    // The batch identifier follows from modality and date alone.
    Text key = modality + date_key(*date);
    auto found = batch_index_.find(key);
    std::shared_ptr<TransactionList> batch =
        found != batch_index_.end() ? batches_[found->second]
                                    : std::make_shared<TransactionList>(
                                          uid(uuid_, {modality, date_key(*date)}), *date, modality);

    bool credit_transfer = type() == "NORM" || type() == "HIGH";
    auto record =
        std::make_shared<Transaction>(credit_transfer ? amount.negated({}, settings) : amount);
    record->id = txid;
    record->account = account;
    record->iban = account->iban();
    record->bic = account->bic();
    record->name = account->name();
    record->country = account->country();
    record->ultimate_name = account->ultimate_name();
    if (structured_ref.empty())
        record->purpose = {std::move(text)};
    else
        record->purpose = {std::move(structured_ref), std::move(text)};
    record->date = *date;
    record->msgid = message_id_;
    record->kref = batch->kref();
    record->eref = std::move(eref);
    if (!credit_transfer && account->mandate()) record->mref = account->mandate()->mref();
    record->purpose_code = std::move(ext_purpose);
    record->local_ultimate_name = account_->ultimate_name();
    record->status = "INFO";

    txids_.insert(key_of_txid);
    if (found == batch_index_.end()) {
        batch_index_.emplace(std::move(key), batches_.size());
        batches_.push_back(batch);
    }
    batch->add(record);
    return record;
}

// Credit transfer.

const PainSchemes CreditTransfer::schemes{"pain.001.001.03", "001", {"03"}};

CreditTransfer::CreditTransfer(std::shared_ptr<Account> account, std::string_view type,
                               std::int64_t cutoff, bool batch, std::optional<Text> cat_purpose,
                               std::optional<Text> scheme, std::optional<Text> currency,
                               std::shared_ptr<const DocumentEnvironment> environment,
                               const LocalTables* tables)
    : Document(schemes, tables, type, {"NORM", "HIGH"}, std::move(account), cutoff, batch,
               std::move(cat_purpose), std::move(scheme), std::move(currency),
               std::move(environment)) {
    bool identified = tables ? tables->initiating_party_id.has_value()
                             : initiating_party_id_kind(this->account()->iban()).has_value();
    if (identified && !is_set(this->account()->cid()))
        throw core::ValueError("missing creditor-id for account");
}

std::shared_ptr<Transaction> CreditTransfer::add_transaction(std::shared_ptr<Account> account,
                                                             PaymentAmount amount, Purpose purpose,
                                                             std::optional<Text> eref,
                                                             std::optional<Text> ext_purpose,
                                                             DueDate due_date) {
    return add(std::move(account), std::move(amount), std::move(purpose), std::move(eref),
               std::move(ext_purpose), std::move(due_date), type());
}

// Direct debit.

namespace {

// The schemes whose MndtId is RestrictedIdentificationSEPA2.
bool restricted_mandate_id(std::string_view scheme) {
    return scheme == "pain.008.002.02" || scheme == "pain.008.003.02";
}

// Only characters of RestrictedIdentificationSEPA2's pattern, whose class
// holds "|" as well.
bool restricted_identification(std::string_view text) {
    constexpr std::string_view others = "+|?/-:().,'";
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               others.find(c) != std::string_view::npos;
    });
}

}  // namespace

const PainSchemes DirectDebit::schemes{"pain.008.001.02", "008", {"02"}};

DirectDebit::DirectDebit(std::shared_ptr<Account> account, std::string_view type,
                         std::int64_t cutoff, bool batch, std::optional<Text> cat_purpose,
                         std::optional<Text> scheme, std::optional<Text> currency,
                         std::shared_ptr<const DocumentEnvironment> environment,
                         const LocalTables* tables)
    : Document(schemes, tables, type, {"CORE", "B2B"}, std::move(account), cutoff, batch,
               std::move(cat_purpose), std::move(scheme), std::move(currency),
               std::move(environment)) {
    if (!is_set(this->account()->cid())) throw core::ValueError("missing creditor-id for account");
}

std::shared_ptr<Transaction> DirectDebit::add_transaction(std::shared_ptr<Account> account,
                                                          PaymentAmount amount, Purpose purpose,
                                                          std::optional<Text> eref,
                                                          std::optional<Text> ext_purpose,
                                                          DueDate due_date) {
    if (!account) throw core::TypeError("account must be of type 'Account'");
    const auto& mandate = account->mandate();
    if (!mandate) throw core::ValueError("account has no mandate");
    if (is_set(mandate->cid()) && mandate->cid() != this->account()->cid())
        throw core::RuntimeError("creditor-id mismatch");
    if (!mandate->is_valid(environment().clock))
        throw core::RuntimeError("mandate '" + mandate->mref() + "' already executed or expired");
    if (!mandate->b2b().is_null()) {
        bool b2b = truth(mandate->b2b());
        if (b2b && type() != "B2B")
            throw core::RuntimeError("mandate '" + mandate->mref() + "' is B2B only");
        if (!b2b && type() == "B2B")
            throw core::RuntimeError("'" + mandate->mref() + "' is not a B2B mandate");
    }
    // Every rendering names the mandate by its reference and date of
    // signature: a mandate none could write, or one the scheme's schema
    // refuses, is refused before the document changes.
    const Text& mref = mandate->mref();
    carried_text(mref);
    mandate->require_reference_and_signature();
    if (core::char_count(mref) > max_mref) throw core::ValueError("max length of mref exceeded");
    if (restricted_mandate_id(pain_scheme()) && !restricted_identification(mref))
        throw core::ValueError("mref contains invalid characters");
    Text sequence = truth(mandate->recurrent()) ? "RCUR" : "OOFF";
    bool no_date =
        std::holds_alternative<std::monostate>(due_date) ||
        (std::holds_alternative<std::int64_t>(due_date) && std::get<std::int64_t>(due_date) == 0) ||
        (std::holds_alternative<Text>(due_date) && std::get<Text>(due_date).empty());
    if (no_date) due_date = std::int64_t{1};
    return add(std::move(account), std::move(amount), std::move(purpose), std::move(eref),
               std::move(ext_purpose), std::move(due_date), sequence);
}

}  // namespace zelvora::sepa
