#!/usr/bin/env python3
"""Times whole runs of qelvar against lz4, zstd and gzip, file to file.

Every tool packs and restores each corpus file as its own process, with the
files and the outputs in memory (/dev/shm), so what is measured is the tool:
process start, reading, coding, checksums and writing. The tools take turns
within every file and their order rotates from round to round, so that a
change in the machine's load falls on all of them alike; each figure is the
median over the rounds. Every restored file is compared with its original.

zstd appears twice: on one thread like the others (--single-thread
--no-asyncio), and as it runs by default, with reading and writing on
threads of their own beside the coding.

Prints the setting (the processor as its vendor names it, with its core
family, and the cores, with those the run was pinned to where taskset or a
cpuset leaves it fewer; the commit and the date; the peers' versions) and one
markdown table: packed size, compress and restore speed in MB/s of
uncompressed bytes (the corpus taken as one input: all its bytes over the
summed medians), speed relative to lz4, peak resident memory, and the time
to start up (the median of runs on an empty file). --plot draws the table
as speed against packed size, with the setting in its title; it needs
gnuplot, which is looked for before the first round.

A second table times the small-file case, where process start is most of
the cost: a tree of 2,000 files of 4 KB (pieces of the corpus files, in
folders of 100), each packed and then restored by a process of its own, as
`find -exec` or a build system would run a tool over a tree. Its figure is
the time per file, from start to exit, over the whole tree: the median over
the rounds of the tree's time divided by its files. --small-files sets the
number of files (0 leaves the case out).

--also NAME=PATH times another build of qelvar beside the first, in the
same rounds, as the row "qelvar NAME": a before and an after in one run.

Peak memory is taken in an untimed pass before the rounds, with every run
started by GNU time (/usr/bin/time, Debian package time), which reports the
grandchild's peak. A child started straight from this script would inherit
the script's own resident size as its peak, since Linux carries the peak of
the forking process across exec.

  bench/compare_tools.py [--qelvar PATH] [--also NAME=PATH ...] [--corpus DIR]
                         [--rounds N] [--files NAME,...] [--small-files N]
                         [--plot SVG]
"""

import argparse
import filecmp
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
PLOT_SCRIPT = Path(__file__).resolve().parent / "speed_vs_size.gp"
START_RUNS_PER_ROUND = 20
SMALL_FILE_BYTES = 4096
SMALL_FILES_PER_FOLDER = 100


@dataclass
class Tool:
    """How one tool is run: commands from (input, output) paths."""

    name: str
    compress: list
    restore: list
    suffix: str
    writes_stdout: bool = False  # the output goes to standard output, not to a named file


def peer_tools():
    # qelvar, lz4 and gzip run on one thread. zstd reads and writes on
    # threads of its own unless told not to, even with --single-thread, so it
    # is timed both ways: on one thread, and as it runs by default.
    return [
        Tool("lz4 -1", ["lz4", "-1", "-f", "-q", "{input}", "{output}"],
             ["lz4", "-d", "-f", "-q", "{input}", "{output}"], ".lz4"),
        Tool("zstd -1", ["zstd", "-1", "--single-thread", "--no-asyncio", "-f", "-q", "{input}",
                         "-o", "{output}"],
             ["zstd", "-d", "--no-asyncio", "-f", "-q", "{input}", "-o", "{output}"], ".zst"),
        Tool("zstd -1, I/O threads", ["zstd", "-1", "-f", "-q", "{input}", "-o", "{output}"],
             ["zstd", "-d", "-f", "-q", "{input}", "-o", "{output}"], ".zst"),
        Tool("gzip -1", ["gzip", "-1", "-c", "{input}"], ["gzip", "-d", "-c", "{input}"], ".gz",
             writes_stdout=True),
    ]


def qelvar_tool(path, name="qelvar"):
    return Tool(name, [str(path), "c", "{input}", "{output}"],
                [str(path), "d", "{input}", "{output}"], ".tnl")


GNU_TIME = "/usr/bin/time"


def run_once(command, input_path, output_path, writes_stdout, work, peak_memory=False):
    """Runs one command to completion. Returns its wall time in seconds, or
    with peak_memory its peak resident size in KiB, measured by GNU time."""
    argv = [part.format(input=input_path, output=output_path) for part in command]
    log = work / "stdout.log"
    rss = work / "peak_rss.txt"
    launcher = [GNU_TIME, "--quiet", "--format=%M", f"--output={rss}"] if peak_memory else []
    if output_path.exists():
        output_path.unlink()
    with open(output_path if writes_stdout else log, "wb") as stdout:
        start = time.perf_counter()
        child = subprocess.Popen(launcher + argv, stdout=stdout, stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL)
        _, status, _ = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
    exit_code = os.waitstatus_to_exitcode(status)
    if exit_code != 0:
        sys.exit(f"{' '.join(argv)} exited with {exit_code}")
    if not writes_stdout and b"ERR:" in log.read_bytes():
        sys.exit(f"{' '.join(argv)} reported: {log.read_text(errors='replace').strip()}")
    return int(rss.read_text().split()[-1]) if peak_memory else seconds


