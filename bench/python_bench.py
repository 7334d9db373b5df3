#!/usr/bin/env python3
"""Times the Python package tarnel against the C library, the peers'
Python modules and, on a dask LocalCluster, against itself on one worker.

    bench/python_bench.py [--rounds N] [--dask-bytes 1e9] [--workers W]

Needs the release build (its Python package: cmake --workflow --preset
check, or cmake --build --preset release) and tarnel_bench from the bench
preset for the C figures, Debian's python3 with python3-lz4,
python3-zstandard, python3-dask and python3-distributed, and the gzip and
wc tools. Every figure in one table comes from one run in which the
contenders take turns, round after round, pinned to the same processors;
read the ratios first, as the machine may be shared.

1. In memory, the whole corpus: tarnel.compress and tarnel.decompress
   against the C packed-file writer and reader that tarnel_bench times
   (whole files, one piece), and the file object read in 64 KiB calls
   (read, and readinto into one buffer) against the same reader.
2. The lines of the corpus's text, iterated from a file opened in text mode
   by tarnel.open, gzip.open (level 1), lz4.frame.open and zstandard.open
   (level 1).
3. Threads: 4 files restored by 4 threads against one file alone.
4. dask: a packed text file of about --dask-bytes (made from the corpus's
   text, in --work), its lines counted by tarnel.dask.read_text on a
   LocalCluster of W single-threaded worker processes against 1 worker, and
   the same data as one .gz through dask.bag.read_text; the count against
   `wc -l` on the file that `qelvar d` restores; the workers' peak memory.
"""
import argparse
import gzip
import io
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import compare_tools  # noqa: E402  (the processor's description, the corpus)

REPO = HERE.parent
PIECE = 1 << 16
TEXT_FILES = ["dickens", "nci", "reymont", "xml"]


