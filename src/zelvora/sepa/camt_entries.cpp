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

CamtDocument::Entries::Entries(std::shared_ptr<const CamtDocument> document, CamtTransaction caller)
    : document_(std::move(document)), caller_(std::move(caller)) {
    sheet_ = document_->sheets_.begin();
    if (sheet_ != ObjectifiedView::iterator()) entry_ = (*sheet_).child("Ntry").begin();
}

std::optional<CamtTransaction> CamtDocument::Entries::next() {
    const ObjectifiedView::iterator end;
    while (sheet_ != end) {
        if (entry_ != end) {
            ObjectifiedView entry = *entry_;
            ++entry_;
            return transaction(entry);
        }
        if (++sheet_ != end) entry_ = (*sheet_).child("Ntry").begin();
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
    if (std::holds_alternative<std::monostate>(t.classification))
        t.classification = other.classification;
    fill(t.return_info, other.return_info);
    fill(t.camt_reference, other.camt_reference);
    fill(t.id, other.id);
    fill(t.local_ultimate_name, other.local_ultimate_name);
    t.iter_batch = other.iter_batch;
}

}  // namespace

CamtTransaction CamtDocument::Entries::transaction(ObjectifiedView entry) const {
    const CamtDocument& doc = *document_;
    // The children read, each found in one pass over the entry.
    static constexpr std::array<std::string_view, 11> elements{
        "CdtDbtInd", "AcctSvcrRef", "Amt",      "AddtlNtryInf", "RvslInd",    "BookgDt",
        "ValDt",     "Sts",         "NtryDtls", "BkTxCd",       "AddtlInfInd"};
    auto [direction, bank_reference, amount, info, reversal, booked, value_date, status,
          entry_details, code, reference_info] = entry.children(elements);
    auto indicator = direction.text();
    int sign;
    if (indicator == "DBIT")
        sign = -1;
    else if (indicator == "CRDT")
        sign = 1;
    else
        throw core::RuntimeError("Invalid indicator \"" + indicator.value_or("None") + "\"");

    // The caller's value stays where the entry gives none.
    auto own = [](std::optional<Text>& field, std::optional<Text> value) {
        if (value && !value->empty()) field = std::move(value);
    };
    CamtTransaction base = caller_;
    own(base.bank_reference, bank_reference.text());
    base.amount = signed_amount(amount_of(amount), sign);
    own(base.info, info.text());
    base.reversal = reversal ? std::optional<bool>(reversal.text() == "true") : std::nullopt;
    base.date = date_of(text(booked, {"Dt"}));
    base.valuta = date_of(text(value_date, {"Dt"}));
    base.status = status.text();
    auto [batch, details] =
        entry_details.children(std::array<std::string_view, 2>{"Btch", "TxDtls"});
    own(base.kref, text(batch, {"PmtInfId"}));
    auto msgid = non_empty(text(batch, {"MsgId"}));
    if (msgid && msgid != doc.message_id_) base.msgid = msgid;
    base.classification = CamtClassification();
    if (auto own_code = text(code, {"Prtry", "Cd"})) base.classification = std::move(*own_code);

    std::size_t count = details.size();
    // The entry's base record is needed once more only to complete the
    // transaction from a merged camt.054 document.
    std::optional<CamtTransaction> kept;
    CamtTransaction t;
    if (non_empty(text(details, {"AmtDtls", "TxAmt", "Amt"}))) {
        // A batch booking whose details carry their own amounts.
        if (!non_empty(base.msgid)) base.msgid = text(details, {"Refs", "MsgId"});
        if (!non_empty(base.kref)) base.kref = text(details, {"Refs", "PmtInfId"});
        if (!doc.c54_.empty()) kept = base;
        t = base;
        t.batch = true;
        t.iter_batch =
            std::make_shared<const CamtBatch>(details.element(), std::move(base), sign, count);
    } else if (count == 1) {
        // One detail without an amount completes the entry itself.
        if (!doc.c54_.empty()) kept = base;
        base.batch = static_cast<bool>(batch);
        t = read_details(details, std::move(base), sign);
    } else {
        throw core::RuntimeError("expected AmtDtls node");
    }

    if (!doc.type_.starts_with("camt.054")) {
        ObjectifiedView reference = reference_info ? reference_info : batch;
        auto reference_id = non_empty(text(reference, {"MsgId"}));
        if (reference_id) {
            t.batch = true;
            t.camt_reference = std::make_pair(text(reference, {"MsgNmId"}), reference_id);
            auto found = doc.c54_.find(reference_id);
            if (found != doc.c54_.end()) complete(t, found->second, *kept);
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

std::shared_ptr<Transaction> to_transaction(CamtTransaction t) {
    auto out = std::make_shared<Transaction>(std::move(*t.amount));
    out->id = std::move(t.id);
    out->iban = std::move(t.iban);
    out->bic = std::move(t.bic);
    out->name = std::move(t.name);
    out->country = std::move(t.country);
    out->ultimate_name = std::move(t.ultimate_name);
    out->purpose = std::move(t.purpose);
    out->date = t.date;
    out->msgid = std::move(t.msgid);
    out->kref = std::move(t.kref);
    out->eref = std::move(t.eref);
    out->mref = std::move(t.mref);
    out->purpose_code = std::move(t.purpose_code);
    out->status = std::move(t.status);
    out->local_ultimate_name = std::move(t.local_ultimate_name);
    Booking& b = out->booking();
    b.bank_reference = std::move(t.bank_reference);
    b.address.reserve(t.address.size());
    for (auto& line : t.address) b.address.push_back(line ? std::move(*line) : Text());
    b.originator_id = std::move(t.originator_id);
    b.valuta = t.valuta;
    b.cheque = std::move(t.cheque);
    b.reversal = t.reversal;
    b.info = std::move(t.info);
    b.classification = std::move(t.classification);
    b.return_info = std::move(t.return_info);
    if (t.camt_reference)
        b.camt_reference = std::make_pair(std::move(t.camt_reference->first),
                                          std::move(t.camt_reference->second).value_or(Text()));
    b.batch = t.batch;
    if (auto batch = std::move(t.iter_batch)) {
        auto records = std::make_shared<BatchRecords>();
        records->count = batch->count();
        records->make = [batch] {
            std::vector<std::shared_ptr<Transaction>> list;
            auto pass = batch->pass();
            while (auto detail = pass.next()) list.push_back(to_transaction(std::move(*detail)));
            return list;
        };
        b.iter_batch = std::move(records);
    }
    return out;
}

}  // namespace zelvora::sepa
