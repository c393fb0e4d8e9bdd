"""Narrowing the path list by extensions and exclude patterns before the loop."""

from support import (
    FILE_DOES_NOT_MATCH,
    MISMATCHING,
    SOME_FILES_DID_NOT_MATCH,
    cases,
    exclude_note,
    extension_note,
    listing,
    loop_heading,
    loop_report,
    mismatch_warning,
    no_files,
    strict_stop,
)

# Note lines after the summary: one per filter that dropped a path. Paths that
# a filter drops are missing on disk, so opening one would show in the report.

NOTES = [
    # (id, paths, extensions, exclude, checked, notes)
    (
        "extensions then exclude",
        ["a.py", "b.md", "c.c", "d.txt", "skip/e.py"],
        ["py", "c"],
        ["skip/**"],
        2,
        extension_note(5, 2) + exclude_note(),
    ),
    (
        "only extensions drop",
        ["a.py", "b.md", "c.c"],
        ["py"],
        ["*.c", "zzz"],
        1,
        extension_note(3, 1),
    ),
    (
        "only exclude drops",
        ["a.py", "c.c", "skip/e.py"],
        ["py", "c"],
        ["skip/*"],
        2,
        exclude_note(),
    ),
    ("nothing dropped", ["a.py", "c.c"], ["c", "py"], ["*.md"], 2, ""),
    ("no filters", ["a.py", "c.c"], [], [], 2, ""),
]


@cases("paths,extensions,exclude,checked,notes", NOTES)
def test_notes_follow_the_summary(check, make, paths, extensions, exclude, checked, notes):
    make("a.py")
    make("c.c", b"// MIT\n")
    outcome = check("MIT", paths, extensions, exclude)
    assert outcome.result == 0, outcome.out
    assert outcome.out == loop_report(
        "MIT", [], checked, checked, notes, extensions=extensions, exclude=exclude
    )
    assert outcome.err == ""


def test_notes_come_before_the_final_value_error(check, make):
    make("a.py", MISMATCHING)
    outcome = check("MIT", ["a.py", "b.md"], ["py"], continue_on_error=True)
    assert outcome.raised(ValueError, SOME_FILES_DID_NOT_MATCH)
    assert outcome.out == loop_report(
        "MIT",
        [mismatch_warning("a.py", "MIT")],
        0,
        1,
        extension_note(2, 1),
        continue_on_error=True,
        extensions=["py"],
    )


def test_no_note_after_a_strict_stop(check, make):
    make("a.py", MISMATCHING)
    outcome = check("MIT", ["a.py", "b.md"], ["py"], ["*.md"])
    assert outcome.raised(ValueError, FILE_DOES_NOT_MATCH)
    assert outcome.out == (
        listing("MIT", extensions=["py"], exclude=["*.md"])
        + loop_heading()
        + strict_stop("a.py", "MIT", 0, 1)
    )


# A list that narrowing empties ends the call with the no-files line and 0.

EMPTIED = [
    # (id, extensions, exclude)
    ("by extensions", ["rs"], []),
    ("by exclude after extensions kept all", ["py", "md"], ["**"]),
    ("by exclude", [], ["**"]),
    ("by both", ["py"], ["*.py", "src/*"]),
    ("entry with a dot", [".py"], []),
    ("case counts", ["PY"], []),
]


@cases("extensions,exclude", EMPTIED)
def test_every_path_dropped_returns_zero_without_summary(check, make, extensions, exclude):
    paths = ["missing.py", "src/missing.py", "missing.md"]
    outcome = check("MIT", paths, extensions, exclude)
    assert outcome.result == 0 and outcome.error is None
    assert outcome.out == listing("MIT", extensions=extensions, exclude=exclude) + no_files()
    assert outcome.err == ""


# The filters see the paths untrimmed; the loop opens and names them trimmed.


def test_extension_filter_sees_trailing_blank(check, make):
    make("b.py")
    # "a.py " has the extension "py ", so "py" drops it; it is not on disk.
    outcome = check("MIT", ["a.py ", "b.py"], ["py"])
    assert outcome.result == 0
    assert outcome.out == loop_report("MIT", [], 1, 1, extension_note(2, 1), extensions=["py"])


def test_exclude_pattern_misses_a_path_with_line_break_which_loop_trims(check, make):
    make("b.py")
    make("c.py", MISMATCHING)
    outcome = check("MIT", ["b.py", "c.py\n"], [], ["*.py"], continue_on_error=True)
    assert outcome.raised(ValueError, SOME_FILES_DID_NOT_MATCH)
    assert outcome.out == loop_report(
        "MIT",
        [mismatch_warning("c.py", "MIT")],
        0,
        1,
        exclude_note(),
        continue_on_error=True,
        exclude=["*.py"],
    )


def test_paths_keep_their_order_and_duplicates(check, make):
    for name in ["z.py", "a.py"]:
        make(name, MISMATCHING)
    outcome = check("MIT", ["z.py", "x.md", "a.py", "z.py"], ["py"], continue_on_error=True)
    lines = [mismatch_warning(path, "MIT") for path in ["z.py", "a.py", "z.py"]]
    assert outcome.out == loop_report(
        "MIT", lines, 0, 3, extension_note(4, 3), continue_on_error=True, extensions=["py"]
    )
