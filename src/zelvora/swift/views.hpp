// The MT940 reader for callers that make their own records (the host binding
// among them): the values of each statement as views into the input or into
// the reader's buffers, handed over when the statement ends and valid until
// the handler returns. parse_mt940 makes its records from these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <zelvora/core/time.hpp>

namespace zelvora::swift {

// An amount: its text in the statement and a text that the host's decimal
// reads as its value, exactly ("-1234.56" for a debit of 1234,56).
struct AmountView {
    std::string_view text;
    bool debit = false;
    std::string_view decimal;
};

struct BalanceView {
    AmountView amount;
    std::string_view currency;
    core::Date date;
};

struct SumView {
    std::string_view count;  // decimal digits
    std::string_view currency;
    AmountView amount;
};

struct ForeignAmountView {
    std::string_view currency;
    AmountView amount;
};

// The SEPA sub-fields, by their index in sepa_field_names.
inline constexpr std::array<std::string_view, 21> sepa_field_names{
    "EREF", "KREF", "MREF", "CRED", "DEBT", "COAM", "OAMT", "SVWZ", "ABWA", "ABWE", "IBAN",
    "BIC",  "PURP", "MDAT", "SQTP", "ORCR", "ORMR", "DDAT", "BREF", "RREF", "_RTCD",
};

struct SepaFieldView {
    std::uint8_t key;  // index in sepa_field_names
    std::string_view value;
};

// A numbered sub-field: its key of one or two digits and its value.
struct NumberedFieldView {
    std::string_view key;
    std::string_view value;
};

// A statement line (field 61) with its booking details (field 86); as the
// record, the fields in the order they were first stored.
struct LineView {
    std::optional<std::string_view> description;
    core::Date valuta;
    std::optional<core::Date> date;
    AmountView amount;
    bool reversal = false;
    std::string_view booking_key;
    std::optional<std::string_view> booking_text;
    std::string_view reference;
    std::string_view bank_reference;
    std::optional<std::string_view> gvcode;
    std::optional<std::string_view> primanota;
    std::optional<std::string_view> bankcode;
    std::optional<std::string_view> account;
    std::optional<std::string_view> iban;
    std::optional<ForeignAmountView> amount_original;
    std::optional<ForeignAmountView> charges;
    // The text key as written, and its value where it fits 64 bits.
    std::optional<std::string_view> textkey;
    std::optional<std::int64_t> textkey_value;
    std::span<const std::string_view> name;
    std::span<const std::string_view> purpose;
    std::span<const NumberedFieldView> numbered;
    std::span<const SepaFieldView> sepa;
};

struct StatementView {
    std::string_view order_reference;
    std::optional<std::string_view> reference;
    std::optional<std::string_view> bankcode;
    std::optional<std::string_view> account;
    std::optional<std::string_view> number;
    std::optional<BalanceView> balance_open;
    std::optional<BalanceView> balance_close;
    std::optional<BalanceView> balance_booked;
    std::optional<BalanceView> balance_noted;
    std::optional<SumView> sum_credits;
    std::optional<SumView> sum_debits;
    std::span<const LineView> transactions;
};

class StatementHandler {
  public:
    virtual ~StatementHandler() = default;
    // One finished statement, its booking details taken apart.
    virtual void statement(const StatementView& statement) = 0;
};

// Reads as parse_mt940 does, with the same errors at the same points, and
// hands every statement to the handler as it ends.
void read_mt940(std::string_view data, bool is_bytes, StatementHandler& handler);

}  // namespace zelvora::swift
