#include <charconv>
#include <cmath>
#include <cstdio>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/sepa/mandate.hpp>
#include <zelvora/sepa/render.hpp>
#include <zelvora/sepa/text.hpp>
#include <zelvora/xml/writer.hpp>

namespace zelvora::sepa {

namespace {

using core::Text;

bool is_set(const std::optional<Text>& value) { return value && !value->empty(); }

// Identifiers and codes that the schemas know only in upper case; the text
// itself when it is (as IBANs and BICs mostly are), else its upper case in
// buffer.
std::string_view upper(std::string_view text, Text& buffer) {
    checked_text(text);
    bool plain = true;
    for (char c : text)
        plain = plain && !(c >= 'a' && c <= 'z') && static_cast<unsigned char>(c) < 0x80;
    if (plain) return text;
    buffer = core::upper(text);
    return buffer;
}

// "%.2f" of the value's double, or of its magnitude: the correctly rounded
// decimal form of the stored value, never rounded again at the current
// decimal places as a new Amount would be.
Text amount_text(const Amount& amount, bool magnitude) {
    char buffer[400];
    const double value = amount.value().to_double();
    auto result = std::to_chars(buffer, buffer + sizeof buffer,
                                magnitude ? std::fabs(value) : value, std::chars_format::fixed, 2);
    return Text(buffer, result.ptr);
}

Text date_text(const core::Date& d) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buffer;
}

std::string_view strip(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || (text.front() >= 0x09 && text.front() <= 0x0D)))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || (text.back() >= 0x09 && text.back() <= 0x0D)))
        text.remove_suffix(1);
    return text;
}

class PainWriter {
  public:
    PainWriter(const Document& document, std::optional<char> initiating_party_id)
        : doc_(document),
          initiating_party_id_(initiating_party_id),
          w_("Document", document.xml_namespace()) {}

    xml::Writer& w() { return w_; }

    void leaf(std::string_view tag, std::string_view text) { w_.leaf(tag, checked_text(text)); }

    void group_header(std::size_t total_number, std::string_view total_amount) {
        const Account& local = *doc_.account();
        w_.open("GrpHdr");
        leaf("MsgId", doc_.message_id());
        w_.leaf("CreDtTm", core::iso_timestamp(doc_.environment().now()));
        w_.leaf("NbOfTxs", std::to_string(total_number));
        w_.leaf("CtrlSum", total_amount);
        w_.open("InitgPty");
        leaf("Nm", local.name());
        if (auto kind = initiating_party_id_) {
            w_.open("Id");
            w_.open(*kind == 'P' ? "PrvtId" : "OrgId");
            w_.open("Othr");
            leaf("Id", creditor_id());
            w_.close();
            w_.close();
            w_.close();
        }
        w_.close();
        w_.close();
    }

    const Text& creditor_id() const {
        const auto& cid = doc_.account()->cid();
        if (!is_set(cid)) throw core::ValueError("missing creditor-id for account");
        return *cid;
    }

    void party(std::string_view tag, const Account& account) {
        w_.open(tag);
        leaf("Nm", account.name());
        if (is_set(account.country())) {
            w_.open("PstlAdr");
            w_.leaf("Ctry", upper(*account.country(), buffer_));
            if (is_set(account.street()))
                leaf("AdrLine", core::char_slice(*account.street(), 0, 70));
            if (is_set(account.postcode()) || is_set(account.city())) {
                Text line = account.postcode().value_or("") + " " + account.city().value_or("");
                leaf("AdrLine", core::char_slice(strip(line), 0, 70));
            }
            w_.close();
        }
        w_.close();
    }

    void agent(std::string_view tag, const Account& account) {
        w_.open(tag);
        w_.open("FinInstnId");
        if (is_set(account.bic())) {
            w_.leaf("BIC", upper(*account.bic(), buffer_));
        } else {
            w_.open("Othr");
            w_.leaf("Id", "NOTPROVIDED");
            w_.close();
        }
        w_.close();
        w_.close();
    }

    void account_id(std::string_view tag, const Account& account) {
        w_.open(tag);
        w_.open("Id");
        w_.leaf("IBAN", upper(account.iban(), buffer_));
        w_.close();
        w_.close();
    }

    void payment_id(const Transaction& t) {
        w_.open("PmtId");
        leaf("InstrId", t.id.value_or(""));
        leaf("EndToEndId", is_set(t.eref) ? std::string_view(*t.eref) : "NOTPROVIDED");
        w_.close();
    }

    void name_block(std::string_view tag, const std::optional<Text>& name) {
        if (!is_set(name)) return;
        w_.open(tag);
        leaf("Nm", *name);
        w_.close();
    }

    void code_block(std::string_view tag, const std::optional<Text>& code) {
        if (!is_set(code)) return;
        w_.open(tag);
        leaf("Cd", *code);
        w_.close();
    }

