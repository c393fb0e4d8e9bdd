"""The check run: its exits, the per-file outcomes and the first-line test."""

import errno
import os
import subprocess
import sys
import tempfile

import pytest

import trelvane
from support import (
    COULD_NOT_OPEN_FILE,
    FILE_DOES_NOT_MATCH,
    MATCHING,
    MISMATCHING,
    SOME_FILES_DID_NOT_MATCH,
    cases,
    child_call,
    child_raised,
    empty_path,
    listing,
    loop_heading,
    loop_report,
    mismatch_warning,
    no_files,
    normalise,
    open_failure,
    read_failure,
    redirected,
    run_child,
    strict_stop,
)

# Exits of the call: how the report ends and what the call gives back.


def test_empty_path_list_writes_no_files_line_and_returns_zero(check):
    outcome = check("MIT", [])
    assert outcome.error is None and outcome.result == 0 and type(outcome.result) is int
    assert outcome.out == listing("MIT") + no_files()
    assert outcome.err == ""


def test_every_file_matching_goes_from_loop_heading_to_summary(check, make):
    paths = [make("a.py", MATCHING), make("src/b.py", b"// MIT\n")]
    outcome = check("MIT", paths)
    assert outcome.result == 0 and outcome.error is None
    assert outcome.out == loop_report("MIT", [], 2, 2)
    assert outcome.err == ""


# Without continue_on_error the first mismatch stops the call; the paths after
# it are not opened (missing files here, which would add an open-failure line).

STRICT_STOPS = [
    # (id, paths, lines before the stop, trimmed path, matched, checked)
    ("second of three", ["a.py", "b.py", "missing.py"], [], "b.py", 1, 2),
    ("named trimmed", ["  b.py\n", "missing.py"], [], "b.py", 0, 1),
    ("after an empty path", [" ", "b.py", "missing.py"], [empty_path()], "b.py", 0, 2),
]


@cases("paths,lines,stopped_at,matched,checked", STRICT_STOPS)
def test_strict_stop(check, make, paths, lines, stopped_at, matched, checked):
    make("a.py", MATCHING)
    make("b.py", MISMATCHING)
    outcome = check("MIT", paths)
    assert outcome.raised(ValueError, FILE_DOES_NOT_MATCH)
    assert outcome.out == (
        listing("MIT")
        + loop_heading()
        + "".join(lines)
        + strict_stop(stopped_at, "MIT", matched, checked)
    )
    assert outcome.err == ""


# With continue_on_error every path is visited and the summary counts them;
# paths are trimmed of " \t\n\r" before they are opened and named, and one
# that trims to nothing is skipped with a warning and stays unmatched.

CONTINUED = [
    # (id, target, paths, lines, matched)
    ("mismatch warned", "MIT", ["a.py", "b.py", "c.py"], [mismatch_warning("b.py", "MIT")], 2),
    (
        "lines name trimmed paths",
        "MIT",
        [" a.py\n", "\tb.py\r\n", " missing.py "],
        [mismatch_warning("b.py", "MIT"), open_failure("missing.py", "FileNotFound")],
        1,
    ),
    ("blanks inside kept", "MIT", [" my file.py "], [], 1),
    ("empty path", "MIT", ["", "a.py"], [empty_path()], 1),
    ("blank path", "MIT", [" \t\r\n ", "a.py"], [empty_path()], 1),
    (
        "empty target leaves unopenable and empty paths unmatched",
        "",
        ["b.py", "empty.py", "missing.py", " "],
        [open_failure("missing.py", "FileNotFound"), empty_path()],
        2,
    ),
]


@cases("target,paths,lines,matched", CONTINUED)
def test_continue_on_error(check, make, target, paths, lines, matched):
    for name, content in [
        ("a.py", MATCHING),
        ("b.py", MISMATCHING),
        ("c.py", MATCHING),
        ("my file.py", MATCHING),
        ("empty.py", b""),
    ]:
        make(name, content)
    outcome = check(target, paths, continue_on_error=True)
    expected = loop_report(target, lines, matched, len(paths), continue_on_error=True)
    assert outcome.out == expected
    if matched == len(paths):
        assert outcome.result == 0 and outcome.error is None
    else:
        assert outcome.raised(ValueError, SOME_FILES_DID_NOT_MATCH)
    assert outcome.err == ""


# Open failures: without continue_on_error the first one ends the call, with it
# the loop goes on and the path stays unmatched.

OPEN_FAILURES = [
    # (path to give, error name)
    ("missing.py", "FileNotFound"),
    ("a_directory", "IsDir"),
    ("missing_dir/a.py", "FileNotFound"),
    ("a.py/inside", "NotDir"),
    # A name over 255 bytes in a short path: the system's own refusal.
    ("n" * 256 + ".py", "NameTooLong"),
    ("link_loop", "SymLinkLoop"),
]


@pytest.fixture
def unopenable(tmp_path, make):
    """The things OPEN_FAILURES names, beside a matching a.py."""
    (tmp_path / "a_directory").mkdir()
    (tmp_path / "link_loop").symlink_to("link_loop")
    make("a.py", MATCHING)


