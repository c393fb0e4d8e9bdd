"""Times trelvane.check_license against the floor of the same work in C and
against the same check in plain Python, on one deterministic corpus, and
measures the memory one call adds.

    python3 bench/run.py            # 20,000 files, 11 repetitions
    python3 bench/run.py --tiny     # 300 files, one repetition (CI)

The checkers run interleaved, over the same path lists, on a warm page
cache; every pass's counts are checked against the corpus. Nothing here
asserts anything about time: the exit status says only whether every checker
counted what the corpus holds.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import corpus

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
TARGET = corpus.TARGET
TARGET_BYTES = TARGET.encode()
# The flags trelvane opens every file with (read and write, also without fix);
# the floor and the Python check open with the same, so that all three pay
# for the same system call.
OPEN_FLAGS = os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC
MISMATCH_MESSAGE = "Some files did not match the target license."
SUMMARY = re.compile(r"^Files with license:\t\t(\d+)/(\d+) Files$", re.MULTILINE)
WARNING = re.compile(
    r"^W:(.*) target license mismatch '" + re.escape(TARGET) + r"'\.$", re.MULTILINE
)

# Targets for trelvane. Each is judged on the minimums over the repetitions
# and on the median of the ratios within a repetition (print_targets).
MAX_FLOOR_RATIO = 1.05
MAX_PYTHON_RATIO = 0.80
MAX_GROWTH_OVER_FLOOR = 0.05
MAX_BYTES_PER_PATH = 160


class CountError(Exception):
    """A checker counted something other than what the corpus holds."""


def python_check(paths, target=TARGET_BYTES):
    """The check in plain Python; returns how many first lines hold the target."""
    matched = 0
    for path in paths:
        fd = os.open(path, OPEN_FLAGS)
        start = os.read(fd, 256)
        os.close(fd)
        if target in start.partition(b"\n")[0]:
            matched += 1
    return matched


class StdoutTo:
    """Points descriptor 1 at another file for the duration of a with block."""

    def __init__(self, fd):
        self.fd = fd

    def __enter__(self):
        sys.stdout.flush()
        self.saved = os.dup(1)
        os.dup2(self.fd, 1)

    def __exit__(self, *exc):
        os.dup2(self.saved, 1)
        os.close(self.saved)


class Bench:
    """The corpus's path lists, one per size, and a timer for each checker."""

    def __init__(self, args, manifest, corpus_dir, work_dir):
        import trelvane

        self.check_license = trelvane.check_license
        self.module_file = trelvane.__file__
        self.args = args
        self.corpus_dir = corpus_dir
        self.work_dir = work_dir
        self.devnull = os.open(os.devnull, os.O_WRONLY)
        count = len(manifest["paths"])
        self.levels = args.paths
        self.lists = {}
        self.list_files = {}
        self.expected = {}
        for level in self.levels:
            indexes = [i % count for i in range(level)]
            self.lists[level] = [manifest["paths"][i] for i in indexes]
            self.expected[level] = sum(manifest["matches"][i] for i in indexes)
            self.list_files[level] = os.path.join(work_dir, f"list-{level}.txt")
            with open(self.list_files[level], "w") as listing:
                listing.write("".join(path + "\n" for path in self.lists[level]))
        self.manifest = manifest
        self.floor = os.path.join(work_dir, "floor")
        subprocess.run(
            ["cc", "-O2", "-o", self.floor, os.path.join(BENCH_DIR, "floor.c")], check=True
        )

    # Each timer returns nanoseconds for one pass over a level's list and
    # raises CountError when the pass counted wrongly.

    def time_trelvane(self, level):
        paths = self.lists[level]
        message = None
        with StdoutTo(self.devnull):
            start = time.perf_counter_ns()
            try:
                self.check_license(TARGET, paths, continue_on_error=True)
            except ValueError as error:
                message = str(error)
            elapsed = time.perf_counter_ns() - start
        wanted = None if self.expected[level] == level else MISMATCH_MESSAGE
        if message != wanted:
            raise CountError(f"trelvane at {level} paths: {message!r}, wanted {wanted!r}")
        return elapsed

    def time_floor(self, level, read_only=False):
        command = [self.floor, self.list_files[level], TARGET] + (["rdonly"] if read_only else [])
        done = subprocess.run(
            command, cwd=self.corpus_dir, check=True, capture_output=True, text=True
        )
        elapsed, checked, matched, failed = map(int, done.stdout.split())
        if (checked, matched, failed) != (level, self.expected[level], 0):
            raise CountError(f"floor at {level} paths: {done.stdout.strip()}")
        return elapsed

    def time_floor_read_only(self, level):
        return self.time_floor(level, read_only=True)

    def time_python(self, level):
        paths = self.lists[level]
        start = time.perf_counter_ns()
        matched = python_check(paths)
        elapsed = time.perf_counter_ns() - start
        if matched != self.expected[level]:
            raise CountError(f"Python at {level} paths: {matched} matched")
        return elapsed

    def check_report(self):
        """Runs trelvane once over the whole corpus with its report in a file
        and checks the summary and the "W:" lines against the corpus."""
        paths = self.manifest["paths"]
        report_path = os.path.join(self.work_dir, "report.txt")
        report_fd = os.open(report_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            with StdoutTo(report_fd):
                try:
                    self.check_license(TARGET, paths, continue_on_error=True)
                except ValueError:
                    pass
        finally:
            os.close(report_fd)
        with open(report_path, encoding="utf-8") as report_file:
            report = report_file.read()
        summary = SUMMARY.findall(report)
        wanted = [(str(sum(self.manifest["matches"])), str(len(paths)))]
        if summary != wanted:
            raise CountError(f"report summary {summary}, wanted {wanted}")
        warned = WARNING.findall(report)
        mismatching = [p for p, m in zip(paths, self.manifest["matches"], strict=True) if not m]
        if warned != mismatching:
            raise CountError(f"report warns about {len(warned)} paths, wanted {len(mismatching)}")
        return summary[0]

    def warm(self):
        """Reads every file once, so that the page cache holds the corpus."""
        for path in self.manifest["paths"]:
            with open(path, "rb") as file:
                while file.read(1 << 20):
                    pass

    def measure(self):
        """Per-file nanoseconds for every checker and level, one entry per
        repetition; the order of the checkers rotates from one repetition to
        the next. Each timed pass follows an untimed pass of the same checker
        over the same list, so that each is measured in its steady state,
        whatever ran before it: with a short list, the kernel's objects for
        its files then sit in the CPU caches, for every checker alike."""
        timers = {
            "floor": self.time_floor,
            "python": self.time_python,
            "trelvane": self.time_trelvane,
            "floor_ro": self.time_floor_read_only,
        }
        names = list(timers)
        samples = {(name, level): [] for name in names for level in self.levels}
        for rep in range(self.args.reps):
            for turn, level in enumerate(self.levels):
                shift = (rep + turn) % len(names)
                for name in names[shift:] + names[:shift]:
                    timers[name](level)
                    samples[(name, level)].append(timers[name](level) / level)
        return samples

    def memory(self):
        """The probe's two measures over the largest list, each in a fresh process."""
        level = self.levels[-1]
        found = {}
        for mode in ("rss", "tracemalloc"):
            done = subprocess.run(
                [
                    sys.executable,
                    os.path.join(BENCH_DIR, "memory_probe.py"),
                    self.corpus_dir,
                    self.list_files[level],
                    mode,
                ],
                check=True,
                capture_output=True,
                text=True,
            )
            found[mode] = json.loads(done.stdout)
        return level, found


def _cpu_idle_times():
    """Idle ticks (idle and iowait) of each CPU, from /proc/stat."""
    idle = {}
    with open("/proc/stat") as stat:
        for line in stat:
            name, *ticks = line.split()
            if name.startswith("cpu") and name != "cpu":
                idle[int(name[3:])] = int(ticks[3]) + int(ticks[4])
    return idle


def pin_to_one_cpu(choice):
    """Pins this process, and so every child, to one CPU; returns it or None.
    'auto' takes the CPU that was idlest over half a second."""
    if choice == "none" or not hasattr(os, "sched_setaffinity"):
        return None
    allowed = os.sched_getaffinity(0)
    if choice == "auto":
        before = _cpu_idle_times()
        time.sleep(0.5)
        after = _cpu_idle_times()
        cpu = max(allowed, key=lambda c: (after.get(c, 0) - before.get(c, 0), c))
    else:
        cpu = int(choice)
    os.sched_setaffinity(0, {cpu})
    return cpu


def summarise(samples):
    """Minimum and median of each checker's samples, and the median of the
    ratios of two checkers' samples taken in the same repetition."""
    best = {key: min(values) for key, values in samples.items()}
    middle = {key: statistics.median(values) for key, values in samples.items()}

    def paired(name, other, level):
        return statistics.median(
            a / b for a, b in zip(samples[(name, level)], samples[(other, level)], strict=True)
        )

    return best, middle, paired


def print_results(bench, samples, memory, cpu, report_summary):
    args = bench.args
    manifest = bench.manifest
    count = manifest["count"]
    mean_path = sum(map(len, manifest["paths"])) / count
    mismatching = count - sum(manifest["matches"])
    best, middle, paired = summarise(samples)
    print(f"trelvane: {bench.module_file}")
    print(
        f"corpus: {count:,} files in {manifest['folders']:,} folders, "
        f"{manifest['total_bytes'] / (1 << 20):.0f} MiB, {len(corpus.KINDS)} kinds, "
        f"{mismatching:,} ({100 * mismatching / count:.1f}%) without {TARGET!r} on line 1; "
        f"paths relative to the corpus root, {mean_path:.0f} bytes on average"
    )
    print(
        f"{args.reps} repetition(s), checkers interleaved, each timed pass right after an "
        f"untimed one of the same checker over the same list; "
        f"{'pinned to CPU ' + str(cpu) if cpu is not None else 'not pinned'}"
    )
    print(
        f"trelvane's report goes to /dev/null; checked once in a file: "
        f"{report_summary[0]}/{report_summary[1]} files with the license, as the corpus says"
    )
    print()
    print(
        f"microseconds per file, minimum / median over {args.reps} repetition(s); "
        "ratios: of the minimums, and (in brackets) the median of the ratios"
    )
    print("within one repetition")
    print(
        f"{'paths':>9}  {'floor (C)':>15}  {'Python':>15}  {'trelvane':>15}  "
        f"{'trelvane/floor':>16}  {'trelvane/Python':>16}"
    )
    for level in bench.levels:
        cells = [
            f"{best[(name, level)] / 1000:.3f} / {middle[(name, level)] / 1000:.3f}"
            for name in ("floor", "python", "trelvane")
        ]
        ratios = [
            f"{best[('trelvane', level)] / best[(other, level)]:.3f} "
            f"({paired('trelvane', other, level):.3f})"
            for other in ("floor", "python")
        ]
        mark = "*" if level > count else " "
        print(
            f"{level:>8,}{mark}  {cells[0]:>15}  {cells[1]:>15}  {cells[2]:>15}  "
            f"{ratios[0]:>16}  {ratios[1]:>16}"
        )
    if bench.levels[-1] > count:
        print(f"* the corpus's {count:,} files listed over and over, in the same order each time")
    print()
    print(
        "the floor and the Python check open each file read-write, as trelvane must; "
        "the floor opening read-only, for reference:"
    )
    for level in bench.levels:
        print(
            f"{level:>9,}  {best[('floor_ro', level)] / 1000:.3f} / "
            f"{middle[('floor_ro', level)] / 1000:.3f}   read-write costs "
            f"{100 * (paired('floor', 'floor_ro', level) - 1):+.1f}% (median of the ratios)"
        )
    print()
    first = bench.levels[0]
    print(f"scaling: minimum per-file cost at each size / at {first:,} paths")
    for name, label in (("floor", "floor"), ("python", "Python"), ("trelvane", "trelvane")):
        print(
            f"  {label:<9}"
            + "".join(
                f"  {level:>8,}: {best[(name, level)] / best[(name, first)]:.3f}"
                for level in bench.levels
            )
        )
    print()
    level, found = memory
    rss, traced = found["rss"], found["tracemalloc"]
    print(
        f"peak memory that one call adds over {level:,} paths (a fresh process each; the path "
        "list and the module are in memory before)"
    )
    print(
        f"  resident pages, all inclusive: {rss['peak_added_bytes']:>11,} B "
        f"= {rss['peak_added_bytes'] / level:6.1f} B/path "
        f"(held after the call: {rss['after_added_bytes']:,} B)"
    )
    print(
        f"  of which interpreter objects:  {traced['peak_added_bytes']:>11,} B "
        f"= {traced['peak_added_bytes'] / level:6.1f} B/path "
        f"(held after the call: {traced['after_added_bytes']:,} B)"
    )
    if rss.get("peak_reset") is False:
        print(
            "  (the peak could not be reset here: the resident figure may include what "
            "came before the call)"
        )
    print(
        "  resident pages: the peak resident set (VmHWM, reset just before the call) minus the "
        "resident set\n  before it: every page the call touched for the first time. Interpreter "
        "objects: the\n  tracemalloc peak during the call, in requested bytes. The difference "
        "is the module's\n  own mmap'd pages and the interpreter allocator's rounding and "
        "arenas."
    )
    print()
    print_targets(bench, best, paired, memory)


def print_targets(bench, best, paired, memory):
    """Each target, judged on the minimums (as the targets are set) and on the
    median of the paired ratios, which a burst of noise on a shared machine
    moves less."""
    count = bench.manifest["count"]
    first, last = bench.levels[0], bench.levels[-1]

    def ratio(name, other, level):
        return best[(name, level)] / best[(other, level)], paired(name, other, level)

    rows = []
    for level in bench.levels[1:]:
        rows.append(
            (
                f"trelvane/floor at {level:,} paths",
                MAX_FLOOR_RATIO,
                *ratio("trelvane", "floor", level),
            )
        )
    for level in bench.levels:
        rows.append(
            (
                f"trelvane/Python at {level:,} paths",
                MAX_PYTHON_RATIO,
                *ratio("trelvane", "python", level),
            )
        )
    # Flat: trelvane's cost per file grows with the list no more than the
    # floor's own does, i.e. its ratio to the floor stays put.
    floor_growth = best[("floor", last)] / best[("floor", first)]
    rows.append(
        (
            f"growth {first:,} -> {last:,} paths over the floor's",
            1 + MAX_GROWTH_OVER_FLOOR,
            best[("trelvane", last)] / best[("trelvane", first)] / floor_growth,
            paired("trelvane", "floor", last) / paired("trelvane", "floor", first),
        )
    )
    level, found = memory
    per_path = found["rss"]["peak_added_bytes"] / level
    rows.append((f"peak added bytes per path, {level:,} paths", MAX_BYTES_PER_PATH, per_path, None))
    note = "" if count >= 20_000 else f"; only indicative with {count:,} files"
    print(f"targets{note}")
    print(f"  {'':<40}{'limit':>7}  {'on minimums':>16}  {'on paired ratios':>16}")
    for label, limit, on_min, on_paired in rows:
        cells = []
        for value in (on_min, on_paired):
            cells.append(
                "" if value is None else f"{value:.3f} {'holds' if value <= limit else 'MISSED'}"
            )
        print(f"  {label:<40}{limit:>7}  {cells[0]:>16}  {cells[1]:>16}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=20_000, help="files in the corpus")
    parser.add_argument(
        "--paths",
        default="2000,20000,200000",
        help="list sizes to time, comma-separated; a list longer than the "
        "corpus names its files over again, in the same order",
    )
    parser.add_argument("--reps", type=int, default=11, help="timed repetitions")
    parser.add_argument(
        "--tiny",
        action="store_true",
        help="300 files and one repetition: checks that it works, not speed",
    )
    parser.add_argument(
        "--dir",
        help="where to make the corpus (kept, and reused when it "
        "matches); default: a temporary directory, removed afterwards",
    )
    parser.add_argument("--seed", type=int, default=1, help="corpus seed")
    parser.add_argument(
        "--cpu",
        default="auto",
        help="CPU to pin the run to: a number, 'auto' (the idlest, default) or 'none'",
    )
    args = parser.parse_args()
    if args.tiny:
        args.files, args.reps, args.paths = 300, 1, "30,300,3000"
    args.paths = sorted(int(size) for size in args.paths.split(","))

    cpu = pin_to_one_cpu(args.cpu)
    work_dir = tempfile.mkdtemp(prefix="trelvane-bench-")
    try:
        corpus_dir = os.path.abspath(args.dir) if args.dir else os.path.join(work_dir, "corpus")
        os.makedirs(corpus_dir, exist_ok=True)
        manifest = corpus.load_or_make(corpus_dir, args.files, args.seed)
        os.chdir(corpus_dir)
        bench = Bench(args, manifest, corpus_dir, work_dir)
        bench.warm()
        report_summary = bench.check_report()
        samples = bench.measure()
        memory = bench.memory()
        print_results(bench, samples, memory, cpu, report_summary)
    except CountError as error:
        print(f"wrong count: {error}", file=sys.stderr)
        return 1
    finally:
        os.chdir(BENCH_DIR)
        shutil.rmtree(work_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
