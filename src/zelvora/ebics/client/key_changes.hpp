// The orders that send the subscriber's keys after the initialisation: H3K
// (the certificates), PUB (a new signature key), HCA (new authentication and
// encryption keys) and HCS (all three).
#pragma once

#include <optional>
#include <string_view>

#include <zelvora/core/types.hpp>
#include <zelvora/ebics/client/settings.hpp>

namespace zelvora::ebics::client {

// NotImplementedError "H3K is not available before version H004" under H003;
// RuntimeError "no certificate available for key '...'" for a key without one.
std::optional<core::Text> H3K(EbicsClient& client);

// The new key set is kept in the ring under pending_keys_name while the bank
// decides; once the bank accepted it the old set is kept under a backup name
// and the new one becomes the user's. A refused change leaves the user's keys
// as they were.
std::optional<core::Text> PUB(EbicsClient& client, int bitlength = 2048,
                              std::optional<std::string_view> keyversion = std::nullopt);
std::optional<core::Text> HCA(EbicsClient& client, int bitlength = 2048);
std::optional<core::Text> HCS(EbicsClient& client, int bitlength = 2048);

inline constexpr std::string_view pending_keys_name = "#USER~pending";

}  // namespace zelvora::ebics::client
