"""Cost of declared operations called from Python, next to an empty Python
function: PYTHONPATH=build/python /usr/bin/python3 bench/python_calls.py"""

import timeit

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

if __name__ == "__main__":
    number = 200_000
    for name, call in CASES:
        best = min(timeit.repeat(call, number=number, repeat=5)) / number
        print(f"{name:32} {best * 1e9:8.0f} ns")
