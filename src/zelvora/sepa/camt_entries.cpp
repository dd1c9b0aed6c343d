#include <zelvora/core/error.hpp>
#include <zelvora/sepa/camt.hpp>
#include <zelvora/sepa/camt_read.hpp>

namespace zelvora::sepa {

using namespace camt;

std::size_t CamtTransaction::size() const { return iter_batch ? iter_batch->count() : 0; }

CamtDocument::Entries CamtDocument::entries(std::shared_ptr<const CamtDocument> document,
                                            CamtTransaction caller) {
    return Entries(std::move(document), std::move(caller));
}

CamtDocument::Entries::Entries(std::shared_ptr<const CamtDocument> document,
                               CamtTransaction caller)
    : document_(std::move(document)), caller_(std::move(caller)) {
    sheet_ = document_->sheets_->begin();
    sheets_end_ = document_->sheets_->end();
    if (sheet_ != sheets_end_) entry_ = (*sheet_).child("Ntry").begin();
}

std::optional<CamtTransaction> CamtDocument::Entries::next() {
    while (sheet_ != sheets_end_) {
        if (entry_ != entries_end_) {
            ObjectifiedElement entry = *entry_;
            ++entry_;
            return transaction(entry);
        }
        if (++sheet_ != sheets_end_) entry_ = (*sheet_).child("Ntry").begin();
    }
    return std::nullopt;
}

namespace {

// Every field without a value takes the other's; the batch is always the other's.
void take_absent(CamtTransaction& t, const CamtTransaction& other) {
    auto fill = [](auto& mine, const auto& theirs) {
        if (!mine) mine = theirs;
    };
    fill(t.bank_reference, other.bank_reference);
    fill(t.iban, other.iban);
    fill(t.bic, other.bic);
    fill(t.name, other.name);
    fill(t.country, other.country);
    fill(t.ultimate_name, other.ultimate_name);
    fill(t.originator_id, other.originator_id);
    fill(t.amount, other.amount);
    fill(t.date, other.date);
    fill(t.valuta, other.valuta);
    fill(t.msgid, other.msgid);
    fill(t.kref, other.kref);
    fill(t.eref, other.eref);
    fill(t.mref, other.mref);
    fill(t.purpose_code, other.purpose_code);
    fill(t.cheque, other.cheque);
    fill(t.status, other.status);
    fill(t.reversal, other.reversal);
    fill(t.info, other.info);
    if (std::holds_alternative<std::monostate>(t.classification)) t.classification = other.classification;
    fill(t.return_info, other.return_info);
    fill(t.camt_reference, other.camt_reference);
    fill(t.id, other.id);
    fill(t.local_ultimate_name, other.local_ultimate_name);
    t.iter_batch = other.iter_batch;
}

}  // namespace

CamtTransaction CamtDocument::Entries::transaction(const ObjectifiedElement& entry) const {
    const CamtDocument& doc = *document_;
    auto indicator = text(entry, {"CdtDbtInd"});
    int sign;
    if (indicator == "DBIT")
        sign = -1;
    else if (indicator == "CRDT")
        sign = 1;
    else
        throw core::RuntimeError("Invalid indicator \"" + indicator.value_or("None") + "\"");

    CamtTransaction base = caller_;
    base.bank_reference = either(text(entry, {"AcctSvcrRef"}), base.bank_reference);
    base.amount = signed_amount(amount_of(entry.child("Amt")), sign);
    base.info = either(text(entry, {"AddtlNtryInf"}), base.info);
    ObjectifiedElement reversal = entry.child("RvslInd");
    base.reversal = reversal ? std::optional<bool>(reversal.text() == "true") : std::nullopt;
    base.date = date_of(text(entry, {"BookgDt", "Dt"}));
    base.valuta = date_of(text(entry, {"ValDt", "Dt"}));
    base.status = text(entry, {"Sts"});
    ObjectifiedElement entry_details = entry.child("NtryDtls");
    ObjectifiedElement batch = entry_details.child("Btch");
    base.kref = either(text(batch, {"PmtInfId"}), base.kref);
    auto msgid = non_empty(text(batch, {"MsgId"}));
    if (msgid && msgid != doc.message_id_) base.msgid = msgid;
    base.classification = CamtClassification();
    if (auto code = text(entry, {"BkTxCd", "Prtry", "Cd"})) base.classification = *code;

    ObjectifiedElement details = entry_details.child("TxDtls");
    std::size_t count = details.size();
    CamtTransaction t;
    if (non_empty(text(details, {"AmtDtls", "TxAmt", "Amt"}))) {
        // A batch booking whose details carry their own amounts.
        if (!non_empty(base.msgid)) base.msgid = text(details, {"Refs", "MsgId"});
        if (!non_empty(base.kref)) base.kref = text(details, {"Refs", "PmtInfId"});
        t = base;
        t.batch = true;
        t.iter_batch = std::make_shared<const CamtBatch>(details, base, sign, count);
    } else if (count == 1) {
        // One detail without an amount completes the entry itself.
        CamtTransaction with_batch = base;
        with_batch.batch = static_cast<bool>(batch);
        t = *CamtDetails(details, std::move(with_batch), sign).next();
    } else {
        throw core::RuntimeError("expected AmtDtls node");
    }

    if (!doc.type_.starts_with("camt.054")) {
        ObjectifiedElement info = entry.child("AddtlInfInd");
        ObjectifiedElement reference = info ? info : batch;
        auto reference_id = non_empty(text(reference, {"MsgId"}));
        if (reference_id) {
            t.batch = true;
            t.camt_reference = std::make_pair(text(reference, {"MsgNmId"}), reference_id);
            auto found = doc.c54_.find(reference_id);
            if (found != doc.c54_.end()) complete(t, found->second, base);
        }
    }
    return t;
}

void CamtDocument::Entries::complete(CamtTransaction& t,
                                     const std::shared_ptr<const CamtDocument>& notification,
                                     const CamtTransaction& base) const {
    // The merged document is iterated with this entry's record as the caller's.
    Entries pass(notification, base);
    while (auto other = pass.next()) {
        if (other->size() == 0) throw core::RuntimeError("empty CAMT54 batch");
        if (other->camt_reference) {
            if (other->camt_reference->second != document_->message_id_) continue;
        } else if (notification->size() > 1) {
            throw core::RuntimeError("missing CAMT reference");
        }
        take_absent(t, *other);
        return;
    }
    throw core::RuntimeError("CAMT reference not found");
}

std::shared_ptr<Transaction> to_transaction(const CamtTransaction& t) {
    auto out = std::make_shared<Transaction>(*t.amount);
    out->id = t.id;
    out->iban = t.iban;
    out->bic = t.bic;
    out->name = t.name;
    out->country = t.country;
    out->ultimate_name = t.ultimate_name;
    out->purpose = t.purpose;
    out->date = t.date;
    out->msgid = t.msgid;
    out->kref = t.kref;
    out->eref = t.eref;
    out->mref = t.mref;
    out->purpose_code = t.purpose_code;
    out->status = t.status;
    out->local_ultimate_name = t.local_ultimate_name;
    Booking& b = out->booking();
    b.bank_reference = t.bank_reference;
    for (const auto& line : t.address) b.address.push_back(line.value_or(Text()));
    b.originator_id = t.originator_id;
    b.valuta = t.valuta;
    b.cheque = t.cheque;
    b.reversal = t.reversal;
    b.info = t.info;
    b.classification = t.classification;
    b.return_info = t.return_info;
    if (t.camt_reference)
        b.camt_reference = std::make_pair(t.camt_reference->first, t.camt_reference->second.value_or(Text()));
    b.batch = t.batch;
    if (auto batch = t.iter_batch) {
        auto records = std::make_shared<BatchRecords>();
        records->count = batch->count();
        records->make = [batch] {
            std::vector<std::shared_ptr<Transaction>> list;
            auto pass = batch->pass();
            while (auto detail = pass.next()) list.push_back(to_transaction(*detail));
            return list;
        };
        b.iter_batch = std::move(records);
    }
    return out;
}

}  // namespace zelvora::sepa