@pytest.mark.parametrize("path,error", OPEN_FAILURES)
def test_open_failure_ends_call_without_continue_on_error(check, unopenable, path, error):
    outcome = check("MIT", [path, "a.py"])
    assert outcome.raised(ValueError, COULD_NOT_OPEN_FILE)
    assert outcome.out == listing("MIT") + loop_heading() + open_failure(path, error)
    assert outcome.err == ""


@pytest.mark.parametrize("path,error", OPEN_FAILURES)
def test_open_failure_with_continue_on_error_goes_on(check, make, unopenable, path, error):
    make("b.py", MISMATCHING)
    outcome = check("MIT", [path, "b.py", "a.py"], continue_on_error=True)
    assert outcome.raised(ValueError, SOME_FILES_DID_NOT_MATCH)
    lines = [open_failure(path, error), mismatch_warning("b.py", "MIT")]
    assert outcome.out == loop_report("MIT", lines, 1, 3, continue_on_error=True)
    assert outcome.err == ""


@pytest.mark.parametrize("length", [4096, 4097, 10_000])
def test_path_of_4096_bytes_or_more_is_name_too_long(check, make, length):
    long_path = "d/" * (length // 2) + "x" * (length % 2)
    assert len(long_path) == length
    outcome = check("MIT", [long_path])
    assert outcome.raised(ValueError, COULD_NOT_OPEN_FILE)
    assert outcome.out == listing("MIT") + loop_heading() + open_failure(long_path, "NameTooLong")
    assert outcome.err == ""


# The process's own descriptor limit, reached: the next descriptor would be
# the lowest free one, which the limit is set to.
AT_DESCRIPTOR_LIMIT = """
import resource
lowest_free = os.open(os.devnull, os.O_RDONLY)
os.close(lowest_free)
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (lowest_free, hard))
"""


def test_descriptor_limit_reached_is_process_fd_quota_exceeded(tmp_path):
    (tmp_path / "a.py").write_bytes(MATCHING)
    child = run_child(child_call("'MIT', ['a.py']", before=AT_DESCRIPTOR_LIMIT), cwd=tmp_path)
    assert child.stdout.decode() == (
        listing("MIT") + loop_heading() + open_failure("a.py", "ProcessFdQuotaExceeded")
    )
    assert child.stderr.decode() == child_raised(COULD_NOT_OPEN_FILE)


def test_error_outside_the_open_table_is_unexpected_with_its_number(tmp_path):
    # EROFS is not in the table: a file on a read-only mount, made in a mount
    # namespace of a child so that nothing outside it changes.
    mount_point = tmp_path / "ro"
    mount_point.mkdir()
    script = (
        f"mount -t tmpfs tmpfs {mount_point} && echo x > {mount_point}/a.py && "
        f"mount -o remount,ro {mount_point} && cd {mount_point} && "
        f'exec "{sys.executable}" -c "$0"'
    )
    try:
        child = subprocess.run(
            ["unshare", "--mount", "sh", "-c", script, child_call("'MIT', ['a.py']")],
            capture_output=True,
            timeout=60,
            check=False,
        )
    except FileNotFoundError:
        pytest.skip("unshare is not installed")
    if b"trelvane" not in child.stdout:
        pytest.skip(f"no read-only mount could be made: {child.stderr.decode()}")
    assert child.stdout.decode() == (
        listing("MIT") + loop_heading() + open_failure("a.py", "Unexpected")
    )
    assert child.stderr.decode() == (
        f"unexpected errno: {errno.EROFS}\n" + child_raised(COULD_NOT_OPEN_FILE)
    )


def test_unreadable_fifo_gives_read_failure_line_and_loop_goes_on(tmp_path):
    # A child process, so that a read that waits for a writer fails the test
    # by its timeout instead of hanging the suite.
    os.mkfifo(tmp_path / "pipe.py")
    (tmp_path / "a.py").write_bytes(MATCHING)
    child = run_child(child_call("'MIT', ['pipe.py', 'a.py']"), cwd=tmp_path, timeout=30)
    assert normalise(child.stdout.decode()) == loop_report("MIT", [read_failure("pipe.py")], 1, 2)
    assert child.stderr.decode() == child_raised(SOME_FILES_DID_NOT_MATCH)


def test_terminal_device_gives_read_failure_line_instead_of_waiting(tmp_path):
    # The terminal has no input pending; a child process turns a wait into a
    # timeout rather than a hung suite.
    controller, terminal = os.openpty()
    try:
        terminal_path = os.ttyname(terminal)
        (tmp_path / "a.py").write_bytes(MATCHING)
        call = child_call(f"'MIT', [{terminal_path!r}, 'a.py']")
        child = run_child(call, cwd=tmp_path, timeout=30)
    finally:
        os.close(terminal)
        os.close(controller)
    expected = loop_report("MIT", [read_failure(terminal_path)], 1, 2)
    assert normalise(child.stdout.decode()) == expected
    assert child.stderr.decode() == child_raised(SOME_FILES_DID_NOT_MATCH)


# Every file is opened for writing too, so one that may be read but not
# written fails to open, also without fix. Root ignores file permissions,
# hence a forked child that drops to an unprivileged user first.

NOBODY = 65534
CANNOT_DROP = 77


def run_as_nobody(directory, call):
    """Forks a child that enters `directory`, drops root and runs `call` with
    descriptor 1 on a pipe; returns (exit code, report, outcome line), the
    outcome line as a child_call child writes it."""
    report_read, report_write = os.pipe()
    outcome_read, outcome_write = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child never returns into pytest
        code = 1
        try:
            os.chdir(directory)
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            try:
                os.close(os.open("ro.py", os.O_WRONLY))
                code = CANNOT_DROP
            except PermissionError:
                with redirected(1, report_write):
                    try:
                        outcome = repr(call())
                    except Exception as error:  # noqa: BLE001 - reported to the parent
                        outcome = repr(error)
                os.write(outcome_write, f"{outcome}\n".encode())
                code = 0
        finally:
            os._exit(code)
    os.close(report_write)
    os.close(outcome_write)
    with os.fdopen(report_read, "rb") as report, os.fdopen(outcome_read, "rb") as outcome:
        text = report.read().decode()
        result = outcome.read().decode()
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), text, result


