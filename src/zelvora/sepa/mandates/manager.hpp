// The mandate store of one creditor: creation of mandate forms, lookup,
// export, update and signing of the mandates it holds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/mandate.hpp>
#include <zelvora/sepa/mandates/store.hpp>

namespace zelvora::sepa::mandates {

// Local date and time to the microsecond, as the records keep them.
struct Timestamp {
    core::DateTime time;
    int microsecond = 0;
};
using TimestampClock = std::function<Timestamp()>;
Timestamp local_timestamp();
// YYYY-MM-DDTHH:MM:SS, then a point and six digits unless the microseconds are zero.
core::Text iso_text(const Timestamp& when);

// The form text of a scheme ("CORE", "B2B") and language key, when the table
// has one; asked at every creation, so entries an application adds count.
using FormTexts = std::function<std::optional<core::Text>(const std::string& scheme, const std::string& lang)>;

// The built-in texts with their country aliases, as the module starts with them.
FormTexts builtin_form_texts();

struct NewMandate {
    std::optional<core::Text> mref;
    std::optional<core::Text> signature;
    bool recurrent = true;
    bool b2b = false;
    std::optional<core::Text> lang;
};

// A signed document: the path of a signed PDF, or a scanned page that an
// image library made bilevel, upright and PNG-encoded, with its size in pixels.
struct ScannedPage {
    core::Bytes png;
    std::size_t width = 0;
    std::size_t height = 0;
};
using SignedDocument = std::variant<std::string, ScannedPage>;

class MandateManager {
  public:
    // Opens or creates the store at path for the creditor account (kept, not
    // copied). scl_check starts true when the bank-data library is loaded and
    // the creditor's IBAN begins with "DE".
    MandateManager(std::string_view path, std::shared_ptr<Account> account);

    const std::string& path() const noexcept { return store_.path(); }
    const std::shared_ptr<Account>& account() const noexcept { return account_; }
    bool scl_check() const noexcept { return scl_check_; }
    // RuntimeError "kontocheck library not loaded" for true without the library.
    void set_scl_check(bool value);

    // A new mandate form for the debtor; returns its reference.
    std::string add_mandate(const Account& debtor, const NewMandate& mandate, const FormTexts& texts,
                            const TimestampClock& clock = local_timestamp) const;

    // The stored mandate. ValueError "mandate '%s' does not exist";
    // RuntimeError "creditor-id mismatch"; the errors of reading the record.
    std::shared_ptr<Mandate> get_mandate(std::string_view mref) const;
    std::shared_ptr<Account> get_account(std::string_view mref) const;
    // The stored PDF without its data line, written to save_as too when that
    // is not empty (ValueError when it names the stored PDF itself).
    core::Bytes get_pdf(std::string_view mref, const std::optional<std::string>& save_as) const;
    // executed: the ISO text to store, or nothing to keep it; closed likewise.
    void update_mandate(std::string_view mref, const std::optional<core::Text>& executed,
                        std::optional<bool> closed, const TimestampClock& clock = local_timestamp) const;
    // ValueError "file '%s' already exists", else NotImplementedError.
    [[noreturn]] void archive_mandates(const std::string& zipfile) const;

    // Puts the signed document in place of the mandate's PDF, carrying its
    // record over with the signing date set; returns the upper-cased reference.
    std::string sign_mandate(std::string_view mref, const core::Date& signed_on,
                             const SignedDocument& document) const;

  private:
    // The PDF of a stored mandate: ValueError "mandate '%s' does not exist"
    // unless a regular file is there.
    std::string stored_pdf(std::string_view mref) const;

    Store store_;
    std::shared_ptr<Account> account_;
    bool scl_check_ = false;
};

// ValueError "document '%s' does not exist" when nothing is at path.
void require_document(const std::string& path);

// Whether a document's first four bytes are "%PDF" (IOError when unreadable).
bool is_pdf_document(const std::string& path);

// The signing date: today for none, a date-time cut to its date; ValueError
// "invalid date of signature" after today.
core::Date signing_date(const core::DateValue& given, const core::Date& today);

}  // namespace zelvora::sepa::mandates
