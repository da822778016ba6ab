"""`make bench` in miniature: every scenario once at a tiny size, tabrix and
the floors only, so a change that breaks a scenario shows here and not at the
end of a long run. The timings themselves are not looked at."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[1] / "bench" / "bench.py"


def test_quick_run_of_every_scenario(tmp_path):
    pytest.importorskip("xlsxwriter")  # makes the files the readers read
    pytest.importorskip("python_calamine")  # checks what the writers wrote
    proc = subprocess.run(
        [sys.executable, str(BENCH), "--quick", "--rows", "300", "--runs", "1", "--files", "3",
         "--stream-rows", "300", "--contenders", "tabrix,floor", "--keep", str(tmp_path),
         "--json", str(tmp_path / "runs.json")],
        capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    out = proc.stdout
    assert "ERROR" not in out and "WRONG" not in out, out
    for scenario in ("write", "styled", "read", "load", "sheets8-write", "sheets8-read",
                     "files-write", "files-read", "stream-write", "stream-read", "model"):
        assert re.search(rf"^{re.escape(scenario)}: ", out, re.M), (scenario, out)
    # every tabrix writer that ran had its file read back and found right
    checks = re.findall(r"^  (tabrix[^\n]*?)\s{2,}[\d.]+\s.*\s(\S+)$", out, re.M)
    assert checks and all(c in ("ok", "-") for _, c in checks), checks
    assert (tmp_path / "runs.json").stat().st_size > 0