def best_of(work, repeat):
    """The shortest of repeat timed calls, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def c_throughput(tarnel_bench, corpus, cpu, files):
    """Seconds per file of the C writer and reader, whole files in one piece,
    from one run of tarnel_bench pinned to cpu."""
    names = "|".join(path.name for path in files)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = ["taskset", "-c", str(cpu), str(tarnel_bench), "--corpus=" + str(corpus),
                   "--benchmark_filter=^file_(pack/writer|restore/reader)/(%s)$" % names,
                   "--benchmark_min_time=0.3", "--benchmark_out_format=json",
                   "--benchmark_out=" + out.name]
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        results = json.load(out)
    seconds = {}
    for bench in results["benchmarks"]:
        operation, _, name = bench["name"].split("/")
        seconds[(operation, name)] = bench["real_time"] * {"ns": 1e-9, "us": 1e-6,
                                                           "ms": 1e-3}[bench["time_unit"]]
    return seconds


def python_timings(tarnel, data, packed, repeat):
    def read_pieces():
        with tarnel.open(io.BytesIO(packed)) as reader:
            while reader.read(PIECE):
                pass

    def readinto_pieces():
        buffer = bytearray(PIECE)
        with tarnel.open(io.BytesIO(packed)) as reader:
            while reader.readinto(buffer):
                pass

    return {
        "compress": best_of(lambda: tarnel.compress(data), repeat),
        "decompress": best_of(lambda: tarnel.decompress(packed), repeat),
        "read": best_of(read_pieces, repeat),
        "readinto": best_of(readinto_pieces, repeat),
    }


def in_memory(args, tarnel, files, cpu):
    data = {path.name: path.read_bytes() for path in files}
    packed = {name: tarnel.compress(value) for name, value in data.items()}
    total = sum(len(value) for value in data.values())
    c_rounds, py_rounds = [], []
    for _ in range(args.rounds):
        c_rounds.append(c_throughput(args.tarnel_bench, args.corpus_dir, cpu, files))
        py_rounds.append({name: python_timings(tarnel, data[name], packed[name], 3)
                          for name in data})
    def corpus_mb_s(seconds_of):
        per_file = [statistics.median(seconds_of(r, name) for r in range(args.rounds))
                    for name in data]
        return total / sum(per_file) / 1e6

    c_pack = corpus_mb_s(lambda r, n: c_rounds[r][("file_pack", n)])
    c_restore = corpus_mb_s(lambda r, n: c_rounds[r][("file_restore", n)])
    rows = [("tarnel.compress", "C writer", corpus_mb_s(lambda r, n: py_rounds[r][n]["compress"]),
             c_pack)]
    for label, key in [("tarnel.decompress", "decompress"),
                       ("file object, read(64 KiB)", "read"),
                       ("file object, readinto(64 KiB buffer)", "readinto")]:
        rows.append((label, "C reader",
                     corpus_mb_s(lambda r, n, key=key: py_rounds[r][n][key]), c_restore))
    print("\n### In memory, the whole corpus (%d files, %.1f MB), medians of %d rounds\n"
          % (len(files), total / 1e6, args.rounds))
    print("| Python | MB/s | against | MB/s | ratio |")
    print("|---|---:|---|---:|---:|")
    for label, against, ours, theirs in rows:
        print("| %s | %.0f | %s | %.0f | %.2fx |" % (label, ours, against, theirs, ours / theirs))


def text_lines(args, tarnel, files, work):
    import lz4.frame
    import zstandard

    texts = [path for path in files if path.name in TEXT_FILES]
    text = b"".join(path.read_bytes() for path in texts)
    paths = {"tarnel.open": work / "text.tnl", "gzip.open": work / "text.gz",
             "lz4.frame.open": work / "text.lz4", "zstandard.open": work / "text.zst"}
    paths["tarnel.open"].write_bytes(tarnel.compress(text))
    paths["gzip.open"].write_bytes(gzip.compress(text, compresslevel=1))
    paths["lz4.frame.open"].write_bytes(lz4.frame.compress(text))
    paths["zstandard.open"].write_bytes(zstandard.ZstdCompressor(level=1).compress(text))
    openers = {"tarnel.open": tarnel.open, "gzip.open": gzip.open,
               "lz4.frame.open": lz4.frame.open, "zstandard.open": zstandard.open}

    def count(name):
        lines = 0
        with openers[name](paths[name], "rt", encoding="latin-1") as lines_file:
            for _ in lines_file:
                lines += 1
        return lines

    counts = {name: count(name) for name in openers}
    assert len(set(counts.values())) == 1, counts
    seconds = {name: [] for name in openers}
    for _ in range(args.rounds):
        for name in openers:
            seconds[name].append(best_of(lambda name=name: count(name), 1))
    print("\n### Lines of the corpus's text (%s: %.1f MB, %d lines) in text mode, latin-1, "
          "medians of %d rounds\n" % (", ".join(path.name for path in texts), len(text) / 1e6,
                                      counts["tarnel.open"], args.rounds))
    print("| opened by | packed size | MB/s | against tarnel.open |")
    print("|---|---:|---:|---:|")
    ours = statistics.median(seconds["tarnel.open"])
    for name in openers:
        median = statistics.median(seconds[name])
        print("| %s | %.1f %% | %.0f | %.2fx |" % (
            name, 100 * paths[name].stat().st_size / len(text), len(text) / median / 1e6,
            ours / median))


def threads(args, tarnel, files, cpus):
    chosen = sorted(files, key=lambda path: -path.stat().st_size)[:4]
    size = min(path.stat().st_size for path in chosen)
    data = [path.read_bytes()[:size] for path in chosen]
    packed = [tarnel.compress(value) for value in data]
    buffer_sets = [bytearray(PIECE) for _ in packed]

    def by_file_object(index):
        with tarnel.open(io.BytesIO(packed[index])) as reader:
            while reader.readinto(buffer_sets[index]):
                pass

    # The machine's own ceiling: one call into the library per file, into
    # memory made beforehand, with nothing of Python between the blocks.
    outputs = [bytearray(len(value)) for value in data]

    def into_memory_made_before(index):
        tarnel._tarnel.Restorer().readinto(packed[index], 0, len(packed[index]), outputs[index])

    ways = {"tarnel.decompress": lambda index: tarnel.decompress(packed[index]),
            "file object, readinto(64 KiB)": by_file_object,
            "one library call into memory made before": into_memory_made_before}
    print("\n### Threads: %d files of %.1f MB (%s), on %d processors (%s), medians of %d rounds\n"
          % (len(packed), size / 1e6, ", ".join(p.name for p in chosen), len(cpus),
             compare_tools.cpu_list(cpus), args.rounds))
    print("| restored by | one file alone | %d files, one thread each | ratio |" % len(packed))
    print("|---|---:|---:|---:|")
    for name, restore in ways.items():
        alone, together = [], []
        for _ in range(args.rounds):
            alone.append(statistics.mean(best_of(lambda i=i: restore(i), 1)
                                         for i in range(len(packed))))

            def parallel():
                failures = []

                def run(index):
                    try:
                        restore(index)
                    except BaseException as failure:  # for the thread that waits
                        failures.append(failure)

                workers = [threading.Thread(target=run, args=(i,)) for i in range(len(packed))]
                for worker in workers:
                    worker.start()
                for worker in workers:
                    worker.join()
                if failures:
                    raise failures[0]

            together.append(best_of(parallel, 1))
        one, many = statistics.median(alone), statistics.median(together)
        print("| %s | %.1f ms | %.1f ms | %.2fx |" % (name, one * 1e3, many * 1e3, many / one))


def make_big_text(tarnel, files, work, size):
    """About size bytes of the corpus's text, repeated, as plain text, as a
    packed file and as gzip -1."""
    text = b"".join(path.read_bytes() for path in files if path.name in TEXT_FILES)
    plain, packed, gzipped = work / "big.txt", work / "big.txt.tnl", work / "big.txt.gz"
    with open(plain, "wb") as out, tarnel.open(packed, "wb") as packed_out:
        written = 0
        while written < size:
            # Whole lines, so that every line ends in a newline, as wc counts.
            piece = text[: size - written]
            piece = piece[: piece.rfind(b"\n") + 1] or text[: text.index(b"\n") + 1]
            out.write(piece)
            packed_out.write(piece)
            written += len(piece)
    with open(gzipped, "wb") as out:
        subprocess.run(["gzip", "-1", "-c", str(plain)], stdout=out, check=True)
    return plain, packed, gzipped


def _newlines(data):
    return data.count(b"\n")


def _partition_peak(path, blocksize):
    """What reading the second partition of a packed file allocates at its
    peak (tracemalloc), on a worker, and the partition's size."""
    import tracemalloc

    import fsspec
    import tarnel.dask

    parts = tarnel.dask._partitions(tarnel.blocks(path), blocksize)
    packed_offset, start, end = parts[min(1, len(parts) - 1)]
    tracemalloc.start()
    try:
        tarnel.dask._read_partition(fsspec.filesystem("file"), path, packed_offset, start, end,
                                    b"\n")
        return end - start, tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def _peak_rss_mib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) / 1024


