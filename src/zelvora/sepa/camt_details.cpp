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
void classify(CamtTransaction& t, ObjectifiedView code_element, ObjectifiedView info) {
    const auto* code = std::get_if<Text>(&t.classification);
    if (!code || code->empty()) return;
    auto issuer = text(code_element, {"Prtry", "Issr"});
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
        if (!non_empty(info.text())) t.info = std::move(fifth);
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

// The element names of the two sides of a payment, the remote one first.
struct Roles {
    std::string_view party, account, agent, ultimate, local_ultimate;
};
constexpr Roles creditor_remote{"Cdtr", "CdtrAcct", "CdtrAgt", "UltmtCdtr", "UltmtDbtr"};
constexpr Roles debtor_remote{"Dbtr", "DbtrAcct", "DbtrAgt", "UltmtDbtr", "UltmtCdtr"};

}  // namespace

namespace camt {

CamtTransaction read_details(ObjectifiedView d, CamtTransaction base, int sign) {
    // The children read, each found in one pass over the details.
    static constexpr std::array<std::string_view, 9> elements{"Refs",       "AmtDtls", "RltdPties",
                                                              "RltdAgts",   "Purp",    "RmtInf",
                                                              "AddtlTxInf", "BkTxCd",  "RtrInf"};
    auto [refs, amount, parties, agents, purpose, remittance, info, code, returned] =
        d.children(elements);

    CamtTransaction t = std::move(base);
    bool debit = sign == -1;
    if ((t.reversal && *t.reversal) || returned) debit = !debit;
    // The remote party: the creditor of a debit, the debtor of a credit.
    const Roles& role = debit ? creditor_remote : debtor_remote;
    auto [party, account, ultimate, local_ultimate] =
        parties.children(std::array<std::string_view, 4>{role.party, role.account, role.ultimate,
                                                         role.local_ultimate});

    t.bic = non_empty(text(agents, {role.agent, "FinInstnId", "BIC"}));
    ObjectifiedView account_id = account.child("Id");
    t.iban = non_empty(either(text(account_id, {"IBAN"}), text(account_id, {"Othr", "Id"})));
    t.name = non_empty(text(party, {"Nm"}));
    ObjectifiedView address = party.child("PstlAdr");
    t.country = non_empty(text(address, {"Ctry"}));
    t.address.clear();
    for (ObjectifiedView line : address.child("AdrLine")) t.address.push_back(line.text());
    t.ultimate_name = non_empty(text(ultimate, {"Nm"}));
    t.originator_id = non_empty(text(party, {"Id", "PrvtId", "Othr", "Id"}));
    t.local_ultimate_name = non_empty(text(local_ultimate, {"Nm"}));

    ObjectifiedView amt = amount.at({"TxAmt", "Amt"});
    if (non_empty(amt.text())) t.amount = signed_amount(amount_of(amt), sign);

    // The base record's value stays where the details give none.
    auto own = [](std::optional<Text>& field, std::optional<Text> value) {
        if (value && !value->empty()) field = std::move(value);
    };
    static constexpr std::array<std::string_view, 7> references{
        "AcctSvcrRef", "MsgId", "PmtInfId", "EndToEndId", "MndtId", "InstrId", "ChqNb"};
    auto [bank_reference, msgid, kref, eref, mref, id, cheque] = refs.children(references);
    own(t.bank_reference, bank_reference.text());
    own(t.msgid, msgid.text());
    own(t.kref, kref.text());
    t.eref = non_empty(eref.text());
    t.mref = non_empty(mref.text());
    t.id = non_empty(id.text());
    t.cheque = non_empty(cheque.text());

    own(t.info, info.text());
    t.purpose_code = non_empty(either(text(purpose, {"Cd"}), text(purpose, {"Prtry"})));

    // Remittance lines, each stripped; an element without text is an empty line.
    ObjectifiedView structured = remittance.child("Strd");
    auto stripped = [](const std::optional<Text>& line) {
        return line ? Text(core::strip_host_space(*line)) : Text();
    };
    t.purpose.clear();
    if (auto ref = non_empty(text(structured, {"CdtrRefInf", "Ref"})))
        t.purpose.push_back(stripped(ref));
    for (ObjectifiedView line : structured.child("AddtlRmtInf"))
        t.purpose.push_back(stripped(line.text()));
    for (ObjectifiedView line : remittance.child("Ustrd"))
        t.purpose.push_back(stripped(line.text()));

    if (auto own_code = non_empty(code.at({"Prtry", "Cd"}).text()))
        t.classification = std::move(*own_code);
    classify(t, code, info);

    auto reason = either(text(returned, {"Rsn", "Cd"}), text(returned, {"Rsn", "Prtry"}));
    auto reason_text = text(returned, {"AddtlInf"});
    if (non_empty(reason) || non_empty(reason_text))
        t.return_info = std::make_pair(reason, reason_text);
    return t;
}

}  // namespace camt

CamtDetails::CamtDetails(xml::ObjectifiedElement first, CamtTransaction base, int sign)
    : tree_(std::move(first)),
      at_(ObjectifiedView(tree_).begin()),
      base_(std::move(base)),
      sign_(sign) {}

std::optional<CamtTransaction> CamtDetails::next() {
    if (at_ == ObjectifiedView::iterator()) return std::nullopt;
    ObjectifiedView details = *at_;
    ++at_;
    return read_details(details, base_, sign_);
}

}  // namespace zelvora::sepa