def test_read_only_file_is_access_denied_even_without_fix(capfd):
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o755)
        for name, mode in [("ro.py", 0o444), ("a.py", 0o666)]:
            path = os.path.join(directory, name)
            with open(path, "wb") as file:
                file.write(MATCHING)
            os.chmod(path, mode)
        code, report, outcome = run_as_nobody(
            directory,
            lambda: trelvane.check_license("MIT", ["ro.py", "a.py"], continue_on_error=True),
        )
    if code == CANNOT_DROP:
        pytest.skip("no user here that file permissions apply to")
    assert code == 0
    assert normalise(report) == loop_report(
        "MIT", [open_failure("ro.py", "AccessDenied")], 1, 2, continue_on_error=True
    )
    assert outcome == child_raised(SOME_FILES_DID_NOT_MATCH)
    assert capfd.readouterr().err == ""


# The first-line test: one read of at most 256 bytes, the text before the
# first line feed, and an exact, case-sensitive search for the target in it.


FIRST_LINES = [
    # (file content, target, matches)
    (b"# SPDX-License-Identifier: MIT\n", "MIT", True),
    (b"# SPDX-License-Identifier: MIT-0\n", "MIT", True),
    (b"# SUBMIT\n", "MIT", True),
    (b"# SPDX-License-Identifier: MIT\n", "mit", False),
    (b"# mit\n", "MIT", False),
    (b"#!/bin/sh\n# SPDX-License-Identifier: MIT\n", "MIT", False),
    (b"x" * 280 + b"MIT\n", "MIT", False),
    (b"x" * 254 + b"MIT\n", "MIT", False),  # straddles byte 256
    (b"x" * 253 + b"MIT\n", "MIT", True),  # ends on byte 256
    (b"MIT" + b"x" * 1000, "MIT", True),  # no line feed within the bytes read
    (b"# MIT\r\n", "MIT", True),
    (b"# MIT\r\n", "MIT\r", True),  # the carriage return is part of the line
    (b"# MIT\nMIT\n", "MIT\n", False),  # the line feed is not
    (b"\x00\x00 MIT\n", "MIT", True),  # bytes, not a C string
    (b"# Lizenz: \xc3\xa4\n", "Lizenz: \u00e4", True),  # the target as UTF-8
    (b"anything\n", "", True),
    (b"", "", True),
    (b"", "MIT", False),
    (b"\n# MIT\n", "MIT", False),
]


@pytest.mark.parametrize("content,target,matches", FIRST_LINES)
def test_first_line(check, make, content, target, matches):
    make("f.py", content)
    outcome = check(target, ["f.py"], continue_on_error=True)
    if matches:
        assert outcome.result == 0 and outcome.error is None, outcome.out
        assert outcome.out == loop_report(target, [], 1, 1, continue_on_error=True)
    else:
        assert outcome.raised(ValueError, SOME_FILES_DID_NOT_MATCH)
        warning = mismatch_warning("f.py", target)
        assert outcome.out == loop_report(target, [warning], 0, 1, continue_on_error=True)
    assert outcome.err == ""


def test_checking_leaves_files_and_their_times_untouched(check, make, tmp_path):
    paths = [make("a.py", MATCHING), make("b.py", MISMATCHING)]
    for path in paths:
        os.utime(tmp_path / path, ns=(1_000_000_000, 1_000_000_000))
    check("MIT", paths, continue_on_error=True)
    for path, content in zip(paths, [MATCHING, MISMATCHING], strict=True):
        assert (tmp_path / path).read_bytes() == content
        assert (tmp_path / path).stat().st_mtime_ns == 1_000_000_000
