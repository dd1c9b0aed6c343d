// The stored SEPA code tables and mandate form texts.
#include <array>
#include <zelvora/sepa/tables.hpp>

namespace zelvora::sepa {

namespace {

// English descriptions, one line each; the return reasons are phrases
// without a final full stop, the purposes sentences.
constexpr std::array<CodeEntry, 65> return_table{{
    {"AC01", "Account identifier incorrect (invalid IBAN)"},
    {"AC03", "Account identifier of the creditor incorrect"},
    {"AC04", "Account closed"},
    {"AC06", "Account blocked"},
    {"AC13", "Account of the debtor is a consumer account"},
    {"AG01", "Transaction forbidden"},
    {"AG02", "Bank operation code incorrect"},
    {"AGNT", "Agent in the payment chain incorrect"},
    {"AM01", "Amount is zero"},
    {"AM02", "Amount exceeds the maximum allowed"},
    {"AM03", "Currency not allowed"},
    {"AM04", "Insufficient funds on the account"},
    {"AM05", "Duplicate payment/collection"},
    {"AM06", "Amount below the minimum allowed"},
    {"AM07", "Amount blocked by the authorities"},
    {"AM09", "Amount not as agreed or expected"},
    {"AM10", "Sum of the amounts does not match the control sum"},
    {"ARDT", "Transaction already returned"},
    {"BE01", "Name of the debtor does not match the account holder"},
    {"BE04", "Address of the creditor missing or incorrect"},
    {"BE05", "Identifier of the creditor incorrect"},
    {"BE06", "End customer not known at the bank"},
    {"BE07", "Address of the debtor missing or incorrect"},
    {"CNOR", "Bank of the creditor not registered in the clearing system"},
    {"CURR", "Currency of the payment incorrect"},
    {"CUST", "Cancellation requested by the debtor"},
    {"CUTA", "Cancellation requested after an unanswered investigation"},
    {"DNOR", "Bank of the debtor not registered in the clearing system"},
    {"DT01", "Date invalid"},
    {"DUPL", "Duplicate payment"},
    {"ED01", "Correspondent bank not possible"},
    {"ED03", "Balance information requested"},
    {"ED05", "Settlement failed"},
    {"EMVL", "Fraudulent card payment without chip verification"},
    {"FF01", "File format invalid"},
    {"FF05", "Type of direct debit incorrect"},
    {"FOCR", "Following cancellation request"},
    {"FRAD", "Fraudulent origin"},
    {"LEGL", "Legal decision"},
    {"MD01", "No valid mandate"},
    {"MD02", "Mandate data missing or incorrect"},
    {"MD03", "File format invalid for a reason other than grouping"},
    {"MD04", "File format invalid for the grouping"},
    {"MD05", "Collection not due"},
    {"MD06", "Refund by debtor"},
    {"MD07", "Account holder deceased"},
    {"MS02", "Refusal by the customer (reason not specified)"},
    {"MS03", "Refusal by the bank (reason not specified)"},
    {"NARR", "Reason not specified (see info text)"},
    {"NOAS", "No answer from the customer"},
    {"NOOR", "Original transaction never received"},
    {"PINL", "Fraudulent card payment without PIN verification"},
    {"PY01", "BIC not found in the routing table"},
    {"RC01", "Bank identifier incorrect (invalid BIC)"},
    {"RF01", "Reference of the original transaction not unique"},
    {"RR01", "Regulatory reason: account or identification of the debtor missing"},
    {"RR02", "Regulatory reason: name or address of the debtor missing"},
    {"RR03", "Regulatory reason: name or address of the creditor missing"},
    {"RR04", "Regulatory reason"},
    {"SL01", "Specific service offered by the debtor bank"},
    {"SL02", "Specific service offered by the creditor bank"},
    {"SVNR", "Service not rendered"},
    {"TECH", "Technical problems"},
    {"TM01", "Received after the cut-off time"},
    {"UPAY", "Payment not justified"},
}};

// "TREA" keeps its two blanks after "operations.".
constexpr std::array<CodeEntry, 27> category_table{{
    {"BONU", "Transaction is the payment of a bonus."},
    {"CASH", "Transaction is a general cash management instruction."},
    {"CBLK",
     "A Service that is settling money for a bulk of card transactions, while referring to a "
     "specific transaction file or other information like terminal ID, card acceptor ID or other "
     "transaction details."},
    {"CCRD", "Transaction is related to a payment of credit card."},
    {"CORT",
     "Transaction is related to settlement of a trade, eg a foreign exchange deal or a securities "
     "transaction."},
    {"DCRD", "Transaction is related to a payment of debit card."},
    {"DIVI", "Transaction is the payment of dividends."},
    {"EPAY", "Transaction is related to ePayment via Online-Banking"},
    {"FCOL", "A Service that is settling card transaction related fees between two parties."},
    {"GOVT", "Transaction is a payment to or from a government department."},
    {"HEDG", "Transaction is related to the payment of a hedging operation."},
    {"ICCP", "Transaction is reimbursement of credit card payment."},
    {"IDCP", "Transaction is reimbursement of debit card payment."},
    {"INTC",
     "Transaction is an intra-company payment, ie, a payment between two companies belonging to "
     "the same group."},
    {"INTE", "Transaction is the payment of interest."},
    {"LOAN", "Transaction is related to the transfer of a loan to a borrower."},
    {"OTHR", "Other payment purpose."},
    {"PENS", "Transaction is the payment of pension."},
    {"SALA", "Transaction is the payment of salaries."},
    {"SECU", "Transaction is the payment of securities."},
    {"SSBE",
     "Transaction is a social security benefit, ie payment made by a government to support "
     "individuals."},
    {"SUPP", "Transaction is related to a payment to a supplier."},
    {"TAXS", "Transaction is the payment of taxes."},
    {"TRAD", "Transaction is related to the payment of a trade finance transaction."},
    {"TREA", "Transaction is related to treasury operations.  E.g. financial contract settlement."},
    {"VATX", "Transaction is the payment of value added tax."},
    {"WHLD", "Transaction is the payment of withholding tax."},
}};

constexpr std::array<CodeEntry, 159> external_table{{
    {"ACCT",
     "Transaction moves funds between two accounts of the same account holder at the same bank."},
    {"ADMG", "Transaction is related to a payment associated with administrative management."},
    {"ADVA", "Transaction is an advance payment."},
    {"AEMP", "Transaction is related to a payment for an active employment policy."},
    {"AGRT", "Transaction is related to an agricultural transfer."},
    {"AIRB", "Transaction is a payment for air transport related business."},
    {"ALLW", "Transaction is the payment of allowances."},
    {"ALMY", "Transaction is the payment of alimony."},
    {"ANNI", "Transaction settles an annuity related to credit, insurance, investments or other."},
    {"ANTS", "Transaction is related to a payment for anaesthesia services."},
    {"AREN", "Transaction is related to a payment of an accounts receivable entry."},
    {"BBSC", "Transaction is related to a payment of a baby bonus scheme."},
    {"BECH",
     "Transaction is related to a payment made to help a parent or guardian to maintain a child."},
    {"BENE", "Transaction is related to a payment to a person who is unemployed or disabled."},
    {"BEXP", "Transaction is related to a payment of business expenses."},
    {"BLDM", "Transaction is related to a payment associated with building maintenance."},
    {"BOCE", "Transaction is related to a payment associated with a back office conversion entry."},
    {"BONU", "Transaction is related to payment of bonus."},
    {"BUSB", "Transaction is a payment for bus transport related business."},
    {"CAFI",
     "Transaction is the payment of a custodian account management fee where custodian bank and "
     "current account servicing bank coincide."},
    {"CASH", "Transaction is a general cash management instruction."},
    {"CBFF", "Transaction is related to a payment of capital building fringe fortune."},
    {"CBLK",
     "A Service that is settling money for a bulk of card transactions, while referring to a "
     "specific transaction file or other information like terminal ID, card acceptor ID or other "
     "transaction details."},
    {"CBTV", "Transaction is related to a payment of a cable TV bill."},
    {"CCRD", "Transaction is related to a payment of credit card account."},
    {"CDBL", "Transaction is related to a payment of a credit card bill."},
    {"CDCB",
     "Transaction is a card payment for goods and services with an additional cash disbursement."},
    {"CDCD", "Transaction is a cash disbursement at the point of interaction of a card."},
    {"CDCS", "Transaction is a cash disbursement with a surcharge."},
    {"CDDP", "Transaction is a deferred card payment."},
    {"CDOC", "Transaction is an original credit of a card transaction."},
    {"CDQC", "Transaction is a quasi-cash purchase by card."},
    {"CFDI",
     "Transaction is the payment of capital falling due at the end of a fixed-term deposit."},
    {"CFEE", "Transaction is related to a payment of a cancellation fee."},
    {"CHAR", "Transaction is a payment for charity reasons."},
    {"CLPR", "Transaction is a payment of car loan principal."},
    {"CMDT", "Transaction is payment of commodities."},
    {"COLL",
     "Transaction is a collection of funds initiated via a credit transfer or direct debit."},
    {"COMC", "Transaction is related to a commercial payment."},
    {"COMM", "Transaction is payment of commission."},
    {"COMT",
     "Transaction is a payment by a third party who collects funds to pay on behalf of consumers, "
     "ie credit counselling or bill payment companies."},
    {"COST", "Transaction is related to payment of costs."},
    {"CPKC", "Transaction is related to a payment of car park charges."},
    {"CPYR", "Transaction is payment of copyright."},
    {"CSDB", "Transaction is related to a cash disbursement."},
    {"CSLP", "Transaction is a payment of a company social loan to a bank."},
    {"CVCF", "Transaction is related to a payment for convalescent care facility services."},
    {"DBTC", "Transaction is a collection of funds by debit."},
    {"DCRD", "Transaction is related to a debit card payment."},
    {"DEPT", "Transaction is related to a payment of a deposit."},
    {"DERI", "Transaction is related to a derivatives transaction."},
    {"DIVD", "Transaction is payment of dividends."},
    {"DMEQ", "Transaction is related to a payment for durable medical equipment."},
    {"DNTS", "Transaction is related to a payment for dental services."},
    {"EDUC", "Transaction is related to a payment of study or tuition fees."},
    {"ELEC", "Transaction is related to a payment of an electricity bill."},
    {"ENRG", "Transaction is related to a payment of energy."},
    {"ESTX", "Transaction is related to a payment of estate tax."},
    {"ETUP", "Transaction is related to the top-up of an electronic purse."},
    {"FAND",
     "Transaction is related to the payment of financial aid in case of a natural disaster."},
    {"FCOL", "A Service that is settling card transaction related fees between two parties."},
    {"FCPM", "Transaction is related to a payment of late payment fees."},
    {"FERB", "Transaction is a payment for ferry related business."},
    {"FREX", "Transaction is related to a foreign exchange transaction."},
    {"FWLV", "Transaction is related to a payment of a foreign worker levy."},
    {"GASB", "Transaction is related to a payment of a gas bill."},
    {"GDDS", "Transaction is related to purchase and sale of goods."},
    {"GDSV", "Transaction is related to purchase and sale of goods and services."},
    {"GFRP", "Transaction is a payment from a guarantee fund for rights of payment."},
    {"GOVI", "Transaction is related to a payment of government insurance."},
    {"GOVT", "Transaction is a payment to or from a government department."},
    {"GSCB", "Transaction is related to purchase and sale of goods and services with cash back."},
    {"GSTX", "Transaction is related to a payment of goods and services tax."},
    {"GVEA", "Transaction is a payment to Austrian government employees of category A."},
    {"GVEB", "Transaction is a payment to Austrian government employees of category B."},
    {"GVEC", "Transaction is a payment to Austrian government employees of category C."},
    {"GVED", "Transaction is a payment to Austrian government employees of category D."},
    {"GWLT", "Transaction is a payment of government war legislation transfers."},
    {"HEDG", "Transaction is related to a hedging operation."},
    {"HLRP", "Transaction is related to a payment of a housing loan repayment."},
    {"HLTC", "Transaction is related to a payment for home health care services."},
    {"HLTI", "Transaction is related to a payment of health insurance."},
    {"HSPC", "Transaction is related to a payment for hospital care services."},
    {"HSTX", "Transaction is related to a payment of housing tax."},
    {"ICCP", "Transaction is reimbursement of credit card payment."},
    {"ICRF", "Transaction is related to a payment for intermediate care facility services."},
    {"IDCP", "Transaction is reimbursement of debit card payment."},
    {"IHRP", "Transaction is a payment of an instalment of a hire purchase agreement."},
    {"INPC", "Transaction is a payment of an insurance premium for a car."},
    {"INSM", "Transaction is related to a payment of an instalment."},
    {"INSU", "Transaction is payment of an insurance premium."},
    {"INTC",
     "Transaction is an intra-company payment, ie, a payment between two companies belonging to "
     "the same group."},
    {"INTE", "Transaction is payment of interest."},
    {"INTX", "Transaction is related to a payment of income tax."},
    {"INVS",
     "Transaction is related to the payment for the purchase or sale of funds or securities."},
    {"IVPT", "Transaction is the payment of an invoice."},
    {"LBRI", "Transaction is related to a payment of labour insurance."},
    {"LICF", "Transaction is related to a payment of a licence fee."},
    {"LIFI", "Transaction is related to a payment of life insurance."},
    {"LIMA",
     "Bank initiated account transfer to support zero target balance management, pooling or "
     "sweeping."},
    {"LOAN", "Transaction is related to a transfer of a loan to a borrower."},
    {"LOAR", "Transaction is related to a repayment of a loan to a lender."},
    {"LTCF", "Transaction is related to a payment for long-term care facility services."},
    {"MDCS", "Transaction is related to a payment for medical care services."},
    {"MSVC", "Transaction is related to a payment for multiple service types."},
    {"MTUP", "Transaction is related to the top-up of a mobile phone."},
    {"NETT", "Transaction is related to a netting operation."},
    {"NITX", "Transaction is related to a payment of net income tax."},
    {"NOWS", "Transaction is related to a payment for services not specified elsewhere."},
    {"NWCH", "Transaction is related to a payment of network charges."},
    {"NWCM", "Transaction is related to a payment of network communication."},
    {"OFEE", "Transaction is related to a payment of an opening fee."},
    {"OTHR", "Other payment purpose."},
    {"OTLC", "Transaction is related to a payment of another telecom related bill."},
    {"PADD", "Transaction is related to a pre-authorised debit origination."},
    {"PAYR", "Transaction is related to the payment of payroll."},
    {"PENO", "Transaction is a payment based on an enforcement order."},
    {"PENS", "Transaction is the payment of pension."},
    {"PHON", "Transaction is related to a payment of a telephone bill."},
    {"POPE", "Transaction is related to a payment associated with a point of purchase entry."},
    {"PPTI", "Transaction is related to a payment of property insurance."},
    {"PRCP", "Transaction is related to the payment of a price."},
    {"PRME", "Transaction is related to a payment of precious metal."},
    {"PTSP", "Transaction is related to payment terms specifications."},
    {"PTXP", "Transaction is related to a payment of property tax."},
    {"RCKE", "Transaction is related to a payment associated with a re-presented check entry."},
    {"RCPT", "Transaction is related to a payment of a receipt."},
    {"RDTX", "Transaction is related to a payment of road tax."},
    {"REBT", "Transaction is the payment of a rebate."},
    {"REFU", "Transaction is the payment of a refund."},
    {"RENT", "Transaction is the payment of rent."},
    {"RHBS", "Transaction is a benefit for the duration of an occupational rehabilitation."},
    {"RINP",
     "Transaction is related to a payment of a recurring instalment made at regular intervals."},
    {"RLWY", "Transaction is a payment for railway transport related business."},
    {"ROYA", "Transaction is the payment of royalties."},
    {"SALA", "Transaction is the payment of salaries."},
    {"SAVG", "Transaction is a transfer to a savings or retirement account."},
    {"SCVE", "Transaction is related to purchase and sale of services."},
    {"SECU", "Transaction is the payment of securities."},
    {"SEPI",
     "Transaction is the payment of a purchase of securities where custodian bank and current "
     "account servicing bank are not necessarily the same."},
    {"SSBE",
     "Transaction is a social security benefit, ie payment made by a government to support "
     "individuals."},
    {"STDY", "Transaction is related to a payment of study or tuition costs."},
    {"SUBS",
     "Transaction is related to a payment of information or entertainment services in printed or "
     "electronic form."},
    {"SUPP", "Transaction is related to a payment to a supplier."},
    {"TAXR", "Transaction is the refund of a tax payment or obligation."},
    {"TAXS", "Transaction is the payment of taxes."},
    {"TBIL", "Transaction is related to a payment of a telecommunications related bill."},
    {"TCSC", "Transaction is related to a payment of charges levied by a town council."},
    {"TELI", "Transaction is related to a payment initiated by telephone."},
    {"TRAD", "Transaction is related to a trade services operation."},
    {"TREA", "Transaction is related to treasury operations."},
    {"TRFD", "Transaction is related to a payment of a trust fund."},
    {"TRPT", "Transaction is the payment of road pricing, tolls or similar charges."},
    {"UBIL", "Transaction is a payment to a common utility provider of gas, water or electricity."},
    {"VATX", "Transaction is the payment of value added tax."},
    {"VIEW", "Transaction is related to a payment for vision care services."},
    {"WEBI", "Transaction is related to a payment associated with an internet initiated entry."},
    {"WHLD", "Transaction is related to a payment of withholding tax."},
    {"WTER", "Transaction is related to a payment of a water bill."},
}};

// Each text: a line feed before the first line and after the last; lines
// of at most 80 characters; the sixteen placeholders once each, in order.
constexpr std::array<MandateTemplate, 12> template_table{{
    {"CORE", "de", R"(
SEPA-Lastschriftmandat
======================

Zahlungsempfänger:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Gläubiger-ID: {CREDITOR_ID}
Mandatsreferenz: {MANDATE_REF}


Ich/Wir ermächtige(n) den Zahlungsempfänger, Zahlungen von meinem/unserem
Konto mittels Lastschrift einzuziehen. Zugleich weise(n) ich/wir mein/unser
Kreditinstitut an, die von dem Zahlungsempfänger auf mein/unser Konto
gezogenen Lastschriften einzulösen.

Hinweis: Ich/Wir kann/können innerhalb von acht Wochen, beginnend mit dem
Belastungsdatum, die Erstattung des belasteten Betrages verlangen. Es
gelten dabei die mit meinem/unserem Kreditinstitut vereinbarten Bedingungen.


Dieses Mandat gilt für die Vereinbarung bzw. den Vertrag mit:
{DEBTOR_ULTIMATE_NAME}

Kontoinhaber:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Ort, Datum und Unterschrift des Kontoinhabers
)"},
    {"CORE", "en", R"(
SEPA Direct Debit Mandate
=========================

Creditor:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Creditor identifier: {CREDITOR_ID}
Mandate reference: {MANDATE_REF}


By signing this mandate form, I authorise the creditor to send instructions
to my bank to debit my account and my bank to debit my account in accordance
with the instructions from the creditor.

Note: As part of my rights, I am entitled to a refund from my bank under the
terms and conditions of my agreement with my bank. A refund must be claimed
within 8 weeks starting from the date on which my account was debited.


This mandate applies to the agreement or contract with:
{DEBTOR_ULTIMATE_NAME}

Debtor:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Place, date and signature of the account holder
)"},
    {"CORE", "es", R"(
Orden de domiciliación de adeudo directo SEPA
=============================================

Acreedor:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Identificador del acreedor: {CREDITOR_ID}
Referencia de la orden de domiciliación: {MANDATE_REF}


Mediante la firma de esta orden de domiciliación, autorizo al acreedor a
enviar instrucciones a mi entidad para adeudar mi cuenta y a mi entidad para
efectuar los adeudos en mi cuenta siguiendo las instrucciones del acreedor.

Nota: Como parte de mis derechos, estoy legitimado al reembolso por mi entidad
en los términos y condiciones del contrato suscrito con la misma. La solicitud
de reembolso deberá efectuarse dentro de las 8 semanas siguientes a la fecha
de adeudo en mi cuenta.


Respecto al contrato con:
{DEBTOR_ULTIMATE_NAME}

Deudor:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Localidad, fecha y firma del titular
)"},
    {"CORE", "fr", R"(
Mandat de prélèvement SEPA
==========================

Créancier:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Identifiant du créancier: {CREDITOR_ID}
Référence unique du mandat: {MANDATE_REF}


En signant ce formulaire de mandat, j'autorise le créancier à envoyer des
instructions à ma banque pour débiter mon compte, et ma banque à débiter mon
compte conformément aux instructions du créancier.

Remarque: Dans le cadre de mes droits, je bénéficie d'un droit à remboursement
par ma banque selon les conditions décrites dans la convention que j'ai passée
avec elle. Toute demande de remboursement doit être présentée dans les 8
semaines suivant la date de débit de mon compte.


Contrat concerné avec:
{DEBTOR_ULTIMATE_NAME}

Débiteur:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Lieu, date et signature du titulaire du compte
)"},
    {"CORE", "it", R"(
Mandato per addebito diretto SEPA
=================================

Creditore:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Codice identificativo del creditore: {CREDITOR_ID}
Riferimento del mandato: {MANDATE_REF}


Con la sottoscrizione del presente mandato autorizzo il creditore a richiedere
alla mia banca l'addebito del mio conto e autorizzo la mia banca a procedere a
tale addebito conformemente alle disposizioni impartite dal creditore.

Nota: Nell'ambito dei miei diritti, ho diritto di ottenere il rimborso dalla
mia banca secondo gli accordi e le condizioni che regolano il rapporto con
quest'ultima. Il rimborso deve essere richiesto entro 8 settimane dalla data
di addebito sul mio conto.


Riferimenti del contratto con:
{DEBTOR_ULTIMATE_NAME}

Debitore:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Luogo, data e firma del correntista
)"},
    {"CORE", "nl", R"(
SEPA Incasso Machtiging
=======================

Incassant:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Incassant-ID: {CREDITOR_ID}
Nummer machtiging: {MANDATE_REF}


Door ondertekening van dit formulier machtig ik de incassant om opdrachten
naar mijn bank te sturen om een bedrag van mijn rekening af te schrijven, en
mijn bank om een bedrag van mijn rekening af te schrijven overeenkomstig de
opdracht van de incassant.

Opmerking: Als onderdeel van mijn rechten heb ik recht op terugbetaling door
mijn bank volgens de voorwaarden van de overeenkomst met mijn bank. Een
terugbetaling moet worden aangevraagd binnen 8 weken na de datum waarop het
bedrag van mijn rekening is afgeschreven.


Met betrekking tot het contract met:
{DEBTOR_ULTIMATE_NAME}

Debiteur:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Plaats, datum en handtekening rekeninghouder
)"},
    {"B2B", "de", R"(
SEPA-Firmenlastschrift-Mandat
=============================

Zahlungsempfänger:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Gläubiger-ID: {CREDITOR_ID}
Mandatsreferenz: {MANDATE_REF}


Ich/Wir ermächtige(n) den Zahlungsempfänger, Zahlungen von meinem/unserem
Konto mittels Lastschrift einzuziehen. Zugleich weise(n) ich/wir mein/unser
Kreditinstitut an, die von dem Zahlungsempfänger auf mein/unser Konto
gezogenen Lastschriften einzulösen.

Hinweis: Dieses Lastschriftmandat dient nur dem Einzug von Lastschriften,
die auf Konten von Unternehmen gezogen sind. Ich/Wir bin/sind nicht
berechtigt, nach der erfolgten Einlösung eine Erstattung des belasteten
Betrags zu verlangen. Ich/Wir bin/sind berechtigt, mein/unser Kreditinstitut
bis zum Fälligkeitstag anzuweisen, Lastschriften nicht einzulösen.


Dieses Mandat gilt für die Vereinbarung bzw. den Vertrag mit:
{DEBTOR_ULTIMATE_NAME}

Kontoinhaber:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Ort, Datum und Unterschrift des Kontoinhabers
)"},
    {"B2B", "en", R"(
SEPA Business-to-Business Direct Debit Mandate
==============================================

Creditor:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Creditor identifier: {CREDITOR_ID}
Mandate reference: {MANDATE_REF}


By signing this mandate form, I authorise the creditor to send instructions
to my bank to debit my account and my bank to debit my account in accordance
with the instructions from the creditor.

Note: This mandate is only intended for business-to-business transactions.
I am not entitled to a refund from my bank after my account has been debited,
but I am entitled to request my bank not to debit my account up until the
day on which the payment is due.


This mandate applies to the agreement or contract with:
{DEBTOR_ULTIMATE_NAME}

Debtor:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Place, date and signature of the account holder
)"},
    {"B2B", "es", R"(
Orden de domiciliación de adeudo directo SEPA B2B
=================================================

Acreedor:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Identificador del acreedor: {CREDITOR_ID}
Referencia de la orden de domiciliación: {MANDATE_REF}


Mediante la firma de esta orden de domiciliación, autorizo al acreedor a
enviar instrucciones a mi entidad para adeudar mi cuenta y a mi entidad para
efectuar los adeudos en mi cuenta siguiendo las instrucciones del acreedor.

Nota: Esta orden de domiciliación está prevista exclusivamente para
operaciones entre empresas. No tengo derecho a que mi entidad me reembolse una
vez que se haya realizado el adeudo en mi cuenta, pero puedo solicitar a mi
entidad que no efectúe el adeudo en mi cuenta hasta la fecha de vencimiento
del pago.


Respecto al contrato con:
{DEBTOR_ULTIMATE_NAME}

Deudor:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Localidad, fecha y firma del titular
)"},
    {"B2B", "fr", R"(
Mandat de prélèvement SEPA inter-entreprises
============================================

Créancier:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Identifiant du créancier: {CREDITOR_ID}
Référence unique du mandat: {MANDATE_REF}


En signant ce formulaire de mandat, j'autorise le créancier à envoyer des
instructions à ma banque pour débiter mon compte, et ma banque à débiter mon
compte conformément aux instructions du créancier.

Remarque: Ce mandat est destiné uniquement aux opérations entre entreprises.
Je ne bénéficie d'aucun droit à remboursement par ma banque après le débit de
mon compte, mais je suis en droit de demander à ma banque de ne pas débiter
mon compte jusqu'au jour de l'échéance du paiement.


Contrat concerné avec:
{DEBTOR_ULTIMATE_NAME}

Débiteur:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Lieu, date et signature du titulaire du compte
)"},
    {"B2B", "it", R"(
Mandato per addebito diretto SEPA tra imprese
=============================================

Creditore:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Codice identificativo del creditore: {CREDITOR_ID}
Riferimento del mandato: {MANDATE_REF}


Con la sottoscrizione del presente mandato autorizzo il creditore a richiedere
alla mia banca l'addebito del mio conto e autorizzo la mia banca a procedere a
tale addebito conformemente alle disposizioni impartite dal creditore.

Nota: Il presente mandato è destinato unicamente alle operazioni tra imprese.
Non ho diritto al rimborso da parte della mia banca dopo l'addebito sul mio
conto, ma ho diritto di chiedere alla mia banca di non addebitare il mio conto
fino al giorno di scadenza del pagamento.


Riferimenti del contratto con:
{DEBTOR_ULTIMATE_NAME}

Debitore:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Luogo, data e firma del correntista
)"},
    {"B2B", "nl", R"(
SEPA Zakelijke (B2B) Incasso Machtiging
=======================================

Incassant:

{CREDITOR_NAME}
{CREDITOR_STREET}
{CREDITOR_COUNTRY} - {CREDITOR_POSTCODE} {CREDITOR_CITY}

Incassant-ID: {CREDITOR_ID}
Nummer machtiging: {MANDATE_REF}


Door ondertekening van dit formulier machtig ik de incassant om opdrachten
naar mijn bank te sturen om een bedrag van mijn rekening af te schrijven, en
mijn bank om een bedrag van mijn rekening af te schrijven overeenkomstig de
opdracht van de incassant.

Opmerking: Deze machtiging is uitsluitend bedoeld voor transacties tussen
bedrijven. Ik heb geen recht op terugbetaling door mijn bank nadat het bedrag
van mijn rekening is afgeschreven, maar ik heb wel het recht mijn bank te
verzoeken het bedrag niet af te schrijven tot en met de dag waarop de betaling
verschuldigd is.


Met betrekking tot het contract met:
{DEBTOR_ULTIMATE_NAME}

Debiteur:

{DEBTOR_NAME}
{DEBTOR_STREET}
{DEBTOR_COUNTRY} - {DEBTOR_POSTCODE} {DEBTOR_CITY}

IBAN: {DEBTOR_IBAN}
BIC: {DEBTOR_BIC}



{SIGNATURE}
_________________________________________________________
Plaats, datum en handtekening rekeninghouder
)"},
}};

constexpr std::array<LanguageAlias, 8> alias_table{{
    {"at", "de"},
    {"ch", "de"},
    {"li", "de"},
    {"gb", "en"},
    {"ie", "en"},
    {"lu", "fr"},
    {"mc", "fr"},
    {"be", "nl"},
}};

}  // namespace

std::span<const CodeEntry> return_codes() noexcept { return return_table; }
std::span<const CodeEntry> category_purpose_codes() noexcept { return category_table; }
std::span<const CodeEntry> external_purpose_codes() noexcept { return external_table; }
std::span<const MandateTemplate> mandate_templates() noexcept { return template_table; }
std::span<const LanguageAlias> mandate_language_aliases() noexcept { return alias_table; }

}  // namespace zelvora::sepa
