"""Cost of declared operations called from Python, next to an empty Python
function: PYTHONPATH=build/python /usr/bin/python3 bench/python_calls.py"""

import datetime
import timeit

from zelvora.datev import DatevKNE
from zelvora.iban import check_bic, check_iban


def empty(iban):
    pass


CASES = [
    ("empty Python function", lambda: empty("DE89370400440532013000")),
    ("check_iban", lambda: check_iban("DE89370400440532013000")),
    ("check_iban with BIC and SEPA",
     lambda: check_iban("DE89370400440532013000", bic="COBADEFFXXX", sepa=True)),
    ("check_bic", lambda: check_bic("COBADEFFXXX")),
]


def datev_delivery(postings=100_000):
    """Adds postings to a DATEV collector and renders the delivery."""
    kne = DatevKNE(12345, "Muster", 99, "AB")
    add = kne.add
    dates = [datetime.date(2024, 1 + i % 12, 1 + i % 28) for i in range(336)]
    for i in range(postings):
        add(amount=19.99 + i % 1000, debitaccount=10000 + i % 5000, creditaccount=8400,
            date=dates[i % 336], voucherfield1="RE-%i" % i, postingtext="Müller & Söhne GmbH")
    return kne.as_dict()


if __name__ == "__main__":
    number = 200_000
    for name, call in CASES:
        best = min(timeit.repeat(call, number=number, repeat=5)) / number
        print(f"{name:32} {best * 1e9:8.0f} ns")
    best = min(timeit.repeat(datev_delivery, number=1, repeat=5))
    print(f"{'DATEV: 100,000 postings':32} {100_000 / best:8.0f} postings/s")
