"""The report as a whole: colours on a terminal, where its bytes land on
descriptor 1, and calls that leave no memory behind."""

import os
import pty
import subprocess
import sys
import tty

import pytest

import trelvane
from support import (
    ANSI,
    MATCHING,
    MISMATCHING,
    PLAIN,
    SOME_FILES_DID_NOT_MATCH,
    VERSION,
    cases,
    child_call,
    child_raised,
    empty_path,
    exclude_note,
    extension_note,
    fix_failure,
    fixed,
    listing,
    loop_report,
    mismatch_warning,
    no_files,
    normalise,
    open_failure,
    read_failure,
    redirected,
    run_child,
)


@pytest.fixture
def files(tmp_path):
    """A matching and a mismatching file in tmp_path."""
    (tmp_path / "a.py").write_bytes(MATCHING)
    (tmp_path / "b.py").write_bytes(MISMATCHING)
    return tmp_path


# Colours: the ANSI set exactly when descriptor 1 is a terminal, whatever the
# environment says; not one escape byte otherwise.

COLOURED_CALL = (
    "'MIT', ['a.py', 'b.py', 'c.md', 'x/a.py'], ['py'], ['x/**'], continue_on_error=True"
)


def coloured_report(c):
    return loop_report(
        "MIT",
        [mismatch_warning("b.py", "MIT", c)],
        1,
        2,
        extension_note(4, 2, c) + exclude_note(c),
        c=c,
        continue_on_error=True,
        extensions=["py"],
        exclude=["x/**"],
    )


def run_on_terminal(source, cwd, env):
    """Runs a child with descriptor 1 on a raw pseudo-terminal (no "\\r\\n"
    translation) and returns everything it wrote there, and its stderr."""
    controller, terminal = pty.openpty()
    tty.setraw(terminal)
    try:
        child = subprocess.Popen(
            [sys.executable, "-c", source],
            cwd=cwd,
            env=env,
            stdout=terminal,
            stderr=subprocess.PIPE,
        )
    finally:
        os.close(terminal)
    chunks = []
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # EIO once the child has closed the terminal
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(controller)
    stderr = child.stderr.read()
    child.stderr.close()
    assert child.wait(timeout=60) == 0, stderr
    return b"".join(chunks).decode(), stderr.decode()


ENVIRONMENTS = [
    ("as inherited", {}),
    ("NO_COLOR", {"NO_COLOR": "1"}),
    ("TERM dumb", {"TERM": "dumb"}),
    ("CLICOLOR_FORCE 0", {"CLICOLOR_FORCE": "0"}),
]


@cases("extra", ENVIRONMENTS)
def test_terminal_gets_ansi_colours_whatever_the_environment(files, extra):
    report, stderr = run_on_terminal(child_call(COLOURED_CALL), files, dict(os.environ, **extra))
    assert report.startswith(f"\x1b[1mtrelvane \x1b[35mv{VERSION}\x1b[0m\n\n")
    assert "\x1b[33mW:\x1b[0mb.py target license mismatch 'MIT'.\n" in report
    assert normalise(report) == coloured_report(ANSI)
    assert stderr == child_raised(SOME_FILES_DID_NOT_MATCH)


def test_terminal_gets_the_colours_of_every_tag_in_fix_mode(files):
    (files / "notes.txt").write_bytes(b"notes\n")
    os.mkfifo(files / "empty.py")  # its read fails: nothing to read, and no waiting
    paths = ["a.py", "b.py", " ", "notes.txt", "missing.py", "empty.py"]
    call = f"{paths!r}, fix=True, continue_on_error=True"
    report, stderr = run_on_terminal(child_call(f"'MIT', {call}"), files, dict(os.environ))
    lines = [
        fixed("b.py", "MIT", ANSI),
        empty_path(ANSI),
        fix_failure("notes.txt", "UnrecognizedFileExtension", ANSI),
        open_failure("missing.py", "FileNotFound", ANSI),
        read_failure("empty.py", ANSI),
    ]
    assert normalise(report) == loop_report(
        "MIT", lines, 2, 6, c=ANSI, fix=True, continue_on_error=True
    )
    assert stderr == child_raised(SOME_FILES_DID_NOT_MATCH)


