#include <zelvora/sepa/camt.hpp>

#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/sepa/camt_read.hpp>
#include <zelvora/xml/parser.hpp>

namespace zelvora::sepa {

namespace camt {

std::optional<core::Date> date_of(const std::optional<Text>& value) {
    if (!value || value->empty()) return std::nullopt;
    auto date = core::parse_iso8601(*value, true);
    if (auto* d = std::get_if<core::Date>(&date)) return *d;
    return std::nullopt;
}

Amount amount_of(ObjectifiedView amt) {
    auto value = amt.text();
    // An absent value is refused as the Amount constructor's argument check does.
    if (!value)
        throw core::TypeError(
            "'value' must be of type float, str or Decimal, got type NoneType: None");
    return Amount(*value, amt.attr("Ccy").value_or(""));
}

Amount signed_amount(const Amount& amount, int sign) {
    return amount.times(core::Decimal(sign), core::DecimalContext{}, AmountSettings{});
}

}  // namespace camt

namespace {

using namespace camt;

struct Kind {
    std::string_view key, message, statement;
};

constexpr Kind kinds[] = {
    {"camt.052", "BkToCstmrAcctRpt", "Rpt"},
    {"camt.053", "BkToCstmrStmt", "Stmt"},
    {"camt.054", "BkToCstmrDbtCdtNtfctn", "Ntfctn"},
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Adjacent entry details become one element: some banks split them.
std::string join_entry_details(std::string_view xml) {
    constexpr std::string_view close = "</NtryDtls>", open = "<NtryDtls>";
    std::string out;
    out.reserve(xml.size());
    std::size_t from = 0;
    for (;;) {
        auto at = xml.find(close, from);
        if (at == std::string_view::npos) break;
        std::size_t after = at + close.size();
        std::size_t next = after;
        while (next < xml.size() && is_space(xml[next])) ++next;
        if (xml.substr(next, open.size()) == open) {
            out.append(xml.substr(from, at - from));
            from = next + open.size();
        } else {
            out.append(xml.substr(from, after - from));
            from = after;
        }
    }
    out.append(xml.substr(from));
    return out;
}

std::optional<Text> account_id(ObjectifiedView sheet) {
    return either(text(sheet, {"Acct", "Id", "IBAN"}), text(sheet, {"Acct", "Id", "Othr", "Id"}));
}

// The first balance of the codes in the order given; its amount, signed, and
// the text of its date, read only where the period does not give it.
template <class Balances>
std::optional<std::pair<Amount, std::optional<Text>>> balance(
    const Balances& balances, std::initializer_list<std::string_view> codes) {
    for (const auto& bal : balances) {
        auto code = text(bal, {"Tp", "CdOrPrtry", "Cd"});
        bool match = false;
        for (auto c : codes) match = match || (code && *code == c);
        if (!match) continue;
        Amount amount = amount_of(bal.child("Amt"));
        if (text(bal, {"CdtDbtInd"}) == "DBIT") amount = signed_amount(amount, -1);
        auto date = either(text(bal, {"Dt", "DtTm"}), text(bal, {"Dt", "Dt"}));
        return std::make_pair(std::move(amount), std::move(date));
    }
    return std::nullopt;
}

}  // namespace

CamtDocument::CamtDocument(CamtInput input, const std::vector<CamtInput>& camt54) {
    std::string xml = join_entry_details(input.xml);
    root_.emplace(xml::XML(xml, input.is_bytes ? xml::Input::bytes : xml::Input::text));
    ObjectifiedView root(*root_);

    Text tag = root_->tag();
    std::string_view ns = std::string_view(tag).substr(0, tag.find('}'));
    auto colon = ns.rfind(':');
    type_ = core::lower(colon == std::string_view::npos ? ns : ns.substr(colon + 1));

    const Kind* kind = nullptr;
    for (const auto& k : kinds) {
        if (root.child(k.message)) {
            kind = &k;
            break;
        }
    }
    if (!kind) throw core::ValueError("not a camt document");
    if (!type_.starts_with(kind->key)) type_ = Text(kind->key);
    ObjectifiedView message = root.child(kind->message);

    message_id_ = text(message, {"GrpHdr", "MsgId"});
    if (auto created = text(message, {"GrpHdr", "CreDtTm"}))
        created_ = core::parse_iso8601(*created);

    ObjectifiedView first = message.child(kind->statement);
    reference_id_ = text(first, {"Id"});
    sequence_id_ = either(text(first, {"ElctrncSeqNb"}), text(first, {"LglSeqNb"}));
    Text info_element = "Addtl" + Text(kind->statement) + "Inf";
    info_ = either(text(message, {"GrpHdr", "AddtlInf"}), text(first, {info_element}));
    iban_ = account_id(first);
    bic_ = text(first, {"Acct", "Svcr", "FinInstnId", "BIC"});
    name_ = text(first, {"Acct", "Ownr", "Nm"});
    currency_ = text(first, {"Acct", "Ccy"});

    for (const auto& sheet : first) {
        if (account_id(sheet) != iban_)
            throw core::RuntimeError("document with different IBANs not supported");
        ObjectifiedView entries = sheet.child("Ntry");
        for (const auto& entry : entries) {
            if (entry.child("NtryDtls").size() > 1)
                throw core::RuntimeError("document with more than one NtryDtls node not supported");
        }
        count_ += entries.size();
    }
    sheets_ = first;

    ObjectifiedView last;
    for (ObjectifiedView sheet : first) last = sheet;
    date_from_ = date_of(text(first, {"FrToDt", "FrDtTm"}));
    date_to_ = date_of(text(last, {"FrToDt", "ToDtTm"}));

    std::vector<ObjectifiedView> balances;
    for (const auto& bal : first.child("Bal")) balances.push_back(bal);
    if (auto open = balance(balances, {"OPBD", "PRCD", "ITBD"})) {
        balance_open_ = std::move(open->first);
        if (!date_from_) date_from_ = date_of(open->second);
    }
    balances.clear();
    for (const auto& bal : last.child("Bal")) balances.insert(balances.begin(), bal);
    if (auto close = balance(balances, {"CLBD", "ITBD"})) {
        balance_close_ = std::move(close->first);
        if (!date_to_) date_to_ = date_of(close->second);
    }

    if (camt54.empty()) return;
    if (type_.starts_with("camt.054")) throw core::TypeError("cannot merge camt.054 with camt.054");
    for (const auto& other : camt54) {
        auto document = std::make_shared<const CamtDocument>(other);
        if (!document->type_.starts_with("camt.054"))
            throw core::TypeError("cannot merge " + type_ + " with " + document->type_);
        c54_[document->message_id_] = std::move(document);
    }
}

}  // namespace zelvora::sepa
