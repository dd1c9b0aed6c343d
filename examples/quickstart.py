"""A first look at zelvora: the package and its version, then an IBAN and a BIC."""

import zelvora
from zelvora import iban

print("zelvora", zelvora.__version__)

IBAN = "DE89370400440532013000"
BIC = "COBADEFFXXX"
print("IBAN", IBAN, "valid:", iban.check_iban(IBAN))
country, check_digits, bank_code, account = iban.parse_iban(IBAN)
print("  country", country, "check digits", check_digits, "bank code", bank_code,
      "account", account)
print("BIC", BIC, "valid:", iban.check_bic(BIC))
print("IBAN with BIC, in SEPA:", iban.check_iban(IBAN, BIC, sepa=True))
print("German bank data:", iban.kontocheck_version or "not available")
