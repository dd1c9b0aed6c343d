#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/core/version.hpp>
#include <zelvora/iban/bankdata.hpp>
#include <zelvora/iban/bic.hpp>
#include <zelvora/pdf/os_error.hpp>
#include <zelvora/pdf/sepa_info.hpp>
#include <zelvora/pdf/writer.hpp>
#include <zelvora/sepa/mandates/manager.hpp>
#include <zelvora/sepa/tables.hpp>
#include <zelvora/sepa/text.hpp>

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace zelvora::sepa::mandates {
namespace {

using Record = pdf::SepaInfo;

core::Text two(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

core::Text iso_date(const core::Date& date) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
    return buffer;
}

Record text_or_null(const std::optional<core::Text>& value) { return value ? Record(*value) : Record(); }

// The account as the record keeps it: eight keys, null where it has nothing.
Record account_record(const Account& account) {
    Record data = Record::object();
    data["iban"] = account.iban();
    data["bic"] = text_or_null(account.bic());
    data["name"] = account.name();
    data["country"] = text_or_null(account.country());
    data["city"] = text_or_null(account.city());
    data["postcode"] = text_or_null(account.postcode());
    data["street"] = text_or_null(account.street());
    data["ultimate_name"] = text_or_null(account.ultimate_name());
    return data;
}

// A missing address part prints as nothing on the form.
const core::Text& or_empty(const std::optional<core::Text>& value) {
    static const core::Text empty;
    return value ? *value : empty;
}

bool empty(const std::optional<core::Text>& value) { return !value || value->empty(); }

core::Text strip(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f\x1c\x1d\x1e\x1f\x85";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return core::Text(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

void replace_all(core::Text& text, std::string_view key, std::string_view value) {
    const std::string placeholder = "{" + std::string(key) + "}";
    for (std::size_t at = text.find(placeholder); at != core::Text::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

core::Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw pdf::os_error(errno, path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

FormTexts builtin_form_texts() {
    return [](const std::string& scheme, const std::string& lang) -> std::optional<core::Text> {
        std::string_view language = lang;
        for (const auto& alias : mandate_language_aliases())
            if (alias.alias == lang) language = alias.language;
        for (const auto& form : mandate_templates())
            if (form.scheme == scheme && form.language == language) return core::Text(form.text);
        return std::nullopt;
    };
}

Timestamp local_timestamp() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    return {core::DateTime::make(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                 local.tm_min, std::min(local.tm_sec, 59)),
            static_cast<int>(now.tv_usec)};
}

core::Text iso_text(const Timestamp& when) {
    core::Text text = iso_date(when.time.date) + "T" + two(when.time.hour) + ":" + two(when.time.minute) +
                      ":" + two(when.time.second);
    if (when.microsecond != 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, ".%06d", when.microsecond);
        text += buffer;
    }
    return text;
}

MandateManager::MandateManager(std::string_view path, std::shared_ptr<Account> account)
    : store_(path, account->cid().value_or("")), account_(std::move(account)) {
    scl_check_ = iban::kontocheck_version().has_value() && account_->iban().starts_with("DE");
}

void MandateManager::set_scl_check(bool value) {
    if (value && !iban::kontocheck_version()) throw core::RuntimeError("kontocheck library not loaded");
    scl_check_ = value;
}

std::string MandateManager::add_mandate(const Account& debtor, const NewMandate& mandate,
                                        const FormTexts& texts, const TimestampClock& clock) const {
    if (scl_check_ && !empty(debtor.bic()) &&
        !iban::check_bic(*debtor.bic(), {}, mandate.b2b ? iban::Scheme::B2B : iban::Scheme::SDD))
        throw core::ValueError("SDD not supported by BIC \"" + *debtor.bic() + "\"");
    if (mandate.signature && core::char_count(*mandate.signature) < 5)
        throw core::ValueError("invalid signature");

    // Only a generated reference moves the counter; a number once taken is never given again.
    const std::string mref = mandate.mref ? *mandate.mref : store_.next_reference();
    if (encode_sepa(mref) != mref) throw core::ValueError("mref contains invalid characters");
    const std::string pdf_path = store_.pdf_path(mref);
    if (path_exists(pdf_path)) throw core::ValueError("mandate '" + mref + "' already exists");

    const Timestamp now = clock();
    const Account& creditor = *account_;
    Record record = Record::object();
    record["mref"] = mref;
    record["signed"] = mandate.signature ? Record(iso_date(now.time.date)) : Record();
    record["recurrent"] = mandate.recurrent;
    record["b2b"] = mandate.b2b;
    record["cid"] = text_or_null(creditor.cid());
    record["created"] = iso_text(now);
    record["modified"] = iso_text(now);
    record["executed"] = nullptr;
    record["closed"] = false;
    record["creditor"] = account_record(creditor);
    record["debtor"] = account_record(debtor);

    const std::string scheme = mandate.b2b ? "B2B" : "CORE";
    std::optional<core::Text> form;
    if (!empty(mandate.lang)) {
        const std::string lang = core::lower(*mandate.lang);
        form = texts(scheme, lang);
        if (!form) throw core::ValueError("language \"" + lang + "\" not available");
    } else {
        form = texts(scheme, core::lower(core::char_slice(debtor.iban(), 0, 2)));
        if (!form) form = texts(scheme, "en");
        if (!form) throw core::KeyError("en");
    }

    core::Text text = strip(*form);
    const core::Text creditor_name =
        empty(creditor.ultimate_name()) ? creditor.name() : *creditor.ultimate_name() + "\n" + creditor.name();
    char day[16];
    std::snprintf(day, sizeof day, "%02d.%02d.%04d", now.time.date.day, now.time.date.month, now.time.date.year);
    const std::pair<const char*, core::Text> values[] = {
        {"CREDITOR_NAME", creditor_name},
        {"CREDITOR_STREET", or_empty(creditor.street())},
        {"CREDITOR_COUNTRY", or_empty(creditor.country())},
        {"CREDITOR_POSTCODE", or_empty(creditor.postcode())},
        {"CREDITOR_CITY", or_empty(creditor.city())},
        {"CREDITOR_ID", or_empty(creditor.cid())},
        {"MANDATE_REF", mref},
        {"DEBTOR_ULTIMATE_NAME", empty(debtor.ultimate_name()) ? debtor.name() : *debtor.ultimate_name()},
        {"DEBTOR_NAME", debtor.name()},
        {"DEBTOR_STREET", or_empty(debtor.street())},
        {"DEBTOR_COUNTRY", or_empty(debtor.country())},
        {"DEBTOR_POSTCODE", or_empty(debtor.postcode())},
        {"DEBTOR_CITY", or_empty(debtor.city())},
        {"DEBTOR_IBAN", debtor.iban()},
        {"DEBTOR_BIC", empty(debtor.bic()) ? core::Text("n/a") : *debtor.bic()},
        {"SIGNATURE", mandate.signature ? or_empty(debtor.city()) + ", " + day + "   " + *mandate.signature
                                        : core::Text()},
    };
    for (const auto& [key, value] : values) replace_all(text, key, value);

    pdf::FPDF document;
    const auto lines = document.append_text(text, "Helvetica", 12, "", 5);
    document.code39(mref, 20, document.y() + 20, 1.5, 12.0, true);
    document.set_title(lines.empty() ? core::Text() : lines.front());
    document.set_subject(mref);
    document.set_creator("PyZelvora " + std::string(core::version));
    document.set_author(creditor.name());
    document.set_sepa_info(std::move(record));
    const core::Bytes bytes = document.output();

    store_.make_pdf_directory(pdf_path);
    try {
        write_file_atomic(pdf_path, bytes, false);
    } catch (const core::IOError&) {
        // Another process took the same reference meanwhile.
        if (path_exists(pdf_path)) throw core::ValueError("mandate '" + mref + "' already exists");
        throw;
    }
    return mref;
}

std::string MandateManager::stored_pdf(std::string_view mref) const {
    // A reference too long for the store names no mandate.
    const auto path = store_.find_pdf_path(mref);
    if (!path || !is_regular_file(*path))
        throw core::ValueError("mandate '" + std::string(mref) + "' does not exist");
    return *path;
}

std::shared_ptr<Mandate> MandateManager::get_mandate(std::string_view mref) const {
    auto mandate = Mandate::from_pdf(stored_pdf(mref));
    if (!mandate->cid() || mandate->cid() != account_->cid()) throw core::RuntimeError("creditor-id mismatch");
    return mandate;
}

std::shared_ptr<Account> MandateManager::get_account(std::string_view mref) const {
    return get_mandate(mref)->debtor();
}

core::Bytes MandateManager::get_pdf(std::string_view mref, const std::optional<std::string>& save_as) const {
    const std::string path = stored_pdf(mref);
    core::Bytes content = without_data_line(read_file(path));
    if (save_as && !save_as->empty()) {
        // The export over the stored file would erase the mandate's record.
        if (same_file(*save_as, path) || absolute_path(*save_as) == path)
            throw core::ValueError("save_as names the stored PDF of mandate '" + std::string(mref) + "'");
        write_file_atomic(absolute_path(*save_as), content, true);
    }
    return content;
}

void MandateManager::update_mandate(std::string_view mref, const std::optional<core::Text>& executed,
                                    std::optional<bool> closed, const TimestampClock& clock) const {
    const std::string path = stored_pdf(mref);
    remove_stale_temporaries(std::filesystem::path(path).parent_path().string());
    pdf::update_sepa_info(path, [&](Record& record) {
        if (!record.is_object()) throw core::RuntimeError("no valid pdf file");
        if (executed) record["executed"] = *executed;
        if (closed) record["closed"] = *closed;
        record["modified"] = iso_text(clock());
    });
}

void MandateManager::archive_mandates(const std::string& zipfile) const {
    if (path_exists(zipfile)) throw core::ValueError("file '" + zipfile + "' already exists");
    throw core::NotImplementedError("");
}

std::string MandateManager::sign_mandate(std::string_view mref, const core::Date& signed_on,
                                         const SignedDocument& document) const {
    if (mref.empty()) throw core::ValueError("missing mref, could not find barcode");
    const std::string reference = core::upper(mref);
    const auto found = store_.find_pdf_path(reference);
    if (!found || !path_exists(*found)) throw core::ValueError("mandate '" + reference + "' does not exist");
    const std::string& path = *found;
    auto [record, title] = pdf::get_sepa_info_with_title(path);
    const auto signed_entry = record.find("signed");
    if (signed_entry == record.end()) throw core::KeyError("signed");
    if (!signed_entry->is_null() && !(signed_entry->is_string() && signed_entry->get<std::string>().empty()))
        throw core::ValueError("mandate '" + reference + "' already signed");
    record["signed"] = iso_date(signed_on);

    if (const auto* signed_pdf = std::get_if<std::string>(&document)) {
        // The record goes into a copy beside the stored PDF; only a copy that
        // took it replaces the mandate, so the record is never lost.
        write_file_atomic(
            path, read_file(*signed_pdf), true,
            [&record = record](const std::string& copy) { pdf::set_sepa_info(copy, record); });
        return reference;
    }
    const auto& page = std::get<ScannedPage>(document);
    pdf::FPDF scan;
    scan.set_margins(0, 0, 0);
    scan.add_page();
    double w = 210.0, h = 210.0 * static_cast<double>(page.height) / static_cast<double>(page.width);
    if (h > 297) {
        h = 297.0;
        w = 297.0 * static_cast<double>(page.width) / static_cast<double>(page.height);
    }
    scan.image("document.png", 0, 0, w, h, "png", "", page.png);
    scan.set_title(title);
    scan.set_subject(reference);
    scan.set_creator("PyZelvora " + std::string(core::version));
    const auto creditor = record.find("creditor");
    if (creditor == record.end()) throw core::KeyError("creditor");
    const auto name = creditor->find("name");
    if (name == creditor->end()) throw core::KeyError("name");
    scan.set_author(name->is_string() ? name->get<std::string>() : name->dump());
    scan.set_sepa_info(record);
    write_file_atomic(path, scan.output(), true);
    return reference;
}

void require_document(const std::string& path) {
    if (!path_exists(path)) throw core::ValueError("document '" + path + "' does not exist");
}

bool is_pdf_document(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw pdf::os_error(EISDIR, path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw pdf::os_error(errno, path);
    char head[4] = {};
    in.read(head, 4);
    return in.gcount() == 4 && std::string_view(head, 4) == "%PDF";
}

core::Date signing_date(const core::DateValue& given, const core::Date& today) {
    core::Date date = today;
    if (const auto* d = std::get_if<core::Date>(&given)) date = *d;
    if (const auto* t = std::get_if<core::DateTime>(&given)) date = t->date;
    if (date > today) throw core::ValueError("invalid date of signature");
    return date;
}

}  // namespace zelvora::sepa::mandates
