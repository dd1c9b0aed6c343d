#include <zelvora/core/log.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/sepa/camt.hpp>
#include <zelvora/sepa/camt_read.hpp>

namespace zelvora::sepa {

using namespace camt;

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool all_letters(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// The German issuers' code SWIFTCODE+GVC+PRIMANOTA+TEXTKEY[+INFO]; a fifth
// part is the booking text where the details give none.
void classify(CamtTransaction& t, const ObjectifiedElement& details) {
    const auto* code = std::get_if<Text>(&t.classification);
    if (!code || code->empty()) return;
    auto issuer = text(details, {"BkTxCd", "Prtry", "Issr"});
    if (issuer != "ZKA" && issuer != "DK") return;
    std::vector<Text> parts;
    for (std::size_t from = 0;;) {
        auto plus = code->find('+', from);
        parts.emplace_back(code->substr(from, plus == Text::npos ? Text::npos : plus - from));
        if (plus == Text::npos) break;
        from = plus + 1;
    }
    while (parts.size() < 4) parts.emplace_back();
    if (all_digits(parts[0]) && all_letters(parts[1])) std::swap(parts[0], parts[1]);
    if (parts.size() == 5) {
        Text fifth = std::move(parts[4]);
        parts.pop_back();
        if (!non_empty(text(details, {"AddtlTxInf"}))) t.info = std::move(fifth);
    }
    bool valid = parts.size() == 4 && parts[0].size() == 4 && all_letters(parts[0]) &&
                 all_digits(parts[1]) && (parts[3].empty() || all_digits(parts[3]));
    if (!valid) {
        static const core::Logger log = core::get_logger("zelvora.sepa");
        log.warning("non-standard %s classification: %s", *issuer, *code);
        return;
    }
    std::array<std::optional<Text>, 4> tuple;
    for (std::size_t i = 0; i < 4; ++i)
        if (!parts[i].empty()) tuple[i] = std::move(parts[i]);
    t.classification = std::move(tuple);
}

CamtTransaction read_details(const ObjectifiedElement& d, const CamtTransaction& base, int sign) {
    CamtTransaction t = base;
    bool debit = sign == -1;
    if ((base.reversal && *base.reversal) || d.child("RtrInf")) debit = !debit;
    // The remote party: the creditor of a debit, the debtor of a credit.
    std::string_view remote = debit ? "Cdtr" : "Dbtr";
    std::string_view local = debit ? "Dbtr" : "Cdtr";
    Text account = Text(remote) + "Acct", agent = Text(remote) + "Agt";
    Text ultimate = "Ultmt" + Text(remote), local_ultimate = "Ultmt" + Text(local);
    ObjectifiedElement parties = d.child("RltdPties");
    ObjectifiedElement party = parties.child(remote);

    t.bic = non_empty(text(d, {"RltdAgts", agent, "FinInstnId", "BIC"}));
    t.iban = non_empty(either(text(parties, {account, "Id", "IBAN"}),
                              text(parties, {account, "Id", "Othr", "Id"})));
    t.name = non_empty(text(party, {"Nm"}));
    t.country = non_empty(text(party, {"PstlAdr", "Ctry"}));
    t.address.clear();
    for (const auto& line : party.child("PstlAdr").child("AdrLine")) t.address.push_back(line.text());
    t.ultimate_name = non_empty(text(parties, {ultimate, "Nm"}));
    t.originator_id = non_empty(text(party, {"Id", "PrvtId", "Othr", "Id"}));
    t.local_ultimate_name = non_empty(text(parties, {local_ultimate, "Nm"}));

    ObjectifiedElement amt = at(d, {"AmtDtls", "TxAmt", "Amt"});
    if (non_empty(amt.text())) t.amount = signed_amount(amount_of(amt), sign);

    ObjectifiedElement refs = d.child("Refs");
    t.bank_reference = either(text(refs, {"AcctSvcrRef"}), base.bank_reference);
    t.msgid = either(text(refs, {"MsgId"}), base.msgid);
    t.kref = either(text(refs, {"PmtInfId"}), base.kref);
    t.eref = non_empty(text(refs, {"EndToEndId"}));
    t.mref = non_empty(text(refs, {"MndtId"}));
    t.id = non_empty(text(refs, {"InstrId"}));
    t.cheque = non_empty(text(refs, {"ChqNb"}));

    t.info = either(text(d, {"AddtlTxInf"}), base.info);
    t.purpose_code = non_empty(either(text(d, {"Purp", "Cd"}), text(d, {"Purp", "Prtry"})));

    // Remittance lines, each stripped; an element without text is an empty line.
    ObjectifiedElement remittance = d.child("RmtInf");
    ObjectifiedElement structured = remittance.child("Strd");
    auto stripped = [](const std::optional<Text>& line) {
        return line ? Text(core::strip_host_space(*line)) : Text();
    };
    t.purpose.clear();
    if (auto ref = non_empty(text(structured, {"CdtrRefInf", "Ref"}))) t.purpose.push_back(stripped(ref));
    for (const auto& line : structured.child("AddtlRmtInf")) t.purpose.push_back(stripped(line.text()));
    for (const auto& line : remittance.child("Ustrd")) t.purpose.push_back(stripped(line.text()));

    if (auto code = non_empty(text(d, {"BkTxCd", "Prtry", "Cd"}))) t.classification = *code;
    classify(t, d);

    ObjectifiedElement returned = d.child("RtrInf");
    auto reason = either(text(returned, {"Rsn", "Cd"}), text(returned, {"Rsn", "Prtry"}));
    auto reason_text = text(returned, {"AddtlInf"});
    if (non_empty(reason) || non_empty(reason_text)) t.return_info = std::make_pair(reason, reason_text);
    return t;
}

}  // namespace

CamtDetails::CamtDetails(ObjectifiedElement first, CamtTransaction base, int sign)
    : at_(first.begin()), end_(first.end()), base_(std::move(base)), sign_(sign) {}

std::optional<CamtTransaction> CamtDetails::next() {
    if (at_ == end_) return std::nullopt;
    ObjectifiedElement details = *at_;
    ++at_;
    return read_details(details, base_, sign_);
}

}  // namespace zelvora::sepa
