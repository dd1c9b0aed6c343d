"""pytest fixtures of the test bank.

`ebics_bank` starts a bank for one test, with the subscriber PARTNER1 /
USER0001 registered in state "new", and stops it afterwards. It hands out
`url`, `host_id`, `ca_file` (the CA to trust) and the bank's helpers:
`add_subscriber`, `subscriber(userid)` (its `state`, `keys`, `versions`),
`activate(userid)` after INI and HIA, `put_download(order_type, data,
segments=None)`, `downloads_left(order_type)`, `uploaded(order_type)`
(records with `data`, `order_id`, `params`), `add_pending_order`, `pending`,
`download_segment_size`, `keys` (the bank's private X and E keys, shared by
the banks of one test run), `requests` (every request body received),
`faults` (every refusal with its reason), `before_request` (a hook
called with each request body), `edit_answer` (a hook called with each
answer after it is signed, to change it in place) and `resign(answer)`. The bank's answers are checked against the
schema; one that fails the check fails the test."""

import pytest

from . import protocol
from .server import BankServer

HOST_ID = "ZELVBANK"
PARTNER_ID = "PARTNER1"
USER_ID = "USER0001"


_bank_keys = {}


@pytest.fixture
def ebics_bank(tmp_path_factory):
    # RSA generation is slow: the banks of one test run share their keys
    if not _bank_keys:
        _bank_keys.update(X=protocol.new_key(), E=protocol.new_key())
    with BankServer(tmp_path_factory.mktemp("ebics_bank"), HOST_ID, _bank_keys) as server:
        server.add_subscriber(PARTNER_ID, USER_ID)
        yield server
        assert server.response_errors == [], "the test bank answered against the schema"
