"""Fix mode: mismatching files get a header line on top, or an "E:" line."""

import concurrent.futures
import os
import shutil
import subprocess
import time

import pytest

from support import (
    BODY,
    COULD_NOT_ADD_HEADER,
    MIT_HEADER,
    SOME_FILES_DID_NOT_MATCH,
    child_call,
    child_raised,
    fix_failure,
    fixed,
    listing,
    loop_heading,
    loop_report,
    run_child,
)

# Three mismatching files of which the second cannot be fixed.


def test_failed_fix_ends_call_without_continue_on_error(check, make, tmp_path):
    paths = [make("a.py", BODY), make("b.txt", b"notes\n"), make("c.py", BODY)]
    outcome = check("MIT", paths, fix=True)
    assert outcome.raised(ValueError, COULD_NOT_ADD_HEADER)
    assert outcome.out == (
        listing("MIT", fix=True)
        + loop_heading()
        + fixed("a.py", "MIT")
        + fix_failure("b.txt", "UnrecognizedFileExtension")
    )
    assert outcome.err == ""
    assert (tmp_path / "a.py").read_bytes() == MIT_HEADER + BODY
    assert (tmp_path / "b.txt").read_bytes() == b"notes\n"
    assert (tmp_path / "c.py").read_bytes() == BODY  # never reached


def test_failed_fix_with_continue_on_error_goes_on(check, make, tmp_path):
    paths = [make("a.py", BODY), make("b.txt", b"notes\n"), make("c.py", BODY)]
    outcome = check("MIT", paths, fix=True, continue_on_error=True)
    assert outcome.raised(ValueError, SOME_FILES_DID_NOT_MATCH)
    lines = [
        fixed("a.py", "MIT"),
        fix_failure("b.txt", "UnrecognizedFileExtension"),
        fixed("c.py", "MIT"),
    ]
    assert outcome.out == loop_report("MIT", lines, 2, 3, fix=True, continue_on_error=True)
    assert outcome.err == ""
    assert (tmp_path / "a.py").read_bytes() == MIT_HEADER + BODY
    assert (tmp_path / "b.txt").read_bytes() == b"notes\n"
    assert (tmp_path / "c.py").read_bytes() == MIT_HEADER + BODY


def test_fixed_files_count_as_matched_and_matching_file_is_untouched(check, make, tmp_path):
    matching = b"// SPDX-License-Identifier: MIT\nint x;\n"
    paths = [make("keep.c", matching), make("empty.c", b""), make("page.html", b"<p>hi</p>\n")]
    os.utime(tmp_path / "keep.c", ns=(1_000_000_000, 1_000_000_000))
    outcome = check("MIT", paths, fix=True)
    assert outcome.result == 0 and outcome.error is None
    lines = [fixed("empty.c", "MIT"), fixed("page.html", "MIT")]
    assert outcome.out == loop_report("MIT", lines, 3, 3, fix=True)
    assert (tmp_path / "keep.c").read_bytes() == matching
    assert (tmp_path / "keep.c").stat().st_mtime_ns == 1_000_000_000
    assert (tmp_path / "empty.c").read_bytes() == b"// SPDX-License-Identifier: MIT\n"
    assert (tmp_path / "page.html").read_bytes() == (
        b"<!-- SPDX-License-Identifier: MIT -->\n<p>hi</p>\n"
    )


def test_fix_takes_style_from_the_trimmed_path_and_names_it(check, make, tmp_path):
    make("a.c", b"int x;\n")
    outcome = check("MIT", ["  a.c \n"], fix=True)
    assert outcome.result == 0, outcome.out
    assert outcome.out == loop_report("MIT", [fixed("a.c", "MIT")], 1, 1, fix=True)
    assert (tmp_path / "a.c").read_bytes() == b"// SPDX-License-Identifier: MIT\nint x;\n"


def test_header_goes_above_an_interpreter_line(check, make, tmp_path):
    script = b"#!/usr/bin/env python3\n# SPDX-License-Identifier: MIT\n"
    make("tool.py", script)
    outcome = check("MIT", ["tool.py"], fix=True)
    assert outcome.result == 0
    assert (tmp_path / "tool.py").read_bytes() == MIT_HEADER + script


