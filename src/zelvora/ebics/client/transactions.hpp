// The EBICS client's transactions: uploads and downloads with their
// segments and receipts, and the key-management orders.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/core/types.hpp>
#include <zelvora/ebics/client/settings.hpp>
#include <zelvora/xml/builder.hpp>

namespace zelvora::ebics::client {

// Characters of packed order data per transfer segment.
inline constexpr std::size_t segment_size = 1048576;

// Uploads order data under an order type; params are the children of the
// order-parameters element. Returns the order id (under H004 the bank's,
// under H003 the one the client made). ValueError "document already
// uploaded" for order data among the last 100 uploads to this bank and
// partner that the bank accepted.
std::optional<core::Text> upload(EbicsClient& client, std::string_view order_type,
                                 std::string_view data, const xml::Node& params = {});

// A signature-only upload (HVE, HVS): the user's signature over the digest
// of an order waiting for signatures, no order data.
std::optional<core::Text> upload_signature(EbicsClient& client, std::string_view order_type,
                                           std::string_view digest, const xml::Node& params);

// Downloads the order data of an order type; the transaction stays pending
// until confirm_download. None when the bank has no data and the client
// suppresses that error.
std::optional<core::Bytes> download(EbicsClient& client, std::string_view order_type,
                                    const xml::Node& params = {});

// Sends the receipt of one pending download, or of all when trans_id is
// none (ValueError "trans_id does not exist" for an unknown one).
void confirm_download(EbicsClient& client, std::optional<std::string_view> trans_id = std::nullopt,
                      bool success = true);
// Leaving a with block: every pending download confirmed, a failed receipt
// logged ("failed to confirm download (%s)") and the others still sent.
void confirm_all_logged(EbicsClient& client, bool success);

// HEV: the protocol versions the bank supports, (protocol, version) pairs.
std::vector<std::pair<core::Text, core::Text>> HEV(EbicsClient& client);
// INI and HIA: the order id (none under H004).
std::optional<core::Text> INI(EbicsClient& client);
std::optional<core::Text> HIA(EbicsClient& client);
// HPB: the bank's X002 and E002 keys stored for activation as "~" + host id;
// the text forms of both keys joined by a line feed.
core::Text HPB(EbicsClient& client);

// Forgets the recent uploads (for tests).
void clear_recent_uploads();

}  // namespace zelvora::ebics::client
