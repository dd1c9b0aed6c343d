"""Every public callable, constructor, method and settable property of the
five modules, called with values a hostile caller passes: subclasses whose
methods fail or change the container being read, containers that hold
themselves, NUL, lone surrogates, huge numbers. Each call returns or raises
an ordinary exception; never a SystemError, never a crash. Orders go to an
address where nothing listens; files land in a directory of the test's."""
import inspect
import os

import pytest

from ebics_support import ring, subscriber
from zelvora import datev, ebics, iban, sepa, swift

MODULES = (iban, sepa, swift, datev, ebics)
NOWHERE = "https://127.0.0.1:1/ebics"


class Refused(Exception):
    pass


def refuse(*args, **kwargs):
    raise Refused


class RefusingStr(str):
    __eq__ = __ne__ = __lt__ = __hash__ = __str__ = __repr__ = __len__ = __iter__ = refuse
    __getitem__ = __contains__ = encode = upper = strip = split = refuse


class RefusingInt(int):
    __eq__ = __ne__ = __lt__ = __hash__ = __index__ = __int__ = __float__ = __bool__ = refuse
    __str__ = __repr__ = __format__ = refuse


class RefusingDict(dict):
    __iter__ = __len__ = __getitem__ = __contains__ = keys = items = values = get = refuse


class OddItems(dict):
    """A mapping whose items are no pairs."""

    def items(self):
        return [1, ("a", "b", "c")]

    def keys(self):
        return [1]


class RefusingList(list):
    __iter__ = __len__ = __getitem__ = __contains__ = refuse


def clearing_str(container):
    """Text that clears container when compared, hashed, shown or measured."""

    def clear(self, *args):
        container.clear()
        return str.__len__(self) if not args else False

    return type("ClearingStr", (str,), {
        "__eq__": clear, "__hash__": str.__hash__, "__len__": clear,
        "__str__": lambda s: (container.clear(), "x")[1],
        "__bool__": lambda s: container.clear() or True,
    })


def clearing_dict():
    cls = type("ClearingDict", (dict,), {
        "keys": lambda s: (s.clear(), [])[1],
        "items": lambda s: (s.clear(), [])[1],
        "__iter__": lambda s: (s.clear(), iter([]))[1],
    })
    d = cls()
    text = clearing_str(d)
    d.update({"iban": text("DE89370400440532013000"), "mref": text("M1"), "signed": text(""),
              "a": [text("b")] * 3, text("k"): 10**30})
    return d


def clearing_list():
    items = []
    text = clearing_str(items)
    items.extend([text("a"), 10**30, text("DE89370400440532013000"), text("")])
    return items


def cleared_by_its_items():
    d = {}
    text = clearing_str(d)
    d.update((text("k%d" % i), text("v%d" % i)) for i in range(4))
    return d


def self_containing_list():
    x = []
    x.append(x)
    return x


def self_containing_dict():
    x = {}
    x["mref"] = x["iban"] = x["a"] = x
    return x


# Fresh values for each call: a call may change or clear what it is given.
HOSTILE = {
    "None": lambda: None,
    "huge int": lambda: 10**400,
    "huge negative": lambda: -(2**64) - 1,
    "nan": lambda: float("nan"),
    "inf": lambda: float("inf"),
    "NUL": lambda: "a\x00b",
    "NUL bytes": lambda: b"\x00\xff",
    "lone surrogate": lambda: "\ud800",
    "refusing str": lambda: RefusingStr("DE89370400440532013000"),
    "refusing int": lambda: RefusingInt(3),
    "refusing dict": lambda: RefusingDict(a="b"),
    "odd items": lambda: OddItems(a="b"),
    "refusing list": lambda: RefusingList(["a"]),
    "clearing dict": clearing_dict,
    "clearing list": clearing_list,
    "dict cleared by its items": cleared_by_its_items,
    "self-containing list": self_containing_list,
    "self-containing dict": self_containing_dict,
    "object": object,
}

STATEMENT = (
    '<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"><BkToCstmrStmt><GrpHdr>'
    "<MsgId>DOC</MsgId></GrpHdr><Stmt><Acct><Id><IBAN>DE89370400440532013000</IBAN></Id></Acct>"
    '<Ntry><Amt Ccy="EUR">1.00</Amt><CdtDbtInd>CRDT</CdtDbtInd></Ntry></Stmt></BkToCstmrStmt>'
    "</Document>")


def creditor():
    account = sepa.Account(("DE89370400440532013000", "COBADEFFXXX"), "Muster GmbH", "DE", "Berlin",
                           "10115", "Hauptstr. 1")
    account.set_creditor_id("DE98ZZZ09999999999")
    return account


