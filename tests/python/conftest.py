import os
import subprocess
import sys
import textwrap

import pytest

# The sanitizer build preloads its runtime into this interpreter
# (ZELVORA_PRELOAD). Python children that import the package get it too;
# other programs (the tools the tests check output with) run without it.
_preload = os.environ.pop("ZELVORA_PRELOAD", None)
if _preload:
    os.environ.pop("LD_PRELOAD", None)
    _popen_init = subprocess.Popen.__init__

    def _init(self, args, *rest, **kwargs):
        program = args[0] if isinstance(args, (list, tuple)) else args
        if os.path.basename(str(program)).startswith("python"):
            kwargs["env"] = dict(kwargs.get("env") or os.environ, LD_PRELOAD=_preload)
        _popen_init(self, args, *rest, **kwargs)

    subprocess.Popen.__init__ = _init

# The EBICS test bank (tests/ebics_bank) and its fixture.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
pytest_plugins = ["ebics_bank.fixture"]


@pytest.fixture
def run_python():
    """Runs a fresh interpreter on the code (the package configures logging
    at import, so start-up behaviour is observed in a process of its own)."""

    def run(code):
        proc = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            env=dict(os.environ),
            timeout=60,
        )
        assert proc.returncode == 0, proc.stderr
        return proc.stdout

    return run
