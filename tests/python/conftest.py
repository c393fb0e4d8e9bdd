"""Shared helpers for the end-to-end tests of trelvane.check_license.

The report goes straight to descriptor 1, so the tests read it with capfd
(or from a child process) and compare whole outputs built by the helpers
below. Only the two numbers of a timing line vary between runs.
"""

import dataclasses
import re
import subprocess
import sys
import textwrap
from typing import Optional

import pytest
import trelvane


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


def listing(target, fix=False, continue_on_error=False, extensions=(), exclude=(), c=PLAIN):
    """The banner and the argument listing that every converted call writes."""
    return (
        f"{c.bold}trelvane {c.purple}v0.1.21{c.reset}\n\n"
        f"{c.bold}Parsed Arguments:{c.reset}\n\n"
        f'\tTarget License:\t\t{c.blue}"{target}"{c.reset}\n'
        f"\tFix Mode:\t\t{c.blue}{truth(fix)}{c.reset}\n"
        f"\tContinue on Error:\t{c.blue}{truth(continue_on_error)}{c.reset}\n"
        "\tExtensions:\t\t" + "".join(f"{c.green}.{ext}{c.reset} " for ext in extensions)
        + "\n\tExclude:\t\t" + "".join(f"{c.red}{pattern}{c.reset} " for pattern in exclude)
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
    return f"{c.yellow}Note:{c.reset} File paths were filtered down by exclude patterns provided.\n\n"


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


@dataclasses.dataclass
class Outcome:
    result: object
    error: Optional[BaseException]
    out: str
    err: str

    def raised(self, kind, message):
        assert self.error is not None, f"returned {self.result!r}; report:\n{self.out}"
        assert type(self.error) is kind and str(self.error) == message, repr(self.error)
        return True


@pytest.fixture
def check(capfd):
    """Calls check_license and returns its result or exception together with
    the normalised report (descriptor 1) and descriptor 2."""

    def call(*args, **kwargs) -> Outcome:
        capfd.readouterr()
        result, error = None, None
        try:
            result = trelvane.check_license(*args, **kwargs)
        except Exception as exception:  # noqa: BLE001 - the test inspects it
            error = exception
        out, err = capfd.readouterr()
        return Outcome(result, error, normalise(out), err)

    return call


@pytest.fixture
def make(tmp_path, monkeypatch):
    """Runs the test in tmp_path and returns a writer of files there."""
    monkeypatch.chdir(tmp_path)

    def write(name, content=b"# SPDX-License-Identifier: MIT\n"):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return name

    return write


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


def run_child(source: str, cwd, timeout: float = 60, stdout=subprocess.PIPE, **popen_arguments):
    """Runs `source` in a fresh interpreter, which imports trelvane as this one
    does; standard error is always captured."""
    return subprocess.run(
        [sys.executable, "-c", source],
        cwd=cwd,
        timeout=timeout,
        stdout=stdout,
        stderr=subprocess.PIPE,
        **popen_arguments,
    )
