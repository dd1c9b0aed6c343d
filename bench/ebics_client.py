"""EBICS client against the test bank on 127.0.0.1: a C53 download of a 10 MB
statement ZIP in 1 MB segments and a CCT upload of 10,000 payments. Prints
the whole time and the client's own CPU time against the rest (bank and network).

    PYTHONPATH=build/python:tests python3 bench/ebics_client.py"""

import io
import os
import sys
import tempfile
import time
import zipfile

import zelvora

zelvora.cryptolib = "cryptography"
from zelvora import ebics, sepa  # noqa: E402

from ebics_bank import protocol  # noqa: E402
from ebics_bank.server import BankServer  # noqa: E402


def timed_bank(server):
    spent = [0.0]
    handle = server.bank.handle

    def wrapped(body):
        t = time.perf_counter()
        try:
            return handle(body)
        finally:
            spent[0] += time.perf_counter() - t

    server.bank.handle = wrapped
    return spent


def main():
    directory = tempfile.mkdtemp()
    keys = {"X": protocol.new_key(), "E": protocol.new_key()}
    with BankServer(directory, "ZELVBANK", keys) as server:
        server.add_subscriber("PARTNER1", "USER0001")
        ring = ebics.EbicsKeyRing({}, "bench passphrase")
        user = ebics.EbicsUser(ring, "PARTNER1", "USER0001")
        user.create_keys("A006", 2048)
        client = ebics.EbicsClient(ebics.EbicsBank(ring, server.host_id, server.url), user)
        client.check_ssl_certificates = False
        client.INI()
        client.HIA()
        server.activate("USER0001")
        client.HPB()
        client.bank.activate_keys()
        spent = timed_bank(server)

        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            z.writestr("camt053.xml", os.urandom(5 * 1024 * 1024).hex().encode())
        archive = out.getvalue()
        server.download_segment_size = 1048576
        server.put_download("C53", archive)
        spent[0] = 0.0
        t, cpu = time.perf_counter(), time.thread_time()
        client.C53()
        client.confirm_download()
        report("C53 download of 10 MB", time.perf_counter() - t, spent[0], time.thread_time() - cpu)

        account = sepa.Account(("DE02120300000000202051", "BYLADEM1001"), "Zelvora GmbH")
        sct = sepa.SEPACreditTransfer(account)
        creditor = sepa.Account(("AT611904300234573201", "BKAUATWW"), "Creditor")
        for i in range(10000):
            sct.add_transaction(creditor, sepa.Amount("1.%02d" % (i % 100)), "Invoice %d" % i)
        document = sct.render()
        spent[0] = 0.0
        t, cpu = time.perf_counter(), time.thread_time()
        client.CCT(document)
        report("CCT upload of 10,000 payments (%d bytes)" % len(document), time.perf_counter() - t,
               spent[0], time.thread_time() - cpu)


def report(name, total, bank, client_cpu):
    # The client's own work is the CPU time of this thread; the rest of the
    # wall time is the bank's handler and the network.
    rest = total - client_cpu
    print("%s: %.3f s in all; client CPU %.3f s = %.0f%% of the bank's side and network (%.3f s, "
          "bank handler %.3f s)" % (name, total, client_cpu, 100 * client_cpu / rest, rest, bank))


if __name__ == "__main__":
    sys.exit(main())