    void remittance(const Transaction& t) {
        bool structured = t.purpose.size() == 2;
        std::string_view structured_ref = structured ? std::string_view(t.purpose[0]) : "";
        std::string_view purpose = structured          ? std::string_view(t.purpose[1])
                                   : t.purpose.empty() ? std::string_view()
                                                       : std::string_view(t.purpose[0]);
        if (!structured_ref.empty()) {
            w_.open("RmtInf");
            w_.open("Strd");
            w_.open("CdtrRefInf");
            w_.open("Tp");
            w_.open("CdOrPrtry");
            w_.leaf("Cd", "SCOR");
            w_.close();
            if (structured_ref.substr(0, 2) == "RF") w_.leaf("Issr", "ISO");
            w_.close();
            leaf("Ref", structured_ref);
            w_.close();
            if (!purpose.empty()) leaf("AddtlRmtInf", purpose);
            w_.close();
            w_.close();
        } else if (!purpose.empty()) {
            // An empty Ustrd breaks every schema: no remittance block then.
            w_.open("RmtInf");
            leaf("Ustrd", purpose);
            w_.close();
        }
    }

    static const Account& remote(const Transaction& t) {
        if (!t.account) throw core::ValueError("missing account for transaction");
        return *t.account;
    }

  private:
    const Document& doc_;
    std::optional<char> initiating_party_id_;
    xml::Writer w_;
    Text buffer_;
};

// The amounts as the message writes them, a credit transfer's as magnitudes,
// and the control sums made of them, so that each sum is exactly what a bank
// adds up: per batch, and the number of payments and the sum of the batch
// sums for the group header.
struct Totals {
    std::vector<Text> amounts;  // batch after batch, in the order of addition
    std::vector<Text> batch_sums;
    std::size_t number = 0;
    Text sum;
};

Totals totals(const Document& document, bool magnitudes) {
    if (document.size() == 0) throw core::RuntimeError("document contains no transactions");
    AmountSettings settings = document.environment().amount_settings();
    // Settings no amount can be made with are refused, for both kinds alike.
    Amount(0.0, document.currency(), settings);
    // Enough digits for any sum of amounts written from doubles: exact.
    const core::DecimalContext exact{.precision = 1000};
    const core::Decimal zero(false, "0", -2);
    Totals t;
    core::Decimal sum = zero;
    for (const auto& batch : document.batches()) {
        t.number += batch->count();
        core::Decimal group = zero;
        for (const auto& payment : batch->transactions()) {
            t.amounts.push_back(amount_text(payment->amount, magnitudes));
            group = core::Decimal::add(group, core::Decimal::parse(t.amounts.back()), exact);
        }
        sum = core::Decimal::add(sum, group, exact);
        t.batch_sums.push_back(group.to_string());
    }
    t.sum = sum.to_string();
    return t;
}

// The frame both messages share: the group header with the totals first,
// then per batch its payment block (payment_block writes the block's own
// children up to the charge bearer) and the transaction element of each of
// its payments with its amount as written.
template <class Block, class Payment>
core::Bytes render_message(const Document& document, std::optional<char> initiating_party_id,
                           bool magnitudes, std::string_view message, std::string_view method,
                           Block payment_block, Payment payment) {
    Totals sums = totals(document, magnitudes);
    PainWriter p(document, initiating_party_id);
    auto& w = p.w();
    w.reserve(1024 + 1280 * sums.number);
    w.open(message);
    p.group_header(sums.number, sums.sum);
    std::size_t n = 0;
    for (std::size_t b = 0; b < document.batches().size(); ++b) {
        const TransactionList& batch = *document.batches()[b];
        w.open("PmtInf");
        w.leaf("PmtInfId", checked_text(batch.kref()));
        w.leaf("PmtMtd", method);
        w.leaf("BtchBookg", document.batch() ? "true" : "false");
        w.leaf("NbOfTxs", std::to_string(batch.count()));
        w.leaf("CtrlSum", sums.batch_sums[b]);
        payment_block(p, batch);
        for (const auto& t : batch.transactions())
            payment(p, *t, PainWriter::remote(*t), sums.amounts[n++]);
        w.close();
    }
    return w.finish();
}

// The payment type block: the parts before and after the service level.
template <class Before, class After>
void payment_type(PainWriter& p, const Document& document, Before before, After after) {
    auto& w = p.w();
    w.open("PmtTpInf");
    before();
    w.open("SvcLvl");
    w.leaf("Cd", "SEPA");
    w.close();
    after();
    p.code_block("CtgyPurp", document.cat_purpose());
    w.close();
}

