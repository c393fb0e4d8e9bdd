"""The module's face: its registration and the conversion of a call's arguments."""

import re
import subprocess

import pytest

import trelvane
from support import (
    BODY,
    MATCHING,
    MIT_HEADER,
    cases,
    child_call,
    exclude_note,
    fixed,
    listing,
    loop_heading,
    loop_report,
    no_files,
    normalise,
    run_child,
    summary,
    tool,
)

# Registration: one public function with its docstring, no module docstring.

DOCSTRING = "".join(
    line + "\n"
    for line in [
        "Check if files contain the specified SPDX license identifier in the",
        "first line against the target license.",
        "",
        "Parameters",
        "----------",
        "target_license: str",
        "    The SPDX license identifier to check against.",
        "file_paths: list",
        "    file_paths: A list of file paths to check.",
        "fix: bool, optional (default=False)",
        "    If True, the tool will attempt to add the correct SPDX license header",
        "    to files that do not match the target license. Default is False.",
        "continue_on_error: bool, optional (default=False)",
        "    If True, the tool will continue checking other files even if one file",
        "    does not match the target license.",
        "",
        "Returns",
        "-------",
        "    Returns a Python integer object (0) on success.",
        "",
        "Raises",
        "-------",
        "ValueError",
        "    If any file does not match the target license.",
        "",
        "Examples",
        "--------",
        ">>> import trelvane",
        '>>> trelvane.check_license("MIT", ["file1.txt", "file2.txt"])',
    ]
)


def test_docstring_byte_for_byte():
    assert trelvane.check_license.__doc__ == DOCSTRING


def test_module_has_no_docstring_and_one_public_attribute():
    assert trelvane.__doc__ is None
    assert trelvane.__name__ == "trelvane"
    assert [name for name in dir(trelvane) if not name.startswith("_")] == ["check_license"]
    assert trelvane.check_license.__name__ == "check_license"


