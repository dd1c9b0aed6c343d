// A SEPA direct-debit mandate, read from the data line of a mandate PDF or
// from a record of the same shape.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>
#include <zelvora/pdf/sepa_info.hpp>
#include <zelvora/sepa/account.hpp>
#include <zelvora/sepa/calendar.hpp>

namespace zelvora::sepa {

// A flag as the record holds it: a boolean, null, or any other value that
// counts by its truth.
using Flag = nlohmann::ordered_json;

// The host's truth of a record value: null, false, zero, empty text, list
// or object are false.
bool truth(const Flag& value) noexcept;

// A mandate and its debtor and creditor accounts. A stored mandate and its
// debtor account keep each other alive: whichever of the two a caller
// holds, the other stays reachable.
// The longest mandate reference the schemas take.
inline constexpr std::size_t max_mref = 35;

class Mandate {
  public:
    // The mandate of a record: "mref" and "signed" required (KeyError),
    // "recurrent", "b2b", "cid", "created", "modified", "executed", "closed",
    // "debtor" and "creditor" optional; dates through parse_iso8601. A true
    // debtor or creditor record needs "iban", "bic", "name", "country",
    // "city", "postcode", "street" and "ultimate_name" (KeyError) and is
    // checked as Account checks it.
    static std::shared_ptr<Mandate> from_record(const pdf::SepaInfo& record);

    // The mandate in the data line of the PDF at path, made absolute.
    // ValueError "path does not exist" unless it names a regular file; the
    // errors of get_sepa_info; RuntimeError "PDF is not a SEPA mandate"
    // without a data line.
    static std::shared_ptr<Mandate> from_pdf(const std::string& path);

    Mandate(const Mandate&) = delete;
    Mandate& operator=(const Mandate&) = delete;

    const core::Text& mref() const noexcept { return mref_; }
    const core::DateValue& signed_on() const noexcept { return signed_; }
    const Flag& recurrent() const noexcept { return recurrent_; }
    // Changes the flag in memory only.
    void set_recurrent(bool recurrent) { recurrent_ = recurrent; }
    const Flag& b2b() const noexcept { return b2b_; }
    const std::optional<core::Text>& cid() const noexcept { return cid_; }
    const core::DateValue& created() const noexcept { return created_; }
    const core::DateValue& modified() const noexcept { return modified_; }
    const core::DateValue& executed() const noexcept { return executed_; }
    const Flag& closed() const noexcept { return closed_; }
    std::shared_ptr<Account> debtor() const;
    std::shared_ptr<Account> creditor() const;
    const std::optional<std::string>& pdf_path() const noexcept { return pdf_path_; }

    // Always true for a mandate not read from a PDF. Otherwise false when
    // unsigned, closed, a one-off mandate already executed, or when the last
    // execution (else the signature) lies more than 1080 days before today.
    bool is_valid(const Clock& clock = local_now) const;

    // Every rendering names the mandate by its reference and date of
    // signature: ValueError when one is missing.
    void require_reference_and_signature() const;

  private:
    struct Parts;
    Mandate() = default;
    static std::shared_ptr<Mandate> make(const pdf::SepaInfo& record,
                                         std::optional<std::string> pdf_path);

    core::Text mref_;
    core::DateValue signed_;
    Flag recurrent_;
    Flag b2b_;
    std::optional<core::Text> cid_;
    core::DateValue created_;
    core::DateValue modified_;
    core::DateValue executed_;
    Flag closed_;
    std::optional<std::string> pdf_path_;
    std::weak_ptr<Parts> parts_;
};

}  // namespace zelvora::sepa
