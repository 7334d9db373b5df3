"""Threads: the GIL is released while blocks are packed, restored and
checksummed, so that other Python threads run during those calls; and
threads that restore files at the same time each get their own file's
bytes.

Whether another thread runs during a call is seen by the call itself, not
by timing threads against one: a thread that only counts is watched through
one long call, and the longest stretch in which it made no progress must be
a small part of the call. Were the GIL held, the counter would stand still
for the whole call, on any number of processors; released, it stops only
for as long as the system's scheduler keeps it waiting. (The benchmark
times threads against one; here a shared or 2-core machine running other
tests at the same time would make a timing meaningless.)"""
import functools
import io
import mmap
import sys
import threading
import time
import zlib

import pytest

import tarnel
from conftest import mixed_bytes

PIECE = mixed_bytes(7, 16 << 20)
# Long enough that a call takes tens of milliseconds on a fast processor,
# far longer than the scheduler keeps a runnable thread waiting.
LONG_INPUT = PIECE * 4
LONG_PACKED = tarnel.compress(LONG_INPUT)


def longest_stall_share(call):
    """Runs call() while another thread counts; returns the longest time in
    which the counter made no progress during the call, as a share of the
    call's time."""
    stalls = []  # (last progress, next progress) wherever that was over 1 ms
    running = threading.Event()
    stop = threading.Event()

    def count():
        last = time.perf_counter()
        running.set()
        while not stop.is_set():
            now = time.perf_counter()
            if now - last > 0.001:
                stalls.append((last, now))
            last = now

    # A thread that waits for the GIL gets it after the switch interval at
    # most; a short one keeps that wait, where the call takes the GIL back
    # for a moment, a small part of the call's time.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0002)
    try:
        counter = threading.Thread(target=count)
        counter.start()
        running.wait()
        start = time.perf_counter()
        call()
        end = time.perf_counter()
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(interval)
    within = [min(later, end) - max(earlier, start) for earlier, later in stalls
              if later > start and earlier < end]
    return max(within, default=0.0) / (end - start)


# Made before the call, so that the call's time is the restoring alone.
RESTORED = bytearray(len(LONG_INPUT))


def restore_into_memory():
    tarnel._tarnel.Restorer().readinto(LONG_PACKED, 0, len(LONG_PACKED), RESTORED)


ZERO_PAGES = 256 << 20


@functools.cache
def crc32_of_zero_pages():
    with mmap.mmap(-1, ZERO_PAGES) as zeros:
        return zlib.crc32(zeros)


def checksum_of_untouched_pages():
    # Memory that is never written reads as the one zero page: a long
    # checksum call (the system maps that page at every 4 KiB) over no real
    # memory.
    expected = crc32_of_zero_pages()
    with mmap.mmap(-1, ZERO_PAGES) as zeros:
        assert tarnel.crc32(zeros) == expected


CALLS = {
    "compress": lambda: tarnel.compress(LONG_INPUT),
    "Compressor": lambda: tarnel.Compressor().compress(LONG_INPUT),
    "decompress": lambda: tarnel.decompress(LONG_PACKED),
    "Decompressor": lambda: tarnel.Decompressor().decompress(LONG_PACKED),
    "the file object's restorer": restore_into_memory,
    "crc32": checksum_of_untouched_pages,
}


@pytest.mark.parametrize("name", CALLS)
def test_other_threads_run_during_the_call(name):
    # Up to three tries, to see past a moment in which the scheduler kept the
    # counter waiting; a held GIL stalls it for the whole call every time.
    shares = []
    while len(shares) < 3 and (not shares or shares[-1] >= 0.5):
        shares.append(longest_stall_share(CALLS[name]))
    assert shares[-1] < 0.5, "%s: the counting thread stood still for %s of the call" % (
        name, ", ".join("%.0f %%" % (100 * share) for share in shares))


# Four distinct files restored at once, each by its own thread.
FILES = [mixed_bytes(seed, 1 << 20) for seed in range(4)]
PACKED = [tarnel.compress(data) for data in FILES]


def by_decompress(packed):
    return tarnel.decompress(packed)


def by_file_object(packed):
    with tarnel.open(io.BytesIO(packed)) as reader:
        return reader.read()


@pytest.mark.parametrize("restore", [by_decompress, by_file_object])
def test_threads_restore_their_own_files(restore):
    results = [None] * len(PACKED)
    failures = []

    def run(index):
        try:
            for _ in range(4):
                results[index] = restore(PACKED[index])
        except BaseException as failure:
            failures.append(failure)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(PACKED))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]
    assert results == FILES