def test_redirected_output_has_no_escape_byte(files, monkeypatch, check):
    monkeypatch.chdir(files)
    monkeypatch.setenv("CLICOLOR_FORCE", "1")
    monkeypatch.setenv("FORCE_COLOR", "1")
    outcome = check(
        "MIT", ["a.py", "b.py", "c.md", "x/a.py"], ["py"], ["x/**"], continue_on_error=True
    )
    assert "\x1b" not in outcome.out
    assert outcome.out == coloured_report(PLAIN)


# Descriptor 1 whatever it is: the report is written at its current position,
# it is never opened or closed, and a failing write changes nothing.


def test_report_lands_at_current_position_of_a_regular_file(files):
    before = (
        "fd = os.open('report.txt', os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\n"
        "os.dup2(fd, 1)\n"
        "os.write(1, b'before\\n')\n"
        "trelvane.check_license('MIT', ['a.py'])"
    )
    child = run_child(child_call("'MIT', [], ['py']", before=before), cwd=files)
    assert child.stderr.decode() == "0\n"
    written = normalise((files / "report.txt").read_text())
    assert written == (
        "before\n" + loop_report("MIT", [], 1, 1) + listing("MIT", extensions=["py"]) + no_files()
    )


def test_report_longer_than_the_buffer_comes_out_whole(check, make):
    paths = [make(f"file_{index:03}.py", MISMATCHING) for index in range(120)]
    long_pattern = "p" * 5000  # a single piece larger than the whole buffer
    outcome = check("MIT", paths, [], [long_pattern], continue_on_error=True)
    assert outcome.raised(ValueError, SOME_FILES_DID_NOT_MATCH)
    lines = [mismatch_warning(path, "MIT") for path in paths]
    assert outcome.out == loop_report(
        "MIT", lines, 0, 120, continue_on_error=True, exclude=[long_pattern]
    )
    assert outcome.err == ""


def test_closed_descriptor_1_is_no_error(files):
    child = run_child(child_call("'MIT', ['a.py']", before="os.close(1)"), cwd=files)
    assert child.stderr.decode() == "0\n"
    assert (files / "a.py").read_bytes() == MATCHING


def test_closed_descriptor_1_changes_nothing_and_files_stay_intact(files):
    # With descriptor 1 closed, each checked file may be opened as descriptor
    # 1; a report long enough to fill the buffer inside the loop must not end
    # up in that file.
    names = [f"m{index:03}.py" for index in range(100)]
    content = b"# SPDX-License-Identifier: Apache-2.0\n" + b"x = 1\n" * 100
    for name in names:
        (files / name).write_bytes(content)
    child = run_child(
        child_call(f"'MIT', {names!r}, continue_on_error=True", before="os.close(1)"),
        cwd=files,
    )
    assert child.stderr.decode() == child_raised(SOME_FILES_DID_NOT_MATCH)
    changed = [name for name in names if (files / name).read_bytes() != content]
    assert changed == []


# Memory: every call gives back what it took, on success and on failure.

LEAK_CALLS = [
    # (id, positional, keywords, expected exception type or None)
    ("narrowed success", ("MIT", ["a.py", "b.md", "x/a.py"], ["py"], ["x/**"]), {}, None),
    ("mismatch", ("MIT", ["a.py", "b.py"]), {"continue_on_error": True}, ValueError),
    ("bad exclude item", ("MIT", ["a.py", "b.py"], ["py"], ["*.c", 3]), {}, TypeError),
    ("surrogate in paths", ("MIT", ["a.py", "\ud800"]), {}, UnicodeEncodeError),
]


def mapping_count():
    with open("/proc/self/maps") as maps:
        return sum(1 for _ in maps)


@cases("positional,keywords,expected", LEAK_CALLS)
def test_ten_thousand_calls_leave_memory_flat(
    files, monkeypatch, capfd, positional, keywords, expected
):
    monkeypatch.chdir(files)

    def call():
        try:
            trelvane.check_license(*positional, **keywords)
        except Exception as error:  # noqa: BLE001 - its type is checked below
            assert type(error) is expected
        else:
            assert expected is None

    with redirected(1, os.devnull):
        for _ in range(100):  # warm up caches of the interpreter
            call()
        blocks, mappings = sys.getallocatedblocks(), mapping_count()
        for _ in range(10_000):
            call()
        grown_blocks = sys.getallocatedblocks() - blocks
        grown_mappings = mapping_count() - mappings
    assert grown_blocks < 100, f"{grown_blocks} more interpreter blocks after 10,000 calls"
    assert grown_mappings < 10, f"{grown_mappings} more memory mappings after 10,000 calls"
    assert capfd.readouterr().err == ""