def good_values(made):
    """Ordinary arguments by parameter name, so that a hostile value in one
    position reaches its check."""
    debtor = sepa.Account("DE02120300000000202051", "Erika Mustermann")
    debtor.set_mandate("M1", "2024-01-01")
    return {
        "iban": "DE89370400440532013000", "bic": "COBADEFFXXX", "country": "DE", "name": "Name",
        "bankcode": "37040044", "iban_or_bic": "COBADEFFXXX", "data": b":20:X\n",
        "value": 1, "currency": "EUR", "amount": sepa.Amount(1, "EUR"), "account": debtor,
        "mref": "M1", "signed": "2024-01-01", "purpose": "Purpose", "eref": "E1",
        "xml": STATEMENT, "path": "store", "keys": {}, "passphrase": "passphrase",
        "keyring": made["ring"], "hostid": "HOST", "url": NOWHERE, "partnerid": "PARTNER1",
        "userid": "USER0001", "bank": made["bank"], "user": made["user"], "adviserid": 12345,
        "advisername": "Muster", "clientid": 99, "order_type": "STA", "transaction": None,
        "keyversion": "A006", "bitlength": 1536, "bankname": "Bank", "code": "091010",
        "filetype": "pain.001.001.03", "document": "target.pdf", "iterations": 1000,
    }


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    here = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("hostile"))
    saved_url = sepa.Amount._url
    sepa.Amount._url = NOWHERE
    with open("target.pdf", "wb") as f:
        f.write(b"%PDF-1.4\n%%EOF\n")
    user = subscriber()
    keys = ring()
    bank = ebics.EbicsBank(keys, "HOST", NOWHERE)
    made = {"ring": keys, "user": user, "bank": bank}
    made["samples"] = {
        "Account": creditor,
        "Amount": lambda: sepa.Amount(1, "EUR"),
        "SEPATransaction": lambda: next(iter(sepa.CAMTDocument(STATEMENT))),
        "SEPACreditTransfer": lambda: sepa.SEPACreditTransfer(creditor()),
        "SEPADirectDebit": lambda: sepa.SEPADirectDebit(creditor()),
        "CAMTDocument": lambda: sepa.CAMTDocument(STATEMENT),
        "Mandate": lambda: sepa.Mandate({"mref": "M1", "signed": None}),
        "MandateManager": lambda: sepa.MandateManager("store", creditor()),
        "DatevKNE": lambda: datev.DatevKNE(12345, "Muster", 99, "AB"),
        "EbicsKeyRing": ring,
        "EbicsBank": lambda: ebics.EbicsBank(ring(), "HOST", NOWHERE),
        "EbicsUser": lambda: user,
        "EbicsClient": lambda: ebics.EbicsClient(bank, user),
    }
    made["good"] = good_values(made)
    yield made
    sepa.Amount._url = saved_url
    os.chdir(here)


def callables():
    """(name, how to reach it from the samples) of every public callable."""
    out = []
    for module in MODULES:
        for name in module.__all__:
            obj = getattr(module, name)
            out.append((module.__name__ + "." + name, name, None))
            if not isinstance(obj, type):
                continue
            for attr, static in sorted(vars(obj).items()):
                usable = callable(static) or hasattr(static, "__set__")
                special = attr in ("__iter__", "__getitem__", "__setitem__", "__delitem__",
                                   "__contains__", "__len__")
                if usable and (not attr.startswith("_") or special):
                    out.append((module.__name__ + "." + name + "." + attr, name, attr))
    return out


def parameters(function):
    try:
        return list(inspect.signature(function).parameters.values())
    except (TypeError, ValueError):
        return None


def argument_lists(function, good, value):
    """The hostile value in each position, the others ordinary."""
    params = parameters(function)
    if params is None:
        yield (value,), {}
        return
    plain = [p for p in params if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    for i, target in enumerate(plain):
        args = []
        for p in plain[:i]:
            args.append(good.get(p.name, None if p.default is p.empty else p.default))
        args.append(value)
        for p in plain[i + 1:]:
            if p.default is not p.empty:
                break
            args.append(good.get(p.name))
        yield tuple(args), {}
    if any(p.kind == p.VAR_KEYWORD for p in params):
        yield (), {"eref": value, "reversal": value, "purpose": value}
    if not plain:
        yield (), {}


def ordinary(call):
    try:
        call()
    except SystemError:
        raise
    except Exception:
        pass


def module_object(qualname):
    module, _, name = qualname.rpartition(".")
    return getattr({m.__name__: m for m in MODULES}[module], name)


@pytest.mark.parametrize("qualname, cls, attr", callables(), ids=[c[0] for c in callables()])
def test_hostile_values_raise_ordinary_errors(made, qualname, cls, attr):
    good = made["good"]
    for factory in HOSTILE.values():
        if attr is None:
            function = module_object(qualname)
            for args, kwargs in argument_lists(function, good, factory()):
                ordinary(lambda: function(*args, **kwargs))
            continue
        if cls not in made["samples"]:
            return
        sample = ordinary_sample(made, cls)
        if sample is None:
            return
        static = inspect.getattr_static(type(sample), attr)
        if hasattr(static, "__set__") and not callable(static):
            ordinary(lambda: setattr(sample, attr, factory()))
            continue
        bound = getattr(sample, attr, None)
        if not callable(bound) or isinstance(bound, type):
            return
        for args, kwargs in argument_lists(bound, good, factory()):
            ordinary(lambda: bound(*args, **kwargs))


def ordinary_sample(made, cls):
    try:
        return made["samples"][cls]()
    except SystemError:
        raise
    except Exception:
        return None
