"""Amount.update_exchange_rates against a local HTTPS feed: Python's ssl and
http.server behind certificates made by the openssl command."""
import datetime
import http.server
import logging
import os
import ssl
import subprocess
import threading
import time
from decimal import Decimal, InvalidOperation

import pytest

from zelvora.sepa import Amount

FEED = """<?xml version="1.0" encoding="UTF-8"?>
<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01"{ns}>
  <gesmes:subject>Reference rates</gesmes:subject>
  <Cube>
    <Cube time="{date}">
{rates}
    </Cube>
  </Cube>
</gesmes:Envelope>
"""


def feed(date="2024-05-31", namespace=True, **rates):
    lines = "\n".join('      <Cube currency="%s" rate="%s"/>' % item for item in rates.items())
    ns = ' xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref"' if namespace else ""
    return FEED.format(ns=ns, date=date, rates=lines).encode()


def openssl(*args):
    subprocess.run(("openssl",) + args, check=True, capture_output=True)


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    d = tmp_path_factory.mktemp("feed-certs")
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + ca,
                "-keyout", str(d / (ca + ".key")), "-out", str(d / (ca + ".pem")))
    for name, host, ca in (("good", "localhost", "ca"), ("wrong-host", "other.example", "ca"),
                           ("untrusted", "localhost", "other-ca")):
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + host,
                "-keyout", str(d / (name + ".key")), "-out", str(d / (name + ".csr")))
        (d / (name + ".ext")).write_text("subjectAltName=DNS:%s\n" % host)
        openssl("x509", "-req", "-in", str(d / (name + ".csr")), "-CA", str(d / (ca + ".pem")),
                "-CAkey", str(d / (ca + ".key")), "-CAcreateserial", "-days", "2",
                "-extfile", str(d / (name + ".ext")), "-out", str(d / (name + ".pem")))
    return d


class Feed:
    """The documents served, by path; requests seen."""

    def __init__(self):
        self.documents = {}
        self.requests = []


@pytest.fixture(scope="module")
def servers(certificates):
    served = Feed()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            served.requests.append(self.path)
            body = served.documents.get(self.path)
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # handshakes the client refuses

    ports, running = {}, []
    for name in ("good", "wrong-host", "untrusted"):
        httpd = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(certificates / (name + ".pem")), str(certificates / (name + ".key")))
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        ports[name] = httpd.server_address[1]
        running.append(httpd)
    yield served, ports
    for httpd in running:
        httpd.shutdown()


@pytest.fixture
def feed_at(servers, certificates, monkeypatch):
    """Points Amount._url at a document on one of the servers; the test CA is
    the only one trusted."""
    served, ports = servers
    monkeypatch.setenv("SSL_CERT_FILE", str(certificates / "ca.pem"))
    saved = (Amount.effective_date, Amount._last_update, Amount._url, dict(Amount.exchange_rates))
    Amount.exchange_rates.clear()
    Amount.effective_date = None
    Amount._last_update = None

    def at(body, server="good", path="/eurofxref-daily.xml"):
        served.documents[path] = body
        Amount._url = "https://localhost:%d%s" % (ports[server], path)

    yield at
    Amount.effective_date, Amount._last_update, Amount._url = saved[:3]
    Amount.exchange_rates.clear()
    Amount.exchange_rates.update(saved[3])


def state():
    return dict(Amount.exchange_rates), Amount.effective_date, Amount._last_update


def test_default_url_is_the_feeds_https_address():
    assert Amount._url == "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml"


def test_refresh_from_the_feed(feed_at, caplog):
    table = Amount.exchange_rates
    feed_at(feed(USD="1.0848", JPY="170.32"))
    before = time.time()
    with caplog.at_level(logging.DEBUG, logger="zelvora.sepa"):
        assert Amount.update_exchange_rates() is True
    assert Amount.exchange_rates is table
    assert table == {"USD": Decimal("1.0848"), "JPY": Decimal("170.32")}
    assert Amount.effective_date == datetime.date(2024, 5, 31)
    assert before <= Amount._last_update <= time.time()
    messages = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "zelvora.sepa"]
    assert messages[0] == ("INFO", "updating exchange rates")
    assert messages[1][0] == "DEBUG" and messages[1][1].startswith("XML response:\n<?xml")

    first = Amount._last_update
    time.sleep(0.01)
    assert Amount.update_exchange_rates() is False
    assert Amount._last_update > first
    feed_at(feed(date="2024-06-03", USD="1.0848", JPY="170.32"))
    assert Amount.update_exchange_rates() is True
    feed_at(feed(date="2024-06-03", USD="1.0850", JPY="170.32"))
    assert Amount.update_exchange_rates() is True
    feed_at(feed(date="2024-06-03", USD="1.08500", JPY="170.32"))
    assert Amount.update_exchange_rates() is False
    assert str(table["USD"]) == "1.08500"
    table["CHF"] = Decimal("0.98")
    feed_at(feed(date="2024-06-03", namespace=False, USD="1.08500"))
    assert Amount.update_exchange_rates() is True
    assert table == {"USD": Decimal("1.085")}
    feed_at(feed(date="2024-06-03"))
    assert Amount.update_exchange_rates() is True
    assert table == {}


