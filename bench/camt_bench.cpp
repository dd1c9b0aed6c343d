// The camt reader: a camt.053 statement of 10,000 entries parsed and iterated.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <zelvora/sepa/camt.hpp>

namespace {

std::string statement(int entries) {
    std::string body;
    for (int i = 0; i < entries; ++i) {
        std::string n = std::to_string(i);
        body += "<Ntry><Amt Ccy='EUR'>" + n +
                ".50</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>2024-03-01</Dt>"
                "</BookgDt><ValDt><Dt>2024-03-01</Dt></ValDt><AcctSvcrRef>REF" + n +
                "</AcctSvcrRef><BkTxCd><Prtry><Cd>NTRF+166+9310+997</Cd><Issr>DK</Issr></Prtry>"
                "</BkTxCd><NtryDtls><TxDtls><Refs><EndToEndId>E" + n +
                "</EndToEndId></Refs><BkTxCd><Prtry><Cd>NTRF+166+9310+997</Cd><Issr>DK</Issr>"
                "</Prtry></BkTxCd><RltdPties><Dbtr><Nm>Kunde " + n +
                "</Nm></Dbtr><DbtrAcct><Id><IBAN>DE02120300000000202051</IBAN></Id></DbtrAcct>"
                "</RltdPties><RltdAgts><DbtrAgt><FinInstnId><BIC>BYLADEM1001</BIC></FinInstnId>"
                "</DbtrAgt></RltdAgts><RmtInf><Ustrd>Rechnung " + n +
                "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
    }
    return "<Document xmlns='urn:iso:std:iso:20022:tech:xsd:camt.053.001.02'><BkToCstmrStmt>"
           "<GrpHdr><MsgId>M</MsgId></GrpHdr><Stmt><Id>S</Id><Acct><Id><IBAN>"
           "DE89370400440532013000</IBAN></Id></Acct>" + body + "</Stmt></BkToCstmrStmt></Document>";
}

void BM_CamtIterate10000(benchmark::State& state) {
    using zelvora::sepa::CamtDocument;
    const std::string xml = statement(10000);
    for (auto _ : state) {
        auto doc = std::make_shared<const CamtDocument>(zelvora::sepa::CamtInput{xml, true});
        auto entries = CamtDocument::entries(doc);
        std::size_t n = 0;
        while (auto t = entries.next()) n += t->name.has_value();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CamtIterate10000)->Unit(benchmark::kMillisecond);

}  // namespace
