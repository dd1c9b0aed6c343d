"""Payment documents through the Python API: 10,000 and 100,000 payments
added with add_transaction and rendered, with the peak memory of each run.
Rates are per second of the process's CPU time, which a busy machine
disturbs less than wall time: PYTHONPATH=build/python /usr/bin/python3
bench/sepa_documents.py"""

import resource
import subprocess
import sys
import time

RUN = r"""
import resource, sys, time
from zelvora.sepa import Account, SEPACreditTransfer, SEPADirectDebit
kind, n = sys.argv[1], int(sys.argv[2])
debit = kind == "debit"
local = Account(("DE89370400440532013000", "COBADEFFXXX"), "Zelvora GmbH")
if debit:
    local.set_creditor_id("DE98ZZZ09999999999")
payees = []
for i, iban in enumerate(["AT611904300234573201", "FR1420041010050500013M02606",
                          "NL91ABNA0417164300", "DE89370400440532013000"]):
    a = Account(iban, "Payee %d" % i)
    if debit:
        a.set_mandate("MANDATE-%d" % i, "2026-01-01", True)
    payees.append(a)
purposes = ["Invoice %d" % i for i in range(n)]
erefs = ["E2E-%d" % i for i in range(n)]
amounts = [10.0 + i % 1000 for i in range(n)]
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
doc = (SEPADirectDebit if debit else SEPACreditTransfer)(local)
add = doc.add_transaction
start = time.process_time()
for i in range(n):
    add(payees[i % 4], amounts[i], purposes[i], erefs[i], None, "2027-01-04")
added = time.process_time()
xml = doc.render()
done = time.process_time()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(added - start, done - added, len(xml), (peak - base) / 1024)
"""


def main():
    print(f"{'document':16} {'payments':>9} {'add/s':>10} {'render/s':>10} {'both/s':>10} {'MB':>7}")
    for kind in ("transfer", "debit"):
        for n in (10_000, 100_000):
            out = subprocess.run([sys.executable, "-c", RUN, kind, str(n)], capture_output=True,
                                 text=True, check=True).stdout.split()
            add, render, size, mb = float(out[0]), float(out[1]), int(out[2]), float(out[3])
            print(f"{kind:16} {n:9} {n / add:10.0f} {n / render:10.0f} {n / (add + render):10.0f}"
                  f" {mb:7.1f}")


if __name__ == "__main__":
    main()
