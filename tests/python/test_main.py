"""python3 -m pxr [--json] FILE...: pxr info's lines or JSON objects, its messages and its exit status."""

import os
import subprocess
import sys

from conftest import CASES, run_pxr


def _python_m_pxr(*args, stdin=None):
    environment = {k: v for k, v in os.environ.items() if k != "PXR_PLUGIN"}
    return subprocess.run([sys.executable, "-m", "pxr", *map(str, args)], capture_output=True, text=True,
                          errors="surrogateescape", input=stdin, env=environment)


def test_it_says_what_pxr_info_says_of_every_file(tmp_path):
    files = [c.path for c in CASES] + [tmp_path / "missing.pxr", tmp_path]
    for form in ([], ["--json"]):
        ours, theirs = _python_m_pxr(*form, *files), run_pxr("info", *form, *files)
        assert (ours.stdout, ours.stderr, ours.returncode) == (theirs.stdout, theirs.stderr, theirs.returncode)
        assert ours.returncode == 1
    assert ours.stdout.count("\n") == len(files) and ours.stdout.count('"fileSize":') > len(CASES) // 2


def test_it_reads_standard_input_as_pxr_does():
    case = next(c for c in CASES if c.name == "Encoded8bit3chTiled")
    for form in ([], ["--json"]):
        with open(case.path, "rb") as f:
            ours = subprocess.run([sys.executable, "-m", "pxr", *form, "-"], stdin=f, capture_output=True, text=True)
        with open(case.path, "rb") as f:
            theirs = subprocess.run([os.environ["PXR_TEST_PXR"], "info", *form, "-"], stdin=f, capture_output=True,
                                    text=True)
        assert (ours.stdout, ours.returncode) == (theirs.stdout, 0)
    assert ours.stdout.startswith('{"file":"-",')
    usage = _python_m_pxr()
    assert usage.returncode == 2 and "FILE" in usage.stderr