@dataclass
class Measured:
    """Everything measured for one tool."""

    compress_seconds: dict = field(default_factory=dict)  # file name -> list of seconds
    restore_seconds: dict = field(default_factory=dict)
    packed_bytes: dict = field(default_factory=dict)  # file name -> packed size
    start_seconds: list = field(default_factory=list)
    small_compress_seconds: list = field(default_factory=list)  # per file, one figure a round
    small_restore_seconds: list = field(default_factory=list)
    compress_rss_kib: int = 0
    restore_rss_kib: int = 0


def measure_file(tool, original, work, measured, peak_memory):
    """Packs and restores one file, checks the result, and keeps either the
    two times or (in the memory pass) the two peaks."""
    packed = work / (original.name + tool.suffix)
    restored = work / (original.name + ".restored")
    compressing = run_once(tool.compress, original, packed, tool.writes_stdout, work, peak_memory)
    size = packed.stat().st_size
    if measured.packed_bytes.setdefault(original.name, size) != size:
        sys.exit(f"{tool.name} packed {original.name} to a different size in another round")
    restoring = run_once(tool.restore, packed, restored, tool.writes_stdout, work, peak_memory)
    if not filecmp.cmp(original, restored, shallow=False):
        sys.exit(f"{tool.name} did not restore {original.name} to its original bytes")
    restored.unlink()
    packed.unlink()

    if peak_memory:
        measured.compress_rss_kib = max(measured.compress_rss_kib, compressing)
        measured.restore_rss_kib = max(measured.restore_rss_kib, restoring)
    else:
        measured.compress_seconds.setdefault(original.name, []).append(compressing)
        measured.restore_seconds.setdefault(original.name, []).append(restoring)


def measure_start(tool, empty, work, measured):
    output = work / ("empty" + tool.suffix)
    for _ in range(START_RUNS_PER_ROUND):
        measured.start_seconds.append(run_once(tool.compress, empty, output, tool.writes_stdout,
                                               work))


def make_small_files(files, count, work):
    """`count` files of SMALL_FILE_BYTES in folders of SMALL_FILES_PER_FOLDER,
    cut in turn from each corpus file, so that the tree mixes their kinds."""
    tree = work / "small"
    sources = [path.read_bytes() for path in files]
    offsets = [0] * len(sources)
    made = []
    for index in range(count):
        which = index % len(sources)
        data = sources[which]
        start = offsets[which] % max(1, len(data) - SMALL_FILE_BYTES)
        offsets[which] = start + SMALL_FILE_BYTES
        folder = tree / f"{index // SMALL_FILES_PER_FOLDER:03d}"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"{index:04d}.dat"
        path.write_bytes(data[start:start + SMALL_FILE_BYTES])
        made.append(path)
    return made


