"""Threads restore in parallel: the GIL is released while blocks are
restored, so n threads restoring n files take far less than n times one
file's time (with the GIL held they would take n times as long)."""
import io
import os
import threading
import time

import pytest

import tarnel
from conftest import mixed_bytes

# Four distinct files of 4 MiB, each restored ROUNDS times: long enough to
# time, small enough that the outputs come from memory already mapped, so
# that the threads share no page faults and little memory bandwidth.
FILES = [mixed_bytes(seed, 4 << 20) for seed in range(4)]
PACKED = [tarnel.compress(data) for data in FILES]
ROUNDS = 8


def by_decompress(packed):
    for _ in range(ROUNDS):
        restored = tarnel.decompress(packed)
    return restored


def by_file_object(packed):
    """Reads into one buffer, 1 MiB at a time; returns a digest of it all.
    (Far smaller reads of such fast data spend more of their time in Python,
    under the GIL, than in the library.)"""
    buffer = bytearray(1 << 20)
    for _ in range(ROUNDS):
        crc, size = 0, 0
        with tarnel.open(io.BytesIO(packed)) as reader:
            while count := reader.readinto(buffer):
                crc = tarnel.crc32(memoryview(buffer)[:count], crc)
                size += count
    return crc, size


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def in_threads(restore, count, results):
    """Runs restore on the first count files, one thread each; a failure in
    a thread is raised here."""
    failures = []

    def run(index):
        try:
            results[index] = restore(PACKED[index])
        except BaseException as failure:
            failures.append(failure)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


# Memory for each file's bytes, made before the threads start.
OUTPUTS = {id(packed): bytearray(len(data)) for packed, data in zip(PACKED, FILES)}


def into_memory_made_before(packed):
    """The machine's ceiling: one library call a file, into memory made
    beforehand, nothing of Python between the blocks."""
    for _ in range(ROUNDS):
        tarnel._tarnel.Restorer().readinto(packed, 0, len(packed), OUTPUTS[id(packed)])
    return True


@pytest.mark.parametrize("restore", [by_decompress, by_file_object])
def test_threads_restore_in_parallel(restore):
    if os.environ.get("QELVAR_SANITIZED"):
        pytest.skip("timings under the sanitizers mean nothing; the release suite runs this")
    count = min(4, len(os.sched_getaffinity(0)))
    if count < 2:
        pytest.skip("fewer than 2 processors to run threads on")
    results = [None] * count
    # The best of three runs each way, to see past a busy moment.
    one = min(timed(lambda: restore(PACKED[0])) for _ in range(3))
    parallel = min(timed(lambda: in_threads(restore, count, results)) for _ in range(3))
    expected = FILES if restore is by_decompress else [(tarnel.crc32(f), len(f)) for f in FILES]
    assert results == expected[:count]
    # Held, the GIL makes it count * one; released, about one, or what the
    # machine allows just now: a shared one may run even the library's own
    # calls in threads at twice one's time or more.
    done = [None] * count
    ceiling = min(timed(lambda: in_threads(into_memory_made_before, count, done))
                  for _ in range(3))
    assert done == [True] * count
    limit = max(max(1.5, count / 2) * one, 1.3 * ceiling)
    assert parallel < limit, (
        "%d threads took %.1fx one file's time (%.3f s against %.3f s; the library alone %.3f s)"
        % (count, parallel / one, parallel, one, ceiling))
