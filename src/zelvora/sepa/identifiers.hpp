// Name-based identifiers and the checks of creditor identifiers and
// references by their ISO 7064 MOD 97-10 check digits.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <zelvora/core/types.hpp>

namespace zelvora::sepa {

// The 16 bytes of a UUID.
using Uuid = std::array<std::uint8_t, 16>;

// The version 5 UUID of the texts joined, without any white space and
// upper-cased (as UTF-8), in namespace: 32 upper-case hex digits. Texts that
// differ only in white space, case or their split give the same identifier.
core::Text uid(const Uuid& ns, std::span<const std::string_view> texts);
core::Text uid(const Uuid& ns, std::initializer_list<std::string_view> texts);

// A SEPA creditor identifier (8 to 35 characters, any case): the national
// identifier from position 8 on, then country and check digits, must leave
// the remainder 1; the business code (positions 5 to 7) takes no part. A
// non-empty country must begin the upper-cased identifier as given (case
// counts). ValueError of mod97_check_digit when nothing readable remains.
bool check_creditor_id(std::string_view cid, std::optional<std::string_view> country = {});

// A structured reference (at least 5 characters) by its check digits, the
// first four characters moved to the end. ValueError as check_creditor_id.
bool check_structured_reference(std::string_view sref);

// An RF creditor reference (ISO 11649): "RF", at most 25 characters and the
// check digits of check_structured_reference.
bool check_creditor_reference(std::string_view cref);

}  // namespace zelvora::sepa
