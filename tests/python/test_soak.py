"""Soak: ten thousand calls over a hundred files each, in each mode. The
process's resident memory stays flat, no descriptor is left open, and nothing
reaches standard error.

Run with -s to see the figures of each mode.
"""

import contextlib
import gc
import os
import re
import sys
import tempfile

import pytest

import trelvane
from support import BODY, MATCHING, MIT_HEADER, SOME_FILES_DID_NOT_MATCH, redirected

CALLS = 10_000
WARM_UP = 100
FILES = 100

# Resident memory may differ by a few pages between two quiet moments; a leak
# is far larger. One leaked byte per path is 1 MB over the run, and one
# leaked object of 52 bytes per call is 512 KiB.
RSS_TOLERANCE_KIB = 512
# The interpreter's own count of its allocated blocks, where it keeps one
# (not under PYTHONMALLOC=malloc): a reference kept per call would add
# ten thousand.
BLOCKS_TOLERANCE = 100


def resident_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS in /proc/self/status")


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return re.search(r"lib(asan|clang_rt\.asan)", maps.read()) is not None


def figures():
    gc.collect()
    return resident_kib(), open_descriptors(), sys.getallocatedblocks()


@contextlib.contextmanager
def scratch_directory(fallback):
    """A directory on tmpfs when there is one: fix mode rewrites every file
    in every round, and truncating files on a disk file system would take ten
    times as long as the calls themselves."""
    if os.access("/dev/shm", os.W_OK):
        with tempfile.TemporaryDirectory(dir="/dev/shm") as directory:
            yield directory
    else:
        yield str(fallback)


def write_all(names, content):
    for name in names:
        with open(name, "wb") as file:
            file.write(content)


# mode: (keywords, the content of file i before each call, the outcome)
MODES = {
    "check": ({}, lambda i: MATCHING, None),
    "continue_on_error": (
        {"continue_on_error": True},
        lambda i: BODY if i % 2 else MATCHING,
        SOME_FILES_DID_NOT_MATCH,
    ),
    # Fresh mismatching files in every round, all of them fixed.
    "fix": ({"fix": True}, lambda i: BODY, None),
}


@pytest.mark.slow
@pytest.mark.parametrize("mode", MODES)
def test_ten_thousand_calls_leave_no_trace(tmp_path, monkeypatch, mode):
    keywords, content, want_error = MODES[mode]
    errors_path = tmp_path / "stderr"
    with scratch_directory(tmp_path) as directory:
        monkeypatch.chdir(directory)
        names = [f"file_{i:03}.py" for i in range(FILES)]
        for i, name in enumerate(names):
            with open(name, "wb") as file:
                file.write(content(i))
        rewrite = mode == "fix"

        def one_call():
            if rewrite:
                write_all(names, BODY)
            try:
                result = trelvane.check_license("MIT", names, **keywords)
            except ValueError as error:
                assert str(error) == want_error, str(error)
            else:
                assert result == 0 and want_error is None

        # Ten thousand reports to nowhere; anything on standard error is kept.
        with redirected(1, os.devnull), redirected(2, errors_path):
            for _ in range(WARM_UP):
                one_call()
            before = figures()
            for _ in range(CALLS - WARM_UP):
                one_call()
            after = figures()
        if rewrite:
            with open(names[-1], "rb") as file:
                assert file.read() == MIT_HEADER + BODY

    (rss_before, fds_before, blocks_before), (rss_after, fds_after, blocks_after) = before, after
    print(
        f"\nsoak {mode}: {CALLS} calls x {FILES} files; "
        f"VmRSS {rss_before} KiB -> {rss_after} KiB ({rss_after - rss_before:+d}); "
        f"open descriptors {fds_before} -> {fds_after}; "
        f"allocated blocks {blocks_before} -> {blocks_after}"
    )
    errors = errors_path.read_bytes()
    assert errors == b"", errors[:2000].decode(errors="replace")
    assert fds_after == fds_before, "a descriptor was left open"
    assert blocks_after - blocks_before <= BLOCKS_TOLERANCE, "the interpreter's blocks grew"
    if under_address_sanitizer():
        # AddressSanitizer holds freed memory in quarantine, so resident
        # memory grows with any allocation traffic; the counts above still hold.
        return
    assert rss_after - rss_before <= RSS_TOLERANCE_KIB, "resident memory grew"