def _forget_peak_rss():
    # Linux starts the peak resident size again from the present one.
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def worker_peak_rss(client):
    """The largest of the workers' peak resident sizes since the last
    forget_peak_rss(client), in MiB."""
    return max(client.run(_peak_rss_mib).values())


def forget_peak_rss(client):
    client.run(_forget_peak_rss)


def dask_scaling(args, tarnel, files, work, cpus, qelvar):
    import dask.bag
    import distributed
    import tarnel.dask

    plain, packed, gzipped = make_big_text(tarnel, files, work, int(args.dask_bytes))
    restored = work / "big.restored"
    subprocess.run([str(qelvar), "d", str(packed), str(restored)], stdout=subprocess.DEVNULL,
                   check=True)
    start = time.perf_counter()
    wc = int(subprocess.run(["wc", "-l", str(restored)], capture_output=True, text=True,
                            check=True).stdout.split()[0])
    wc_seconds = time.perf_counter() - start
    restored.unlink()
    workers = args.workers
    # The workers run on the first `workers` processors, the scheduler and
    # this client on the one after them, so that they take no worker's time.
    os.sched_setaffinity(0, set(cpus[:workers]))
    clusters = {count: distributed.LocalCluster(n_workers=count, threads_per_worker=1,
                                                processes=True, dashboard_address=":0",
                                                silence_logs=40)
                for count in (1, workers)}
    clients = {count: distributed.Client(cluster) for count, cluster in clusters.items()}
    os.sched_setaffinity(0, {cpus[workers]})

    def count_tarnel_bytes(count):
        with clients[count].as_current():
            _, (blocks,) = tarnel.dask.read_bytes(str(packed), delimiter=b"\n",
                                                  blocksize=args.blocksize)
            return sum(dask.compute(*[dask.delayed(_newlines)(b) for b in blocks])), len(blocks)

    def count_tarnel(count):
        with clients[count].as_current():
            bag = tarnel.dask.read_text(str(packed), blocksize=args.blocksize, encoding="latin-1")
            return bag.count().compute(), bag.npartitions

    def count_gzip(count):
        with clients[count].as_current():
            bag = dask.bag.read_text(str(gzipped), encoding="latin-1", linedelimiter="\n")
            return bag.count().compute(), bag.npartitions

    ways = [("bytes", count_tarnel_bytes, packed,
             "tarnel.dask.read_bytes, newlines counted, blocksize %s" % args.blocksize),
            ("lines", count_tarnel, packed,
             "tarnel.dask.read_text, lines counted, blocksize %s" % args.blocksize),
            ("gzip", count_gzip, gzipped, "dask.bag.read_text of the .gz (gzip -1)")]
    seconds, counts, partitions = {}, {}, {}
    peaks = {"idle": {count: worker_peak_rss(clients[count]) for count in clients}}
    try:
        for way, counter, _, _ in ways:
            for count in (1, workers):
                seconds[(way, count)] = []
                forget_peak_rss(clients[count])
            for _ in range(args.dask_rounds):
                for count in (1, workers):
                    start = time.perf_counter()
                    counts[(way, count)], partitions[way] = counter(count)
                    seconds[(way, count)].append(time.perf_counter() - start)
            peaks[way] = {count: worker_peak_rss(clients[count]) for count in clients}
        partition, allocated = clients[1].submit(
            _partition_peak, str(packed), dask.utils.parse_bytes(args.blocksize)).result()
    finally:
        for client in clients.values():
            client.close()
        for cluster in clusters.values():
            cluster.close()
    assert set(counts.values()) == {wc}, (counts, wc)
    size = plain.stat().st_size
    print("\n### dask: lines of %.2f GB of text (%d lines) on LocalClusters of single-threaded "
          "worker processes on processors %s (the scheduler on %d), medians of %d rounds\n"
          % (size / 1e9, wc, compare_tools.cpu_list(cpus[:workers]), cpus[workers],
             args.dask_rounds))
    print("| read by | packed size | partitions | 1 worker | %d workers | speed-up "
          "| peak worker memory, 1 / %d workers |" % (workers, workers))
    print("|---|---:|---:|---:|---:|---:|---:|")
    for way, _, path, label in ways:
        one = statistics.median(seconds[(way, 1)])
        many = statistics.median(seconds[(way, workers)])
        print("| %s | %.1f %% | %d | %.2f s | %.2f s | %.2fx | %.0f / %.0f MiB |" % (
            label, 100 * path.stat().st_size / size, partitions[way], one, many, one / many,
            peaks[way][1], peaks[way][workers]))
    print("\nAn idle worker's peak: %.0f MiB. Reading one partition of %.1f MiB allocates %.1f "
          "MiB at its peak (tracemalloc, on a worker). `wc -l` on the file `qelvar d` restores: "
          "%d lines, as every count above, in %.2f s." % (
              peaks["idle"][workers], partition / 2**20, allocated / 2**20, wc, wc_seconds))
    for path in (plain, packed, gzipped):
        path.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(REPO / "build/release"),
                        help="the release build with the Python package and qelvar")
    parser.add_argument("--tarnel-bench", default=str(REPO / "build/bench/bench/tarnel_bench"))
    parser.add_argument("--corpus", help="corpus folder, zipped or unpacked "
                        "(default: $QELVAR_CORPUS_DIR, else ../shared/corpus)")
    parser.add_argument("--files", help="comma-separated corpus file names (default: all)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default="/dev/shm", help="folder in memory for the files")
    parser.add_argument("--workers", type=int, default=min(4, len(os.sched_getaffinity(0))))
    parser.add_argument("--dask-bytes", type=float, default=1e9)
    parser.add_argument("--dask-rounds", type=int, default=3)
    parser.add_argument("--blocksize", default="32 MiB")
    parser.add_argument("--skip", default="", help="comma-separated parts to leave out: "
                        "memory, lines, threads, dask")
    args = parser.parse_args()
    sys.path.insert(0, str(Path(args.build) / "python"))
    import tarnel

    skip = set(filter(None, args.skip.split(",")))
    allowed = sorted(os.sched_getaffinity(0))
    # The last processors: 4 for the threads, one more than the workers for dask.
    cpus = allowed[-max(args.workers + 1, 4):] if len(allowed) > args.workers else allowed
    with tempfile.TemporaryDirectory(dir=args.work, prefix="qelvar-python-bench-") as folder:
        work = Path(folder)
        files = compare_tools.find_corpus(args.corpus, work)
        if args.files:
            wanted = args.files.split(",")
            files = [path for path in files if path.name in wanted]
        args.corpus_dir = work / "corpus"
        print("%s; tarnel %s (Python %d.%d, %s), %s" % (
            compare_tools.describe_processor(), tarnel.__version__, *sys.version_info[:2],
            sys.executable, time.strftime("%Y-%m-%d", time.gmtime())))
        # One processor for the single-threaded parts, the same for every contender.
        os.sched_setaffinity(0, {cpus[-1]})
        if "memory" not in skip:
            in_memory(args, tarnel, files, cpus[-1])
        if "lines" not in skip:
            text_lines(args, tarnel, files, work)
        os.sched_setaffinity(0, set(cpus[-4:]))
        if "threads" not in skip:
            threads(args, tarnel, files, cpus[-4:])
        if "dask" not in skip:
            dask_scaling(args, tarnel, files, work, cpus, Path(args.build) / "qelvar")
        shutil.rmtree(work / "corpus", ignore_errors=True)


if __name__ == "__main__":
    main()