# Files that have no comment style are reported and left as they were.

UNFIXABLE = ["Makefile", "A.PY", "dir.d/Makefile", "notes.txt", "trailing."]


@pytest.mark.parametrize("name", UNFIXABLE)
def test_unrecognised_extension_leaves_file_unchanged(check, make, tmp_path, name):
    make(name, b"all:\n")
    outcome = check("MIT", [name], fix=True, continue_on_error=True)
    assert outcome.raised(ValueError, SOME_FILES_DID_NOT_MATCH)
    lines = [fix_failure(name, "UnrecognizedFileExtension")]
    assert outcome.out == loop_report("MIT", lines, 0, 1, fix=True, continue_on_error=True)
    assert (tmp_path / name).read_bytes() == b"all:\n"


def test_header_line_over_256_bytes_is_no_space_left(check, make, tmp_path):
    # "# SPDX-License-Identifier: " + target + "\n" is 256 bytes for 228 bytes.
    fits, too_long = "M" * 228, "M" * 229
    make("fits.py", BODY)
    make("long.py", BODY)
    assert check(fits, ["fits.py"], fix=True).result == 0
    header = f"# SPDX-License-Identifier: {fits}\n".encode()
    assert (tmp_path / "fits.py").read_bytes() == header + BODY
    outcome = check(too_long, ["long.py"], fix=True)
    assert outcome.raised(ValueError, COULD_NOT_ADD_HEADER)
    assert outcome.out.endswith(fix_failure("long.py", "NoSpaceLeft"))
    assert (tmp_path / "long.py").read_bytes() == BODY


def test_file_over_4096_bytes_is_fixed_whole_and_nothing_leaks(check, make, tmp_path):
    big = b"x = 1\n" * 1000
    make("big.py", big)
    outcome = check("MIT", ["big.py"], fix=True)
    assert outcome.result == 0
    assert outcome.err == ""  # the per-call allocator reports no leaked block
    assert (tmp_path / "big.py").read_bytes() == MIT_HEADER + big


# A UTF-8 byte order mark stays the file's first bytes; the header line comes
# right after it, so a second run finds the target on the first line.

BOM = b"\xef\xbb\xbf"
BOM_FILES = [
    ("tool.py", b"print('hi')\n", b"# SPDX-License-Identifier: MIT\n"),
    ("page.html", b"<p>hi</p>\r\n", b"<!-- SPDX-License-Identifier: MIT -->\n"),
    ("style.css", b"", b"/* SPDX-License-Identifier: MIT */\n"),
]


def test_byte_order_mark_stays_first_and_second_run_matches(check, make, tmp_path):
    paths = [make(name, BOM + body) for name, body, _ in BOM_FILES]
    first = check("MIT", paths, fix=True)
    assert first.result == 0, first.out
    for name, body, header in BOM_FILES:
        assert (tmp_path / name).read_bytes() == BOM + header + body, name
    second = check("MIT", paths, fix=True)
    assert second.out == loop_report("MIT", [], 3, 3, fix=True)


# Only a regular file is rewritten: a path that leads to a device is reported
# and nothing is written to it.


def test_block_device_is_reported_and_left_untouched(check, tmp_path, monkeypatch):
    if shutil.which("losetup") is None or os.geteuid() != 0:
        pytest.skip("needs losetup and root to attach a loop device")
    image = tmp_path / "disk.img"
    content = bytes(range(256)) * 256
    image.write_bytes(content)
    attached = subprocess.run(
        ["losetup", "--find", "--show", str(image)], capture_output=True, text=True, check=False
    )
    if attached.returncode != 0:
        pytest.skip(f"losetup refused: {attached.stderr.strip()}")
    device = attached.stdout.strip()
    try:
        (tmp_path / "disk.c").symlink_to(device)
        monkeypatch.chdir(tmp_path)
        outcome = check("MIT", ["disk.c"], fix=True)
        with open(device, "rb") as disk:
            on_device = disk.read(len(content))
    finally:
        subprocess.run(["losetup", "--detach", device], check=True)
    assert outcome.raised(ValueError, COULD_NOT_ADD_HEADER)
    assert outcome.out == (
        listing("MIT", fix=True) + loop_heading() + fix_failure("disk.c", "NonResizable")
    )
    assert on_device == content
    assert image.read_bytes() == content


