"""What the end-to-end tests of trelvane.check_license share: the report
lines they expect, the messages the call raises with, file contents, and
ways to run a call in a child process or with a standard descriptor moved.

The report goes straight to descriptor 1, so the tests read it with capfd
(or from a child process) and compare whole outputs built by the helpers
below. Only the two numbers of a timing line vary between runs.
"""

import contextlib
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest


def _read_version() -> str:
    # The banner must follow the module's own version, whose only source is
    # version.h; a test that wrote the number again would pass against a
    # stale copy.
    header = (Path(__file__).resolve().parents[2] / "extension" / "version.h").read_text()
    parts = []
    for name in ("MAJOR", "MINOR", "PATCH"):
        found = re.search(rf"\b{name}\s*=\s*(\d+)\s*;", header)
        assert found, f"no {name} in extension/version.h"
        parts.append(found.group(1))
    return ".".join(parts)


VERSION = _read_version()

# The ValueError messages of a call whose arguments converted.
OUT_OF_MEMORY = "Out of memory"
EXTENSION_FILTER_FAILED = "Failed to filter file paths by extensions."
EXCLUDE_FILTER_FAILED = "Failed to filter file paths by exclude patterns."
COULD_NOT_OPEN_FILE = "Could not open file"
FILE_DOES_NOT_MATCH = "File does not match target license."
SOME_FILES_DID_NOT_MATCH = "Some files did not match the target license."
COULD_NOT_ADD_HEADER = "Could not add license header to file"

# The line fix mode puts on top of a py file for "MIT"; alone, the smallest
# file that matches "MIT".
MIT_HEADER = b"# SPDX-License-Identifier: MIT\n"
# A file's body with no license line.
BODY = b"print('hello')\n"
MATCHING = MIT_HEADER + BODY
# Another license on the first line.
MISMATCHING = b"# SPDX-License-Identifier: Apache-2.0\n" + BODY


def tool(name: str) -> str:
    """The path of the command `name`; the test is skipped where it is not
    installed."""
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed")
    return path


def cases(argnames: str, rows):
    """Parametrizes over `rows`, each a case's id followed by its values."""
    return pytest.mark.parametrize(argnames, [pytest.param(*row[1:], id=row[0]) for row in rows])


# --- The report --------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Colours:
    reset: str = ""
    bold: str = ""
    red: str = ""
    green: str = ""
    yellow: str = ""
    blue: str = ""
    purple: str = ""


PLAIN = Colours()
ANSI = Colours(
    reset="\x1b[0m",
    bold="\x1b[1m",
    red="\x1b[31m",
    green="\x1b[32m",
    yellow="\x1b[33m",
    blue="\x1b[34m",
    purple="\x1b[35m",
)


def truth(value: bool) -> str:
    return "true" if value else "false"


def banner(c=PLAIN):
    return f"{c.bold}trelvane {c.purple}v{VERSION}{c.reset}\n\n"


def listing(target, fix=False, continue_on_error=False, extensions=(), exclude=(), c=PLAIN):
    """The banner and the argument listing that every converted call writes."""
    return (
        banner(c) + f"{c.bold}Parsed Arguments:{c.reset}\n\n"
        f'\tTarget License:\t\t{c.blue}"{target}"{c.reset}\n'
        f"\tFix Mode:\t\t{c.blue}{truth(fix)}{c.reset}\n"
        f"\tContinue on Error:\t{c.blue}{truth(continue_on_error)}{c.reset}\n"
        "\tExtensions:\t\t"
        + "".join(f"{c.green}.{ext}{c.reset} " for ext in extensions)
        + "\n\tExclude:\t\t"
        + "".join(f"{c.red}{pattern}{c.reset} " for pattern in exclude)
        + "\n"
    )


def no_files(c=PLAIN):
    return f"\n{c.yellow}No files to process after filtering by provided extensions.{c.reset}\n\n"


def loop_heading(c=PLAIN):
    return f"\n\n{c.bold}Warnings / Errors:{c.reset}\n\n"


def empty_path(c=PLAIN):
    return f"{c.yellow}Warning:{c.reset} Skipping empty file path.\n"


def open_failure(path, error, c=PLAIN):
    return f"{c.red}E:{c.reset} Could not open file: {path} error.{error}\n"


def read_failure(path, c=PLAIN):
    return f"{c.red}E:{c.reset} reading file: {path}\n"


