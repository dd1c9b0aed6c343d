// The optional German bank-data library: bank-code table, account checks,
// IBAN creation, BIC and bank-name lookup and the SEPA clearing directory.
// The host binding implements it over the library when one is installed; the
// module's functions refuse what needs it while none is.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <zelvora/core/error.hpp>
#include <zelvora/core/types.hpp>

namespace zelvora::iban {

// The library's own error kind (for example: it knows no BIC for an IBAN).
class BankDataError : public core::Error {
  public:
    using core::Error::Error;
};

// The payment schemes of the SEPA clearing directory.
enum class Scheme { SCT, SDD, COR1, B2B };

// A BIC's entry in the clearing directory: reachability per scheme.
struct Routing {
    bool sct = false, sdd = false, cor1 = false, b2b = false;

    bool reachable(Scheme scheme) const;
};

// An IBAN created from a German bank code and account number, with its BIC.
struct CreatedIban {
    core::Text iban;
    core::Text bic;
};

class BankData {
  public:
    virtual ~BankData() = default;

    // The library's version text.
    virtual core::Text version() = 0;
    // Loads the bank-code table; the module asks for table set 2.
    virtual void load_table(int set) = 0;
    // False when the loaded table is out of date.
    virtual bool table_is_valid() = 0;
    // Verdict on an upper-case IBAN that matched its country's format; for
    // German IBANs it also checks the bank code and the account's check digit.
    virtual bool check_iban(std::string_view iban) = 0;
    // The 11-character BIC of an upper-case German IBAN; the library's own
    // error (BankDataError here) when it knows none.
    virtual core::Text get_bic(std::string_view iban) = 0;
    // The same, none where get_bic raises the library's own error; its other
    // errors propagate. A host library overrides it to match its own error
    // kind and lets get_bic raise that error unchanged.
    virtual std::optional<core::Text> known_bic(std::string_view iban) {
        try {
            return get_bic(iban);
        } catch (const BankDataError&) {
            return std::nullopt;
        }
    }
    // The IBAN and BIC of a bank code and account number, as the caller gave them.
    virtual CreatedIban create_iban(std::string_view bankcode, std::string_view account) = 0;
    // The clearing-directory entry of a BIC; none when the directory does
    // not list it.
    virtual std::optional<Routing> scl_get_routing(std::string_view bic) = 0;
    // The bank name of a BIC (at most 11 characters) from the clearing directory.
    virtual core::Text scl_get_bankname(std::string_view bic) = 0;
    // The name of the bank with an eight-digit German bank code.
    virtual core::Text get_name(std::string_view bankcode) = 0;
};

// Makes library the module's bank-data library: logs its version at INFO,
// loads its table set 2 and warns when the table is out of date. Null means
// no library: "kontocheck not available" at INFO. An error of the library
// propagates and leaves no library installed.
void load_bank_data(std::shared_ptr<BankData> library);

// The module's library, or null.
BankData* bank_data() noexcept;

// The library's version text, or none without a library.
const std::optional<core::Text>& kontocheck_version() noexcept;

}  // namespace zelvora::iban
