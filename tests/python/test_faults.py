"""Faults around a call: standard output that cannot be written, paths that
change between calls, and a rewrite in fix mode past the file-size limit."""

import os
import shutil

import pytest

from support import (
    BODY,
    COULD_NOT_ADD_HEADER,
    COULD_NOT_OPEN_FILE,
    MIT_HEADER,
    SOME_FILES_DID_NOT_MATCH,
    child_call,
    child_raised,
    open_failure,
    run_child,
)

# --- Standard output closed or full -----------------------------------------

# Every path is long (a run of "./" before the name), so that nearly every
# report line that names one overflows the writer's 4096-byte buffer and is
# written out while that path's file is open; the blank paths in front fill
# the buffer before the strict stop's first line.
LONG = "./" * 1000
SCENARIO_FILES = {
    **{f"matching_{i}.py": MIT_HEADER for i in range(4)},
    **{f"mismatching_{i}.py": BODY * 3 for i in range(6)},
    **{f"without_style_{i}.txt": b"plain text\n" for i in range(3)},
}
SCENARIO_PATHS = [" "] * 60 + [LONG + name for name in [*SCENARIO_FILES, "missing.py"]]


def files_after(directory):
    return {name: (directory / name).read_bytes() for name in SCENARIO_FILES}


def run_scenario(directory, keywords, before="", stdout=None):
    """Writes the scenario's files into a fresh `directory`, calls
    check_license there in a child process, and returns the outcome's repr
    and the files' bytes afterwards."""
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir()
    for name, content in SCENARIO_FILES.items():
        (directory / name).write_bytes(content)
    source = child_call(f'"MIT", {SCENARIO_PATHS!r}, {keywords}', before=before)
    options = {} if stdout is None else {"stdout": stdout}
    child = run_child(source, cwd=directory, **options)
    assert child.returncode == 0, child.stderr.decode()
    return child.stderr.decode(), files_after(directory)


MODES = {
    "check": "continue_on_error=True",
    "fix": "fix=True, continue_on_error=True",
    "strict": "",
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("stdout_state", ["closed", "/dev/full"])
def test_an_unwritable_stdout_changes_neither_result_nor_files(tmp_path, mode, stdout_state):
    keywords = MODES[mode]
    want_outcome, want_files = run_scenario(tmp_path / "reference", keywords)
    if stdout_state == "closed":
        got = run_scenario(tmp_path / "closed", keywords, before="os.close(1)")
    else:
        with open("/dev/full", "wb") as full:
            got = run_scenario(tmp_path / "full", keywords, stdout=full)
    got_outcome, got_files = got
    assert got_outcome == want_outcome
    changed = sorted(name for name in want_files if got_files[name] != want_files[name])
    assert not changed, (
        f"{len(changed)} files differ, first {changed[0]}: {got_files[changed[0]][:300]!r}"
    )


# --- A path that changes between two calls ----------------------------------


def remove(path):
    os.remove(path)


def make_directory(path):
    os.remove(path)
    os.mkdir(path)


def make_dangling_link(path):
    os.remove(path)
    os.symlink("nowhere", path)


CHANGES = [
    (remove, "FileNotFound"),
    (make_directory, "IsDir"),
    (make_dangling_link, "FileNotFound"),
]


@pytest.mark.parametrize("change, error", CHANGES, ids=[change.__name__ for change, _ in CHANGES])
@pytest.mark.parametrize(
    "keywords", [{}, {"continue_on_error": True}, {"fix": True, "continue_on_error": True}]
)
def test_a_path_that_changes_between_calls_is_judged_afresh(check, make, change, error, keywords):
    paths = [make("first.py"), make("changing.py"), make("last.py")]
    assert check("MIT", paths, **keywords).result == 0

    change("changing.py")
    second = check("MIT", paths, **keywords)
    assert open_failure("changing.py", error) in second.out
    message = SOME_FILES_DID_NOT_MATCH if keywords else COULD_NOT_OPEN_FILE
    assert second.raised(ValueError, message)
    assert second.err == ""

    if os.path.isdir("changing.py"):
        os.rmdir("changing.py")
    elif os.path.lexists("changing.py"):
        os.remove("changing.py")
    make("changing.py")
    third = check("MIT", paths, **keywords)
    assert third.result == 0, third.out


# --- A rewrite past the file-size limit --------------------------------------

FILE_SIZE_LIMIT = 6000
# Sizes around the limit: header and content both fit; the header fits but
# the content would cross the limit; the content alone reaches or passes it;
# and files above 4096 bytes, whose content is held on the heap.
SIZES = [
    10,
    4096,
    FILE_SIZE_LIMIT - len(MIT_HEADER),
    FILE_SIZE_LIMIT - len(MIT_HEADER) + 1,
    FILE_SIZE_LIMIT - 1,
    FILE_SIZE_LIMIT,
    FILE_SIZE_LIMIT + 1,
    3 * FILE_SIZE_LIMIT,
]

# The interpreter ignores the file-size signal, but a program that embeds it
# may leave the default action, which ends the process.
LIMITED = """\
import resource, signal
signal.signal(signal.SIGXFSZ, signal.{size_signal_action})
resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))
"""


def content_of(size):
    """Distinct bytes at every position, so that a block written to the
    wrong place shows."""
    line = b"print('x')  # %06d\n"
    text = b"".join(line % i for i in range(size // len(line % 0) + 1))
    return text[:size]


def describe_difference(got, want):
    first = next(
        (i for i, (a, b) in enumerate(zip(got, want, strict=False)) if a != b),
        min(len(got), len(want)),
    )
    return (
        f"{len(got)} bytes instead of {len(want)}, "
        f"first difference at byte {first}: {got[first : first + 40]!r}"
    )


@pytest.mark.parametrize("size_signal_action", ["SIG_IGN", "SIG_DFL"])
@pytest.mark.parametrize("continue_on_error", [True, False])
def test_a_fix_past_the_size_limit_leaves_the_file_as_it_was(
    tmp_path, continue_on_error, size_signal_action
):
    names = [f"file_{size}.py" for size in SIZES]
    before = {}
    for name, size in zip(names, SIZES, strict=True):
        before[name] = content_of(size)
        (tmp_path / name).write_bytes(before[name])

    source = child_call(
        f'"MIT", {names!r}, fix=True, continue_on_error={continue_on_error}',
        before=LIMITED.format(limit=FILE_SIZE_LIMIT, size_signal_action=size_signal_action),
    )
    child = run_child(source, cwd=tmp_path)
    report = child.stdout.decode()

    # In this order every file that fits under the limit comes before the
    # first that does not, so a strict run fixes the same files.
    fixed = [name for name in names if len(MIT_HEADER) + len(before[name]) <= FILE_SIZE_LIMIT]
    for name in names:
        after = (tmp_path / name).read_bytes()
        if name in fixed:
            assert after == MIT_HEADER + before[name], name
            continue
        assert after == before[name], f"{name}: {describe_difference(after, before[name])}"
        if continue_on_error:
            assert f" {name}\terror.FileTooBig\n" in report, f"{name} not reported:\n{report}"
    want = SOME_FILES_DID_NOT_MATCH if continue_on_error else COULD_NOT_ADD_HEADER
    assert child.stderr.decode() == child_raised(want)