// The local account's party, account and agent blocks, and the remote
// account's agent, party and account blocks, each under its role's tags.
void local_side(PainWriter& p, const Account& a, const char* party, const char* account,
                const char* agent) {
    p.party(party, a);
    p.account_id(account, a);
    p.agent(agent, a);
}

// The rest of a transaction element after its amount and mandate: the
// ultimate local party, the remote account's blocks and ultimate party, the
// purpose code and the remittance block.
void transaction_parties(PainWriter& p, const Transaction& t, const Account& remote,
                         const char* local_ultimate, const char* agent, const char* party,
                         const char* account, const char* remote_ultimate) {
    p.name_block(local_ultimate, t.local_ultimate_name);
    p.agent(agent, remote);
    p.party(party, remote);
    p.account_id(account, remote);
    p.name_block(remote_ultimate, remote.ultimate_name());
    p.code_block("Purp", t.purpose_code);
    p.remittance(t);
}

core::Date date_of(const core::DateValue& value) {
    return std::holds_alternative<core::Date>(value) ? std::get<core::Date>(value)
                                                     : std::get<core::DateTime>(value).date;
}

}  // namespace

core::Bytes render_credit_transfer(const CreditTransfer& document,
                                   std::optional<char> initiating_party_id) {
    const Account& local = *document.account();
    return render_message(
        document, initiating_party_id, true, "CstmrCdtTrfInitn", "TRF",
        [&](PainWriter& p, const TransactionList& batch) {
            payment_type(
                p, document, [&] { p.leaf("InstrPrty", batch.modality()); }, [] {});
            p.w().leaf("ReqdExctnDt", date_text(batch.due_date()));
            local_side(p, local, "Dbtr", "DbtrAcct", "DbtrAgt");
            p.w().leaf("ChrgBr", "SLEV");
        },
        [&](PainWriter& p, const Transaction& t, const Account& creditor, const Text& amount) {
            auto& w = p.w();
            w.open("CdtTrfTxInf");
            p.payment_id(t);
            w.open("Amt");
            w.leaf("InstdAmt", amount, "Ccy", checked_text(t.amount.currency()));
            w.close();
            transaction_parties(p, t, creditor, "UltmtDbtr", "CdtrAgt", "Cdtr", "CdtrAcct",
                                "UltmtCdtr");
            w.close();
        });
}

core::Bytes render_direct_debit(const DirectDebit& document,
                                std::optional<char> initiating_party_id) {
    const Account& local = *document.account();
    return render_message(
        document, initiating_party_id, false, "CstmrDrctDbtInitn", "DD",
        [&](PainWriter& p, const TransactionList& batch) {
            auto& w = p.w();
            payment_type(
                p, document, [] {},
                [&] {
                    w.open("LclInstrm");
                    w.leaf("Cd", document.type());
                    w.close();
                    p.leaf("SeqTp", batch.modality());
                });
            w.leaf("ReqdColltnDt", date_text(batch.due_date()));
            local_side(p, local, "Cdtr", "CdtrAcct", "CdtrAgt");
            w.leaf("ChrgBr", "SLEV");
            for (const char* tag : {"CdtrSchmeId", "Id", "PrvtId", "Othr"}) w.open(tag);
            p.leaf("Id", p.creditor_id());
            w.open("SchmeNm");
            w.leaf("Prtry", "SEPA");
            for (int level = 0; level < 5; ++level) w.close();
        },
        [&](PainWriter& p, const Transaction& t, const Account& debtor, const Text& amount) {
            auto& w = p.w();
            const auto& mandate = debtor.mandate();
            if (!mandate) throw core::ValueError("account has no mandate");
            mandate->require_reference_and_signature();
            w.open("DrctDbtTxInf");
            p.payment_id(t);
            w.leaf("InstdAmt", amount, "Ccy", checked_text(t.amount.currency()));
            w.open("DrctDbtTx");
            w.open("MndtRltdInf");
            p.leaf("MndtId", mandate->mref());
            w.leaf("DtOfSgntr", date_text(date_of(mandate->signed_on())));
            w.leaf("AmdmntInd", "false");
            w.close();
            w.close();
            transaction_parties(p, t, debtor, "UltmtCdtr", "DbtrAgt", "Dbtr", "DbtrAcct",
                                "UltmtDbtr");
            w.close();
        });
}

core::Bytes CreditTransfer::render() const {
    return render_credit_transfer(*this, initiating_party_id_kind(account()->iban()));
}
core::Bytes DirectDebit::render() const {
    return render_direct_debit(*this, initiating_party_id_kind(account()->iban()));
}
core::Bytes CreditTransfer::render(std::optional<char> initiating_party_id) const {
    return render_credit_transfer(*this, initiating_party_id);
}
core::Bytes DirectDebit::render(std::optional<char> initiating_party_id) const {
    return render_direct_debit(*this, initiating_party_id);
}

}  // namespace zelvora::sepa