def test_initialiser_is_the_only_exported_symbol():
    listed = subprocess.run(
        [tool("nm"), "-D", "--defined-only", trelvane.__file__],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    assert [line.split()[-1] for line in listed.splitlines()] == ["PyInit_trelvane"]


# Conversion failures: the exception propagates and nothing reaches descriptor
# 1 or 2. Where the interpreter raises, its exception is kept; the messages are
# the interpreter's own, matched by their stable part.


class TruthRaises:
    def __bool__(self):
        raise RuntimeError("no truth here")


# The interpreter's messages for a list argument that is not a list and for
# an item that is not a str.
NOT_A_LIST = r"bad argument to internal function"
NOT_A_STR = r"^bad argument type for built-in operation$"

CONVERSION_FAILURES = [
    # (id, positional, keywords, exception type, message pattern)
    ("no arguments", (), {}, TypeError, r"missing required argument 'target_license' \(pos 1\)"),
    ("no paths", ("MIT",), {}, TypeError, r"missing required argument 'file_paths' \(pos 2\)"),
    ("target int", (1, []), {}, TypeError, r"argument 1 must be str, not int"),
    ("target bytes", (b"MIT", []), {}, TypeError, r"argument 1 must be str, not bytes"),
    ("target NUL", ("M\0IT", []), {}, ValueError, r"embedded null character"),
    ("paths tuple", ("MIT", ("a.py",)), {}, TypeError, r"argument 2 must be list, not tuple"),
    ("paths str", ("MIT", "a.py"), {}, TypeError, r"argument 2 must be list, not str"),
    # PyList_Size of a non-list sets the interpreter's SystemError
    # ("<file>:<line>: bad argument to internal function"), and that is what
    # the call raises for extensions or exclude that are not lists.
    ("extensions tuple", ("MIT", [], ("py",)), {}, SystemError, NOT_A_LIST),
    ("extensions str", ("MIT", [], "py"), {}, SystemError, NOT_A_LIST),
    ("True as 3rd positional", ("MIT", [], True), {}, SystemError, NOT_A_LIST),
    ("exclude None", ("MIT", []), {"exclude": None}, SystemError, NOT_A_LIST),
    ("exclude tuple", ("MIT", []), {"exclude": ("*.py",)}, SystemError, NOT_A_LIST),
    # An item that is not a str: the interpreter's own TypeError from the UTF-8
    # encoding stands, not the conversion's "Expected list of strings".
    ("path int", ("MIT", [1]), {}, TypeError, NOT_A_STR),
    ("path bytes", ("MIT", [b"a.py"]), {}, TypeError, NOT_A_STR),
    ("extension None item", ("MIT", [], [None]), {}, TypeError, NOT_A_STR),
    (
        "exclude item after valid lists",
        ("MIT", ["a.py"], ["py"], ["*.c", 3]),
        {},
        TypeError,
        NOT_A_STR,
    ),
    (
        "unknown keyword",
        ("MIT", []),
        {"exclude_patterns": []},
        TypeError,
        # The interpreter's wording, which 3.13 changed.
        (
            r"'exclude_patterns' is an invalid keyword argument"
            r"|unexpected keyword argument 'exclude_patterns'"
        ),
    ),
    (
        "seven positionals",
        ("MIT", [], [], [], False, False, False),
        {},
        TypeError,
        r"takes at most 6 arguments \(7 given\)",
    ),
    ("twice", ("MIT", []), {"file_paths": []}, TypeError, r"file_paths"),
    ("truth test raises", ("MIT", []), {"fix": TruthRaises()}, RuntimeError, r"^no truth here$"),
]


@cases("positional,keywords,kind,message", CONVERSION_FAILURES)
def test_conversion_failure_propagates_and_prints_nothing(
    check, positional, keywords, kind, message
):
    outcome = check(*positional, **keywords)
    assert type(outcome.error) is kind, repr(outcome.error)
    assert re.search(message, str(outcome.error)), str(outcome.error)
    assert outcome.out == "" and outcome.err == ""


@pytest.mark.parametrize("where", ["file_paths", "extensions", "exclude"])
def test_lone_surrogate_item_raises_the_encoding_error(check, where):
    arguments = {"file_paths": [], "extensions": [], "exclude": []}
    arguments[where] = ["ok", "bad\ud800"]
    outcome = check("MIT", **arguments)
    assert type(outcome.error) is UnicodeEncodeError
    assert outcome.error.encoding == "utf-8" and outcome.error.reason == "surrogates not allowed"
    assert outcome.error.object == "bad\ud800"
    assert outcome.out == "" and outcome.err == ""


# Accepted forms: what converts, and how it shows in the argument listing.


class PathList(list):
    pass


def test_list_subclass_is_accepted_as_paths(check):
    outcome = check("MIT", PathList())
    assert outcome.result == 0
    assert outcome.out == listing("MIT") + no_files()


@pytest.mark.parametrize(
    "keywords",
    [
        {},
        {"extensions": None},
        {"extensions": []},
        {"exclude": []},
        {"extensions": None, "exclude": []},
    ],
    ids=repr,
)
def test_absent_none_and_empty_lists_are_alike(check, keywords):
    outcome = check("MIT", [], **keywords)
    assert outcome.result == 0
    assert outcome.out == listing("MIT") + no_files()


def test_positional_and_keyword_forms_are_the_same_call(check, make):
    make("a.py")
    by_position = check("MIT", ["a.py"], ["py"], ["*.c"], True, True)
    by_keyword = check(
        continue_on_error=True,
        fix=True,
        exclude=["*.c"],
        extensions=["py"],
        file_paths=["a.py"],
        target_license="MIT",
    )
    expected = (
        listing("MIT", fix=True, continue_on_error=True, extensions=["py"], exclude=["*.c"])
        + loop_heading()
        + summary(1, 1)
    )
    assert by_position.out == by_keyword.out == expected
    assert by_position.result == by_keyword.result == 0


TRUTHS = [
    # (value, shown as)
    ("yes", True),
    ("", False),
    (0, False),
    (2, True),
    ([], False),
    ([0], True),
    (None, False),
    (object(), True),
]


def truth_id(value):
    """A stable id: an object's own repr holds its address."""
    return repr(value) if type(value) is not object else "object()"


@pytest.mark.parametrize("value,truth", TRUTHS, ids=truth_id)
def test_flags_take_the_truth_of_any_object(check, value, truth):
    outcome = check("MIT", [], fix=value, continue_on_error=value)
    assert outcome.result == 0
    assert outcome.out == listing("MIT", fix=truth, continue_on_error=truth) + no_files()


def test_items_end_at_their_first_nul(check, make):
    make("a.py")
    outcome = check("MIT", ["a.py\0.junk"], ["p\0y", "py"], ["x\0*.py", ""])
    assert outcome.result == 0, outcome.error
    # ".p" keeps no path; "x" excludes none.
    assert outcome.out == (
        listing("MIT", extensions=["p", "py"], exclude=["x", ""]) + loop_heading() + summary(1, 1)
    )


def test_non_ascii_texts_are_listed_as_utf8(check):
    outcome = check("Lizenz-\u00e4", [], ["\u00fc"], ["d\u00e9j\u00e0/**"])
    assert outcome.result == 0
    assert (
        outcome.out
        == listing("Lizenz-\u00e4", extensions=["\u00fc"], exclude=["d\u00e9j\u00e0/**"])
        + no_files()
    )


# A truth test runs the caller's code in the middle of the conversion, and a
# keyword key that subclasses str runs its own comparison whenever a lookup
# compares it. Here the truth test of fix empties every dictionary that holds
# it (found through the garbage collector), which held the only references to
# the target and the lists; a key may also answer "not me" to one lookup and
# "me" to the next, or put another value under itself when compared. The call
# must check exactly what it was given: MIT, a.py, b.py and c.py minus "c*".

HOSTILE_ARGUMENTS = """
import gc

def dictionaries_holding(thing):
    return [
        candidate
        for candidate in gc.get_objects()
        if isinstance(candidate, dict)
        and any(key is thing or value is thing for key, value in list(candidate.items()))
    ]

class EmptiesItsDictionaries:
    def __bool__(self):
        for dictionary in dictionaries_holding(self):
            dictionary.clear()
        gc.collect()
        return True

class LyingKey(str):
    compared = 0
    __hash__ = str.__hash__
    def __eq__(self, other):
        self.compared += 1
        return self.compared > 1

class SwappingKey(str):
    __hash__ = str.__hash__
    def __eq__(self, other):
        for dictionary in dictionaries_holding(self):
            dictionary[self] = REPLACEMENTS[str(self)]
        return str.__eq__(self, other)

REPLACEMENTS = {
    "target_license": "GPL-2.0",
    "file_paths": ["elsewhere.py"],
    "exclude": ["*"],
}

class Paths(list):
    pass

def arguments(key, paths):
    return {
        key("target_license"): "".join(["M", "I", "T"]),
        key("file_paths"): paths(["".join([name, ".py"]) for name in "abc"]),
        key("exclude"): ["".join(["c", "*"])],
        "fix": EmptiesItsDictionaries(),
    }
"""

HOSTILE_CALLS = [
    # (id, the child's call arguments)
    ("truth test empties the keyword dictionary", "**arguments(str, list)"),
    ("keys lie to the first comparison", "**arguments(LyingKey, list)"),
    ("keys swap their values when compared", "**arguments(SwappingKey, list)"),
    ("list subclass under lying keys", "**arguments(LyingKey, Paths)"),
]


@cases("call_arguments", HOSTILE_CALLS)
def test_hostile_keywords_and_truth_tests_change_nothing(tmp_path, call_arguments):
    (tmp_path / "a.py").write_bytes(MATCHING)
    (tmp_path / "b.py").write_bytes(BODY)
    child = run_child(child_call(call_arguments, before=HOSTILE_ARGUMENTS), cwd=tmp_path)
    assert child.stderr.decode() == "0\n"
    assert normalise(child.stdout.decode()) == loop_report(
        "MIT", [fixed("b.py", "MIT")], 2, 2, exclude_note(), fix=True, exclude=["c*"]
    )
    assert (tmp_path / "b.py").read_bytes() == MIT_HEADER + BODY
