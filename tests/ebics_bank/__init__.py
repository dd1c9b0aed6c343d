"""A small EBICS H003/H004 bank for the tests, on lxml and cryptography."""

from .bank import Bank, Fault  # noqa: F401
from .server import BankServer  # noqa: F401
