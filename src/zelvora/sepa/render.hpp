// The pain.001 and pain.008 messages of the payment documents: one payment
// information block per batch, one transaction element per payment, the
// group header with the totals first, indented by two blanks per level.
//
// What the documents and the accounts hold is written as it is at the time
// of rendering. Rendering refuses, with a ValueError, a mandatory value that
// is missing ("missing creditor-id for account") and text with a control
// character, which no bank could read.
#pragma once

#include <zelvora/core/types.hpp>
#include <zelvora/sepa/document.hpp>

namespace zelvora::sepa {

// RuntimeError "document contains no transactions" for a document without
// batches. The initiating party is identified by the local creditor
// identifier as initiating_party_id says: 'P' private, else organisation.
core::Bytes render_credit_transfer(const CreditTransfer& document,
                                   std::optional<char> initiating_party_id);
core::Bytes render_direct_debit(const DirectDebit& document,
                                std::optional<char> initiating_party_id);

}  // namespace zelvora::sepa