def test_conversion_fetches_into_an_empty_table(feed_at):
    feed_at(feed(USD="1.0848"))
    assert repr(Amount(100).convert("USD")) == "Amount('108.48', 'USD')"
    assert Amount.effective_date == datetime.date(2024, 5, 31)


def test_a_subclass_keeps_its_own_date(feed_at):
    class Mine(Amount):
        pass
    feed_at(feed(USD="1.0848"))
    assert Mine.update_exchange_rates() is True
    assert Mine.effective_date == datetime.date(2024, 5, 31) and Amount.effective_date is None
    assert Mine._last_update is not None and Amount._last_update is None
    assert Amount.exchange_rates == {"USD": Decimal("1.0848")}  # the one shared table
    del Mine.effective_date, Mine._last_update


@pytest.mark.parametrize("element, error", [
    ('rate="abc"', InvalidOperation),
    ('rate="0"', ValueError),
    ('rate="-1.5"', ValueError),
    ('rate="NaN"', ValueError),
    ('rate="Infinity"', ValueError),
    ('rate="sNaN"', ValueError),
    ("", TypeError),
])
def test_a_bad_rate_element_changes_no_rate(feed_at, element, error):
    feed_at(feed(USD="1.0848", JPY="170.32"))
    Amount.update_exchange_rates()
    table, date, last = state()
    bad = feed(date="2024-06-03", USD="1.09", JPY="171").replace(
        b'currency="JPY" rate="171"', b'currency="JPY" ' + element.encode())
    feed_at(bad)
    with pytest.raises(error):
        Amount.update_exchange_rates()
    # The rates and the date stay; the fetch counts, so the pause holds.
    assert state()[:2] == (table, date)
    assert Amount._last_update > last


def refused(call, error):
    before = state()
    with pytest.raises(error) as info:
        call()
    assert state() == before
    return str(info.value)


def test_documents_without_a_readable_date_change_nothing(feed_at):
    feed_at(feed(USD="1.0848"))
    Amount.update_exchange_rates()
    for body, error, message in (
            (b"<a><b/></a>", RuntimeError, "invalid server respone"),
            (b"not xml", ValueError, None),
            (feed()[:120], ValueError, None),
            (feed(date="31.05.2024"), ValueError,
             "time data '31.05.2024' does not match format '%Y-%m-%d'"),
            (feed(date="2024-02-30"), ValueError, "day is out of range for month"),
            (feed().replace(b'time="2024-05-31"', b""), TypeError, None),
            (b"<a>" + b"<b/>" * (1 << 19) + b"</a>", OSError, None)):  # larger than 1 MiB
        feed_at(body)
        text = refused(Amount.update_exchange_rates, error)
        if message:
            assert text == message


def test_the_peer_is_verified(feed_at):
    feed_at(feed(USD="1.0848"), server="wrong-host")
    assert "localhost" in refused(Amount.update_exchange_rates, ValueError)
    feed_at(feed(USD="1.0848"), server="untrusted")
    refused(Amount.update_exchange_rates, ValueError)
    # A failed fetch in a conversion: no fallback, and the next one tries again.
    Amount.exchange_rates.clear()
    refused(lambda: Amount(1).convert("USD"), ValueError)


def test_plain_http_still_works_when_set(feed_at):
    served = http.server.ThreadingHTTPServer(("127.0.0.1", 0), type(
        "Plain", (http.server.BaseHTTPRequestHandler,), {
            "log_message": lambda self, *a: None,
            "do_GET": lambda self: (self.send_response(200), self.send_header("Content-Length", str(len(feed(USD="2")))),
                                    self.end_headers(), self.wfile.write(feed(USD="2")))}))
    threading.Thread(target=served.serve_forever, daemon=True).start()
    try:
        Amount._url = "http://127.0.0.1:%d/" % served.server_address[1]
        assert Amount.update_exchange_rates() is True
        assert Amount.exchange_rates == {"USD": Decimal("2")}
    finally:
        served.shutdown()
