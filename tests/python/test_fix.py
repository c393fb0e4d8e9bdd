"""Fix mode: mismatching files get a header line on top, or an "E:" line."""

import os

import pytest

from conftest import fix_failure, fixed, listing, loop_heading, loop_report

SOME_FILES = "Some files did not match the target license."
BODY = b"print('hello')\n"
PY_HEADER = b"# SPDX-License-Identifier: MIT\n"


# Three mismatching files of which the second cannot be fixed.


def test_failed_fix_ends_call_without_continue_on_error(check, make, tmp_path):
    paths = [make("a.py", BODY), make("b.txt", b"notes\n"), make("c.py", BODY)]
    outcome = check("MIT", paths, fix=True)
    assert outcome.raised(ValueError, "Could not add license header to file")
    assert outcome.out == (
        listing("MIT", fix=True)
        + loop_heading()
        + fixed("a.py", "MIT")
        + fix_failure("b.txt", "UnrecognizedFileExtension")
    )
    assert outcome.err == ""
    assert (tmp_path / "a.py").read_bytes() == PY_HEADER + BODY
    assert (tmp_path / "b.txt").read_bytes() == b"notes\n"
    assert (tmp_path / "c.py").read_bytes() == BODY  # never reached


def test_failed_fix_with_continue_on_error_goes_on(check, make, tmp_path):
    paths = [make("a.py", BODY), make("b.txt", b"notes\n"), make("c.py", BODY)]
    outcome = check("MIT", paths, fix=True, continue_on_error=True)
    assert outcome.raised(ValueError, SOME_FILES)
    lines = [
        fixed("a.py", "MIT"),
        fix_failure("b.txt", "UnrecognizedFileExtension"),
        fixed("c.py", "MIT"),
    ]
    assert outcome.out == loop_report("MIT", lines, 2, 3, fix=True, continue_on_error=True)
    assert outcome.err == ""
    assert (tmp_path / "a.py").read_bytes() == PY_HEADER + BODY
    assert (tmp_path / "b.txt").read_bytes() == b"notes\n"
    assert (tmp_path / "c.py").read_bytes() == PY_HEADER + BODY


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
    assert (tmp_path / "tool.py").read_bytes() == PY_HEADER + script


# Files that have no comment style are reported and left as they were.

UNFIXABLE = ["Makefile", "A.PY", "dir.d/Makefile", "notes.txt", "trailing."]


@pytest.mark.parametrize("name", UNFIXABLE)
def test_unrecognised_extension_leaves_file_unchanged(check, make, tmp_path, name):
    make(name, b"all:\n")
    outcome = check("MIT", [name], fix=True, continue_on_error=True)
    assert outcome.raised(ValueError, SOME_FILES)
    lines = [fix_failure(name, "UnrecognizedFileExtension")]
    assert outcome.out == loop_report("MIT", lines, 0, 1, fix=True, continue_on_error=True)
    assert (tmp_path / name).read_bytes() == b"all:\n"


def test_header_line_over_256_bytes_is_no_space_left(check, make, tmp_path):
    # "# SPDX-License-Identifier: " + target + "\n" is 256 bytes for 228 bytes.
    fits, too_long = "M" * 228, "M" * 229
    make("fits.py", BODY)
    make("long.py", BODY)
    assert check(fits, ["fits.py"], fix=True).result == 0
    assert (tmp_path / "fits.py").read_bytes() == f"# SPDX-License-Identifier: {fits}\n".encode() + BODY
    outcome = check(too_long, ["long.py"], fix=True)
    assert outcome.raised(ValueError, "Could not add license header to file")
    assert outcome.out.endswith(fix_failure("long.py", "NoSpaceLeft"))
    assert (tmp_path / "long.py").read_bytes() == BODY


def test_file_over_4096_bytes_is_fixed_whole_and_nothing_leaks(check, make, tmp_path):
    big = b"x = 1\n" * 1000
    make("big.py", big)
    outcome = check("MIT", ["big.py"], fix=True)
    assert outcome.result == 0
    assert outcome.err == ""  # the per-call allocator reports no leaked block
    assert (tmp_path / "big.py").read_bytes() == PY_HEADER + big
