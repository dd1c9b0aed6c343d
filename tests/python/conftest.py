import os
import subprocess
import sys
import textwrap

import pytest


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