def mismatch_warning(path, target, c=PLAIN):
    return f"{c.yellow}W:{c.reset}{path} target license mismatch '{target}'.\n"


def fixed(path, target, c=PLAIN):
    return f"{c.green}F:{c.reset}{path} target license mismatch '{target}'.\n"


def fix_failure(path, error, c=PLAIN):
    return f"{c.red}E:{c.reset} {path}\terror.{error}\n"


def strict_stop(path, target, matched, checked):
    return (
        f"File '{path}' does not match target license '{target}'.\n"
        f"Files with license '{target}': {matched} / {checked} Files\n"
        "License check completed in (Nns) Mms \n"
    )


def summary(matched, checked, c=PLAIN):
    return (
        f"\n{c.bold}Summary:{c.reset}\n\n"
        f"Files with license:\t\t{matched}/{checked} Files\n"
        f"License check completed in {c.bold}(Nns) Mms {c.reset}\n\n"
    )


def extension_note(given, left, c=PLAIN):
    return (
        f"{c.yellow}Note:{c.reset} File paths were filtered down from {given} to {left}"
        " by extensions provided.\n\n"
    )


def exclude_note(c=PLAIN):
    return (
        f"{c.yellow}Note:{c.reset} File paths were filtered down by exclude patterns provided.\n\n"
    )


def loop_report(target, lines, matched, checked, notes="", c=PLAIN, **arguments):
    """A report whose loop ran to its end: the listing, the loop heading, the
    per-file lines, the summary and the Note lines."""
    return (
        listing(target, c=c, **arguments)
        + loop_heading(c)
        + "".join(lines)
        + summary(matched, checked, c)
        + notes
    )


_TIMING = re.compile(r"License check completed in (\x1b\[1m)?\((-?\d+)ns\) (-?\d+)ms ")


def normalise(report: str) -> str:
    """Replaces the numbers of each timing line by N and M, after checking
    that the milliseconds are the nanoseconds truncated toward zero."""

    def replace(match):
        nanos, millis = int(match.group(2)), int(match.group(3))
        truncated = abs(nanos) // 1_000_000 * (-1 if nanos < 0 else 1)
        assert millis == truncated, f"timing line {match.group(0)!r}"
        return f"License check completed in {match.group(1) or ''}(Nns) Mms "

    return _TIMING.sub(replace, report)


# --- A call and where it runs ------------------------------------------------


@dataclasses.dataclass
class Outcome:
    result: object
    error: BaseException | None
    out: str
    err: str

    def raised(self, kind, message):
        assert self.error is not None, f"returned {self.result!r}; report:\n{self.out}"
        assert type(self.error) is kind and str(self.error) == message, repr(self.error)
        return True


def child_call(call_arguments: str, before: str = "") -> str:
    """Source of a child that runs `before`, calls check_license with the
    given argument text and writes the outcome's repr to standard error."""
    return textwrap.dedent(
        """\
        import os, sys
        import trelvane
        {before}
        try:
            outcome = trelvane.check_license({call_arguments})
        except Exception as error:
            outcome = error
        sys.stderr.write(repr(outcome) + "\\n")
        """
    ).format(before=before, call_arguments=call_arguments)


def child_raised(message: str) -> str:
    """What a child_call child writes when the call raises ValueError(message)."""
    return f"ValueError({message!r})\n"


def run_child(source: str, cwd, timeout: float = 60, stdout=subprocess.PIPE, **popen_arguments):
    """Runs `source` in a fresh interpreter, which imports trelvane as this one
    does; standard error is always captured."""
    return subprocess.run(
        [sys.executable, "-c", source],
        cwd=cwd,
        timeout=timeout,
        stdout=stdout,
        stderr=subprocess.PIPE,
        check=False,
        **popen_arguments,
    )


@contextlib.contextmanager
def redirected(descriptor: int, target):
    """Points `descriptor` at `target` (an open descriptor, or a path opened
    for writing from its start) for the body, and back to what it was after,
    also when the body fails: the report goes to descriptor 1 whatever
    sys.stdout is, and pytest's own capture must get its descriptors back."""
    saved = os.dup(descriptor)
    try:
        if isinstance(target, int):
            os.dup2(target, descriptor)
        else:
            opened = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
            try:
                os.dup2(opened, descriptor)
            finally:
                os.close(opened)
        yield
    finally:
        os.dup2(saved, descriptor)
        os.close(saved)