# A kind without a comment style is refused before its file is read: a big
# file costs no memory.

READS_NOTHING = """
import resource
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
"""
GREW_BY = """
grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
sys.stderr.write(f"grew by {grew} KiB\\n")
"""


def test_big_file_without_a_style_is_not_read(tmp_path):
    with open(tmp_path / "big.txt", "wb") as big:
        big.truncate(1 << 30)  # sparse: costs no disk
    source = child_call(
        '"MIT", ["big.txt"], fix=True, continue_on_error=True', before=READS_NOTHING
    )
    child = run_child(source + GREW_BY, cwd=tmp_path)
    outcome, grew = child.stderr.decode().splitlines(keepends=True)
    assert outcome == child_raised(SOME_FILES_DID_NOT_MATCH)
    assert fix_failure("big.txt", "UnrecognizedFileExtension") in child.stdout.decode()
    assert int(grew.split()[2]) < 64 * 1024, grew


# A file that is not regular is neither read nor written by the fix: a FIFO
# cannot seek (Unseekable), a device can (NonResizable, above).


def test_fifo_holding_data_is_unseekable_and_left_alone(check, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.mkfifo("pipe.py")
    writer = os.open("pipe.py", os.O_RDWR | os.O_NONBLOCK)
    try:
        os.write(writer, b"x" * 300)  # the check's read takes 256 bytes of it
        outcome = check("MIT", ["pipe.py"], fix=True)
        left = os.read(writer, 1000)
    finally:
        os.close(writer)
    assert outcome.raised(ValueError, COULD_NOT_ADD_HEADER)
    assert outcome.out == (
        listing("MIT", fix=True) + loop_heading() + fix_failure("pipe.py", "Unseekable")
    )
    assert left == b"x" * 44


# Two runs that fix one file at once (two CI jobs over one checkout): the fix
# locks the file, so one of them writes the header and the other finds it
# there or the file busy; the file ends with one header above its old bytes.

WAIT_FOR_GO = """
open(f"ready-{os.getpid()}", "w").close()
while not os.path.exists("go"):
    pass
"""


def fix_at_once(directory, runs):
    """Starts `runs` children that fix big.py together, once all are ready,
    and returns each one's report and outcome."""
    source = child_call('"MIT", ["big.py"], fix=True, continue_on_error=True', before=WAIT_FOR_GO)
    with concurrent.futures.ThreadPoolExecutor(runs) as pool:
        children = [pool.submit(run_child, source, cwd=directory) for _ in range(runs)]
        while len(list(directory.glob("ready-*"))) < runs and not any(
            child.done() for child in children
        ):
            time.sleep(0.001)
        (directory / "go").touch()
        results = [child.result() for child in children]
    return [(child.stdout.decode(), child.stderr.decode()) for child in results]


def test_two_fixes_of_one_file_at_once_leave_one_header(tmp_path):
    body = b"".join(b"line %08d of a big file\n" % i for i in range(400_000))  # 10 MB
    for round_ in range(6):
        directory = tmp_path / f"round_{round_}"
        directory.mkdir()
        (directory / "big.py").write_bytes(body)
        outcomes = fix_at_once(directory, 2)
        assert (directory / "big.py").read_bytes() == MIT_HEADER + body, f"round {round_}"
        fixers = 0
        for report, outcome in outcomes:
            if fix_failure("big.py", "FileBusy") in report:
                assert outcome == child_raised(SOME_FILES_DID_NOT_MATCH), report
            else:
                assert outcome == "0\n", report
                fixers += fixed("big.py", "MIT") in report
        assert fixers >= 1, f"round {round_}: no run fixed the file"
