"""What the Python tests share: the built qelvar to compare with, the
corpus, seeded data, and the reasons for skipping, which the run's summary
repeats in the form the project's list of skip reasons reads."""
import os
import random
import subprocess

import pytest

BLOCK_SIZE = 57344
# The sizes at the block edges.
EDGE_SIZES = [0, 1, BLOCK_SIZE - 1, BLOCK_SIZE, BLOCK_SIZE + 1]
CORPUS_NAMES = ["dickens", "mr", "nci", "ooffice", "osdb", "reymont", "xml"]


def _missing_reasons():
    reasons = {}
    path = os.environ.get("QELVAR_PYTHON_MISSING")
    if path and os.path.exists(path):
        with open(path) as listing:
            for line in listing:
                module, _, reason = line.rstrip("\n").partition("=")
                if module:
                    reasons[module] = reason
    return reasons


_REASONS = _missing_reasons()


def need(module):
    """Imports module, or skips with the reason the configure step gave."""
    reason = _REASONS.get(module, "%s is not installed" % module)
    return pytest.importorskip(module, reason=reason)


def qelvar():
    binary = os.environ.get("QELVAR_BINARY")
    if not binary:
        pytest.skip("QELVAR_BINARY is not set: run the tests through ctest")
    return binary


def run_qelvar(mode, source, target):
    result = subprocess.run([qelvar(), mode, str(source), str(target)], stdout=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stdout[-200:]


def corpus_file(name):
    folder = os.environ.get("QELVAR_CORPUS_DIR", "")
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        source = os.environ.get("QELVAR_CORPUS_SOURCE", "../shared/corpus")
        pytest.skip("corpus not found at %s: configure with -DQELVAR_CORPUS_SOURCE=DIR to name "
                    "the corpus folder" % source)
    return path


def text_lines(seed, count, width=60):
    """Lines of words, of many lengths, from a seeded generator."""
    rng = random.Random(seed)
    words = ["tarnel", "block", "header", "qelvar", "packed", "file", "line", "x", "", "dask"]
    return "".join(" ".join(rng.choice(words) for _ in range(rng.randrange(width // 6))) + "\n"
                   for _ in range(count))


def mixed_bytes(seed, size):
    """Bytes that compress in parts: text, runs and noise, seeded."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        if kind == 0:
            out += text_lines(rng.random(), 20).encode()
        elif kind == 1:
            out += bytes([rng.randrange(256)]) * rng.randrange(1, 3000)
        else:
            out += rng.randbytes(rng.randrange(1, 2000))
    return bytes(out[:size])


def pytest_terminal_summary(terminalreporter):
    # One "<reason>: skipped" line per skipped test, as the project's other
    # test programs print them, for the list of reasons after a ctest run.
    for report in terminalreporter.stats.get("skipped", []):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        reason = reason.removeprefix("Skipped: ")
        terminalreporter.write_line("%s: skipped" % reason)
