// The records of a parsed MT940 or MT942 statement. Every field that no line
// set stays empty (none in the host).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <zelvora/core/bigint.hpp>
#include <zelvora/core/decimal.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/core/types.hpp>

namespace zelvora::swift {

using core::Text;
using Decimal = core::Decimal;

// A balance field (60F/M, 62F/M, 64, 65).
struct MT940Balance {
    Decimal amount;
    Text currency;
    core::Date date;
};

// The turnover of an interim report (90C, 90D).
struct MT940Sum {
    core::BigInt count;
    Text currency;
    Decimal amount;
};

// An amount of a supplementary line (OCMT, CHGS).
struct MT940Amount {
    Text currency;
    Decimal amount;
};

// Sub-fields in the order they were first stored; a later store replaces the
// value in place.
using Fields = std::vector<std::pair<Text, Text>>;

// One statement line (field 61) with its booking details (field 86).
struct MT940Transaction {
    std::optional<Text> description;
    core::Date valuta;
    std::optional<core::Date> date;
    Decimal amount;
    bool reversal = false;
    Text booking_key;
    std::optional<Text> booking_text;
    Text reference;
    Text bank_reference;
    std::optional<Text> gvcode;
    std::optional<Text> primanota;
    std::optional<Text> bankcode;
    std::optional<Text> account;
    std::optional<Text> iban;
    std::optional<MT940Amount> amount_original;
    std::optional<MT940Amount> charges;
    std::optional<core::BigInt> textkey;
    std::vector<Text> name;
    std::vector<Text> purpose;
    // Further numbered sub-fields of field 86, under their number.
    Fields numbered;
    // The SEPA sub-fields of the purpose lines ("EREF", ...) and "_RTCD".
    Fields sepa;
};

// One statement (from field 20 to its end).
struct MT940Statement {
    Text order_reference;
    std::optional<Text> reference;
    std::optional<Text> bankcode;
    std::optional<Text> account;
    std::optional<Text> number;
    std::optional<MT940Balance> balance_open;
    std::optional<MT940Balance> balance_close;
    std::optional<MT940Balance> balance_booked;
    std::optional<MT940Balance> balance_noted;
    std::optional<MT940Sum> sum_credits;
    std::optional<MT940Sum> sum_debits;
    std::vector<MT940Transaction> transactions;
};

}  // namespace zelvora::swift