def spawn_and_wait(argv, stdout_path):
    """Starts one run as lightly as Python can (posix_spawn, no shell) with
    standard output to `stdout_path` and standard error to /dev/null, and
    waits for it. Returns its exit status."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, str(stdout_path),
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def measure_small_files(tool, small_files, work, measured):
    """Packs every file of the tree, one run each, then restores every one;
    keeps the time per file of each pass and checks every restored file."""
    program = shutil.which(tool.compress[0]) or tool.compress[0]
    log = work / "stdout.log"

    def run_over_tree(command, suffix_in, suffix_out):
        # The command lines are made before the clock starts, so that the
        # time is the runs' and as little as can be of this script's.
        runs = []
        for path in small_files:
            source = path.with_name(path.name + suffix_in)
            target = path.with_name(path.name + suffix_out)
            argv = [program] + [part.format(input=source, output=target) for part in command[1:]]
            runs.append((argv, target if tool.writes_stdout else log))
        start = time.perf_counter()
        statuses = [spawn_and_wait(argv, stdout) for argv, stdout in runs]
        seconds = time.perf_counter() - start
        for (argv, _), status in zip(runs, statuses):
            if status != 0:
                sys.exit(f"{' '.join(argv)} exited with {status}")
        return seconds / len(small_files)

    for path in small_files:
        for leftover in (path.name + tool.suffix, path.name + ".restored"):
            path.with_name(leftover).unlink(missing_ok=True)
    measured.small_compress_seconds.append(run_over_tree(tool.compress, "", tool.suffix))
    measured.small_restore_seconds.append(
        run_over_tree(tool.restore, tool.suffix, ".restored"))
    for path in small_files:
        restored = path.with_name(path.name + ".restored")
        if not filecmp.cmp(path, restored, shallow=False):
            sys.exit(f"{tool.name} did not restore {path} to its original bytes")
        restored.unlink()
        path.with_name(path.name + tool.suffix).unlink()


def find_corpus(argument, work):
    """The unpacked corpus files in memory, in name order."""
    source = Path(argument or os.environ.get("QELVAR_CORPUS_DIR") or REPO.parent / "shared/corpus")
    if not source.is_dir():
        sys.exit(f"corpus folder {source} not found (pass --corpus DIR or set QELVAR_CORPUS_DIR)")
    target = work / "corpus"
    target.mkdir(exist_ok=True)
    if (source / "unpack").is_file():
        subprocess.run([str(source / "unpack"), str(target)], check=True, stdout=subprocess.DEVNULL)
    else:
        for path in source.iterdir():
            if path.is_file() and path.stat().st_size > 0:
                shutil.copyfile(path, target / path.name)
    return sorted(path for path in target.iterdir() if path.is_file())


@dataclass
class Row:
    tool: str
    packed_percent: float
    compress_mb_s: float
    restore_mb_s: float
    compress_rss_mib: float
    restore_rss_mib: float
    start_ms: float


def summarise(tool, measured, input_bytes):
    def throughput(seconds_by_file):
        total = sum(statistics.median(seconds) for seconds in seconds_by_file.values())
        return input_bytes / 1e6 / total

    return Row(tool.name, 100.0 * sum(measured.packed_bytes.values()) / input_bytes,
               throughput(measured.compress_seconds), throughput(measured.restore_seconds),
               measured.compress_rss_kib / 1024, measured.restore_rss_kib / 1024,
               1000 * statistics.median(measured.start_seconds))


def markdown_table(rows):
    lz4 = next((row for row in rows if row.tool.startswith("lz4")), None)
    lines = [
        "| tool | packed size | compress MB/s | restore MB/s | compress vs lz4 | restore vs lz4 "
        "| peak memory c / d | process start |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for row in rows:
        relative_c = f"{row.compress_mb_s / lz4.compress_mb_s:.2f}x" if lz4 else "-"
        relative_d = f"{row.restore_mb_s / lz4.restore_mb_s:.2f}x" if lz4 else "-"
        lines.append(
            f"| {row.tool} | {row.packed_percent:.1f} % | {row.compress_mb_s:.0f} "
            f"| {row.restore_mb_s:.0f} | {relative_c} | {relative_d} "
            f"| {row.compress_rss_mib:.1f} / {row.restore_rss_mib:.1f} MiB | {row.start_ms:.1f} ms |")
    return "\n".join(lines)


def small_files_table(tools, measured, count):
    lz4 = next((tool.name for tool in tools if tool.name.startswith("lz4")), None)

    def per_file(name, which):
        return statistics.median(getattr(measured[name], which))

    lines = [
        "| tool | compress, per file | restore, per file | compress time vs lz4 "
        "| restore time vs lz4 |",
        "|---|---:|---:|---:|---:|",
    ]
    for tool in tools:
        c = per_file(tool.name, "small_compress_seconds")
        d = per_file(tool.name, "small_restore_seconds")
        relative_c = f"{c / per_file(lz4, 'small_compress_seconds'):.2f}x" if lz4 else "-"
        relative_d = f"{d / per_file(lz4, 'small_restore_seconds'):.2f}x" if lz4 else "-"
        lines.append(f"| {tool.name} | {1000 * c:.3f} ms | {1000 * d:.3f} ms "
                     f"| {relative_c} | {relative_d} |")
    return (f"Small files: {count} files of {SMALL_FILE_BYTES // 1024} KB, one run per file, "
            f"time per file from start to exit (lower is faster):\n\n" + "\n".join(lines))


# AMD's processor families by the names people know them by: (family, first
# model, last model, name). /proc/cpuinfo gives only the numbers.
AMD_CORE_NAMES = [
    (23, 0x00, 0x2F, "Zen or Zen+"),
    (23, 0x30, 0xFF, "Zen 2"),
    (25, 0x00, 0x0F, "Zen 3"),
    (25, 0x10, 0x1F, "Zen 4"),
    (25, 0x20, 0x5F, "Zen 3"),
    (25, 0x60, 0xAF, "Zen 4"),
    (26, 0x00, 0xFF, "Zen 5"),
]


def cpu_list(numbers):
    """Logical CPU numbers as taskset writes them: runs of three or more as
    first-last, the rest one by one ("0,1", "0-3,8")."""
    parts, start = [], 0
    while start < len(numbers):
        end = start
        while end + 1 < len(numbers) and numbers[end + 1] == numbers[end] + 1:
            end += 1
        if end - start >= 2:
            parts.append(f"{numbers[start]}-{numbers[end]}")
        else:
            parts.extend(str(number) for number in numbers[start:end + 1])
        start = end + 1
    return ",".join(parts)


def count_cores(processors, threads):
    """"N cores", or "N cores, M threads" where a core runs more than one."""
    def counted(number, noun):
        return f"{number} {noun}" if number == 1 else f"{number} {noun}s"

    cores = len({(p.get("physical id"), p.get("core id")) for p in processors}) or threads
    if cores == threads:
        return counted(cores, "core")
    return f"{counted(cores, 'core')}, {counted(threads, 'thread')}"


def describe_processor():
    """The processor as a person knows it: vendor, model name and, for AMD,
    the core family, with the raw family and model numbers beside them; then
    the number of cores (and threads, where a core runs more than one), and
    which of them this run and the tools it starts may use where that is not
    all of them (taskset, a container's cpuset)."""
    processors = []
    for block in Path("/proc/cpuinfo").read_text().split("\n\n"):
        fields = {}
        for line in block.splitlines():
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
        if "processor" in fields:
            processors.append(fields)
    first = processors[0] if processors else {}
    vendor = {"AuthenticAMD": "AMD", "GenuineIntel": "Intel"}.get(first.get("vendor_id", ""), "")
    name = first.get("model name") or platform.processor() or "unknown processor"
    if vendor and not name.startswith(vendor):
        name = f"{vendor} {name}"
    details = []
    if "cpu family" in first and "model" in first:
        family, model = int(first["cpu family"]), int(first["model"])
        if vendor == "AMD":
            details += [core for f, low, high, core in AMD_CORE_NAMES
                        if f == family and low <= model <= high][:1]
        details.append(f"family {family} model {model}")
    threads = len(processors) or os.cpu_count()
    count = count_cores(processors, threads)
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < threads:
        used = [p for p in processors if int(p["processor"]) in allowed]
        cpus = ("CPUs " if len(allowed) > 1 else "CPU ") + cpu_list(allowed)
        count += f", pinned to {count_cores(used, len(allowed))} ({cpus})"
    return f"{name} ({', '.join(details)}), {count}" if details else f"{name}, {count}"


def describe_setting(qelvar, files, input_bytes, rounds):
    """Three parts: the machine, the commit and date, what ran and how."""
    commit = subprocess.run(["git", "-C", str(Path(qelvar).resolve().parent), "describe",
                             "--always", "--dirty", "--abbrev=12"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    versions = []
    for tool in ("lz4", "zstd", "gzip"):
        text = subprocess.run([tool, "--version"], capture_output=True, text=True)
        found = re.search(r"v?(\d+\.\d+(?:\.\d+)?)", text.stdout + text.stderr)
        versions.append(f"{tool} {found.group(1) if found else '?'}")
    date = time.strftime("%Y-%m-%d", time.gmtime())
    return (describe_processor(), f"qelvar at commit {commit}, {date}",
            f"{', '.join(versions)}; {len(files)} files, {input_bytes / 1e6:.1f} MB, in /dev/shm; "
            f"medians of {rounds} rounds, one process per file")


def label_sides(points):
    """Which side of its point each label goes on: right, or below where a
    label to the right would cover that of a point close by (both zstd rows
    pack alike, and often run alike), or left where both are taken. Every
    label stays beside its own point. 0 right, 1 left, 2 below."""
    placed = []
    for x, y in points:
        close = [side for px, py, side in placed if abs(x - px) < 3 and abs(y / py - 1) < 0.15]
        free = [side for side in (0, 2, 1) if side not in close]
        side = free[0] if free else 0
        placed.append((x, y, side))
    return [side for _, _, side in placed]


def plot(rows, svg, setting):
    # One placement for both series: a compress and a restore point of one
    # tool may lie close together too.
    sides = label_sides([(row.packed_percent, row.compress_mb_s) for row in rows] +
                        [(row.packed_percent, row.restore_mb_s) for row in rows])
    compress_sides, restore_sides = sides[:len(rows)], sides[len(rows):]
    with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as data:
        data.write("# tool packed_percent compress_mb_s restore_mb_s "
                   "compress_label_side restore_label_side\n")
        for row, compress_side, restore_side in zip(rows, compress_sides, restore_sides):
            data.write(f'"{row.tool}" {row.packed_percent:.2f} {row.compress_mb_s:.1f} '
                       f"{row.restore_mb_s:.1f} {compress_side} {restore_side}\n")
    machine, commit, run = (part.replace("'", "") for part in setting)
    try:
        subprocess.run(["gnuplot", "-e", f"datafile='{data.name}'; outfile='{svg}'; "
                        f"machine='{machine}'; commit='{commit}'; run='{run}'",
                        str(PLOT_SCRIPT)], check=True)
    finally:
        os.unlink(data.name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    built = [REPO / "build/release/qelvar", REPO / "build/tool/qelvar"]
    parser.add_argument("--qelvar", default=str(next((p for p in built if p.exists()), built[0])),
                        help="the qelvar executable (default: build/release/qelvar, "
                        "else build/tool/qelvar)")
    parser.add_argument("--corpus", help="corpus folder, zipped or unpacked "
                        "(default: $QELVAR_CORPUS_DIR, else ../shared/corpus beside the checkout)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another qelvar build to time in the same rounds, as row "
                        "'qelvar NAME'")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--small-files", type=int, default=2000,
                        help="files of 4 KB in the small-file case (0: leave it out)")
    parser.add_argument("--files", help="comma-separated corpus file names to use (default: all)")
    parser.add_argument("--work", default="/dev/shm", help="folder in memory for the files")
    parser.add_argument("--plot", help="also draw speed against packed size into this SVG file")
    args = parser.parse_args()

    if not os.access(args.qelvar, os.X_OK):
        sys.exit(f"{args.qelvar} is not an executable (build it, or pass --qelvar)")
    builds = [qelvar_tool(Path(args.qelvar).resolve())]
    for also in args.also:
        name, _, path = also.partition("=")
        if not name or not os.access(path, os.X_OK):
            sys.exit(f"--also {also}: give NAME=PATH of an executable")
        builds.append(qelvar_tool(Path(path).resolve(), f"qelvar {name}"))
    tools = builds + peer_tools()
    for program in [tool.compress[0] for tool in tools[len(builds):]] + [GNU_TIME]:
        if shutil.which(program) is None:
            sys.exit(f"{program} not found")
    # The plot is drawn after the last round: what it needs is checked first.
    if args.plot:
        if shutil.which("gnuplot") is None:
            sys.exit("gnuplot not found: --plot needs it (Debian package gnuplot-nox)")
        if not Path(args.plot).resolve().parent.is_dir():
            sys.exit(f"no folder for the plot {args.plot}")

    with tempfile.TemporaryDirectory(prefix="qelvar-compare-", dir=args.work) as work_name:
        work = Path(work_name)
        files = find_corpus(args.corpus, work)
        if args.files:
            wanted = set(args.files.split(","))
            files = [path for path in files if path.name in wanted]
        if not files:
            sys.exit("no corpus files to measure")
        input_bytes = sum(path.stat().st_size for path in files)
        empty = work / "empty"
        empty.touch()
        small_files = make_small_files(files, args.small_files, work) if args.small_files > 0 else []

        measured = {tool.name: Measured() for tool in tools}
        for original in files:
            for tool in tools:
                measure_file(tool, original, work, measured[tool.name], peak_memory=True)
        print("memory pass done", file=sys.stderr)
        for round_index in range(args.rounds):
            order = tools[round_index % len(tools):] + tools[:round_index % len(tools)]
            for original in files:
                for tool in order:
                    measure_file(tool, original, work, measured[tool.name], peak_memory=False)
            for tool in order:
                measure_start(tool, empty, work, measured[tool.name])
            if small_files:
                for tool in order:
                    measure_small_files(tool, small_files, work, measured[tool.name])
            print(f"round {round_index + 1} of {args.rounds} done", file=sys.stderr)

    rows = [summarise(tool, measured[tool.name], input_bytes) for tool in tools]
    setting = describe_setting(args.qelvar, files, input_bytes, args.rounds)
    print(f"Measured on {setting[0]}; {setting[1]}; {setting[2]}.")
    print()
    print(markdown_table(rows))
    if small_files:
        print()
        print(small_files_table(tools, measured, len(small_files)))
    if args.plot:
        plot(rows, args.plot, setting)


if __name__ == "__main__":
    main()
