"""Property tests of check_license's Python surface.

Whatever the arguments, a call returns 0 or raises: the interpreter's own
exception when the arguments do not convert (and then it writes no report at
all), or a ValueError with one of the check run's fixed messages (and then the
report starts with the banner). The per-call allocator never reports, and the
call keeps no reference to anything it was given.

The calls run in this process; the sanitized run of the suite turns a memory
fault into a failure. Every path that can be generated stays inside a scratch
directory: generated names hold no '/'.
"""

import os
import sys

import pytest
from hypothesis import HealthCheck, event, example, given, settings
from hypothesis import strategies as st

from support import (
    BODY,
    COULD_NOT_ADD_HEADER,
    COULD_NOT_OPEN_FILE,
    EXCLUDE_FILTER_FAILED,
    EXTENSION_FILTER_FAILED,
    FILE_DOES_NOT_MATCH,
    MATCHING,
    OUT_OF_MEMORY,
    SOME_FILES_DID_NOT_MATCH,
    banner,
)

NAMES = ("target_license", "file_paths", "extensions", "exclude", "fix", "continue_on_error")
REQUIRED = 2

# The ValueError texts of a call whose arguments converted.
RUN_MESSAGES = {
    OUT_OF_MEMORY,
    EXTENSION_FILTER_FAILED,
    EXCLUDE_FILTER_FAILED,
    COULD_NOT_OPEN_FILE,
    FILE_DOES_NOT_MATCH,
    SOME_FILES_DID_NOT_MATCH,
    COULD_NOT_ADD_HEADER,
}

# The scratch directory's files, rewritten before every example: two that
# match "MIT", two that do not (one of them without a comment style), and a
# directory.
FILES = {
    "good.py": MATCHING,
    "good.c": b"// MIT\n",
    "bad.py": BODY,
    "notes.txt": b"no header\n",
}
DIRECTORY = "subdir"


class ListSubclass(list):
    """A list whose Python-level access fails: the conversion must read the
    items through the C level only."""

    def __getitem__(self, index):
        raise AssertionError("Python-level __getitem__ called")

    def __len__(self):
        raise AssertionError("Python-level __len__ called")

    def __iter__(self):
        raise AssertionError("Python-level __iter__ called")


class StrSubclass(str):
    pass


class FailingTruth:
    def __bool__(self):
        raise RuntimeError("no truth value")


MISSING = object()


def mostly(good, bad, percent=85):
    """`good` in about `percent` of the draws, else `bad`."""
    return st.integers(0, 99).flatmap(lambda n: good if n < percent else bad)


# Texts of every kind: NUL, lone surrogates, any plane.
any_character = st.characters(exclude_categories=())
any_text = st.text(any_character, max_size=12)
# Texts that the draws above reach only now and then; lone surrogates (no
# UTF-8 form) fail a whole call, so they come seldom.
tricky_text = st.sampled_from(["\0", "a\0b", "caf\u00e9.py", "\u65e5.c", "\U0001f600", "a.py\0"])
surrogate_text = st.sampled_from(["\ud800", "\udcff.py", "a\udfff"])
# Names inside the scratch directory: no '/', so nothing outside it is opened.
loose_name = st.text(st.characters(exclude_categories=(), exclude_characters="/"), max_size=12)
known_name = st.sampled_from([*FILES, DIRECTORY, "missing.py", "", "  good.py\n", ".", ".."])
path_text = mostly(
    st.one_of(
        known_name,
        loose_name,
        st.builds(lambda name, tail: name + "\0" + tail, known_name, any_text),
        st.builds(StrSubclass, known_name),
        tricky_text,
    ),
    surrogate_text,
    percent=97,
)
entry_text = mostly(
    st.one_of(
        st.sampled_from(["py", "c", "txt", "", ".py", "*", "**", "*.py", "good*", "?ood.py"]),
        any_text,
        tricky_text,
    ),
    surrogate_text,
    percent=97,
)
not_a_str = st.one_of(
    st.none(), st.integers(), st.floats(), st.binary(max_size=4), st.tuples(), st.just(["a.py"])
)


def lists_of(item):
    """Mostly lists (or list subclasses) of `item`; else lists that mix in
    items of other types, tuples, or no list at all."""
    items = st.lists(item, max_size=6)
    mixed = st.lists(st.one_of(item, item, not_a_str), min_size=1, max_size=6)
    return mostly(
        st.one_of(items, items, items.map(ListSubclass)),
        st.one_of(
            mixed,
            mixed.map(ListSubclass),
            items.map(tuple),
            st.none(),
            st.integers(),
            any_text,
            st.just({"a.py": 1}),
        ),
    )


truth_value = mostly(
    st.booleans(),
    st.one_of(
        st.integers(),
        st.text(max_size=2),
        st.none(),
        st.lists(st.none(), max_size=1),
        st.just(FailingTruth()),
    ),
)
target = mostly(
    st.one_of(
        st.sampled_from(["MIT", "", "Apache-2.0", "x" * 228, "x" * 229]),
        any_text,
        tricky_text,
        st.builds(StrSubclass, any_text),
    ),
    not_a_str,
    percent=90,
)
VALUES = {
    "target_license": target,
    "file_paths": lists_of(path_text),
    "extensions": lists_of(entry_text),
    "exclude": lists_of(entry_text),
    "fix": truth_value,
    "continue_on_error": truth_value,
}


@st.composite
def calls(draw, values=VALUES):
    """Positional arguments, keywords, and now and then a mistake in the
    call's shape: a seventh positional argument, an unknown keyword, or a
    keyword that repeats a positional one."""
    given = {}
    for index, name in enumerate(NAMES):
        present = draw(st.integers(0, 99)) >= (2 if index < REQUIRED else 40)
        given[name] = draw(values[name]) if present else MISSING
    positional = draw(st.integers(0, len(NAMES)))
    args = []
    for name in NAMES[:positional]:
        if given[name] is MISSING:
            break
        args.append(given[name])
    kwargs = {
        name: value for name, value in list(given.items())[len(args) :] if value is not MISSING
    }
    mistake = draw(
        st.sampled_from(["none"] * 30 + ["extra positional", "unknown keyword", "repeated"])
    )
    if mistake == "extra positional" and len(args) == len(NAMES):
        args.append(True)
    elif mistake == "unknown keyword":
        kwargs["extension"] = []
    elif mistake == "repeated" and args:
        kwargs[NAMES[len(args) - 1]] = args[-1]
    return tuple(args), kwargs


def parser_error(args, kwargs):
    """The exception type with which the interpreter's argument parser
    refuses the call ("sO!|OOpp"), or None when it accepts it."""
    if len(args) + len(kwargs) > len(NAMES):
        return TypeError
    for index, name in enumerate(NAMES):
        value = args[index] if index < len(args) else kwargs.get(name, MISSING)
        if value is MISSING:
            if index < REQUIRED:
                return TypeError
            continue
        if index == 0:
            if not isinstance(value, str):
                return TypeError
            if "\0" in value:
                return ValueError
            if not encodes(value):
                return UnicodeEncodeError
        elif index == 1 and not isinstance(value, list):
            return TypeError
        elif index >= 4:
            try:
                bool(value)
            except Exception as error:  # noqa: BLE001 - its type is the answer
                return type(error)
    if any(name not in NAMES or NAMES.index(name) < len(args) for name in kwargs):
        return TypeError
    return None


def encodes(text):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def conversion_error(args, kwargs):
    """The exception type with which the conversion ends, or None when the
    arguments convert: the parser's, then the size of each list (SystemError
    for anything but a list; None is accepted for extensions only), then each
    item in list order (TypeError for anything but a str, UnicodeEncodeError
    for a text without UTF-8 form)."""
    error = parser_error(args, kwargs)
    if error is not None:
        return error
    value = dict(zip(NAMES, args, strict=False))  # the positional ones
    value.update(kwargs)
    lists = [value["file_paths"], value.get("extensions", []), value.get("exclude", [])]
    if lists[1] is None:
        lists[1] = []
    if not all(isinstance(items, list) for items in lists):
        return SystemError
    for items in lists:
        for item in list.__iter__(items):
            if not isinstance(item, str):
                return TypeError
            if not encodes(item):
                return UnicodeEncodeError
    return None


def reset_scratch(directory):
    for name, content in FILES.items():
        with open(os.path.join(directory, name), "wb") as file:
            file.write(content)
    os.makedirs(os.path.join(directory, DIRECTORY), exist_ok=True)


def own_objects(args, kwargs):
    """The objects given to the call that nothing else shares (lists and
    instances of the classes above, also as list items), whose reference
    counts a kept reference would change. Shared constants such as () or
    interned texts are left out: their counts move with unrelated work."""
    values = [*args, *kwargs.values()]
    for value in list(values):
        if isinstance(value, list):
            values.extend(list.__iter__(value))
    own = (list, StrSubclass, FailingTruth)
    return [value for value in values if isinstance(value, own)]


class Call:
    """The call as text, made only when a failure message needs it (a long
    list's repr is slow) and cut short."""

    def __init__(self, args, kwargs):
        self.args, self.kwargs = args, kwargs

    def __str__(self):
        text = f"check_license(*{self.args!r}, **{self.kwargs!r})"
        return text if len(text) <= 2000 else text[:2000] + "..."


def check_one_call(check, args, kwargs):
    expected = conversion_error(args, kwargs)
    objects = own_objects(args, kwargs)
    references = [sys.getrefcount(value) for value in objects]
    outcome = check(*args, **kwargs)
    result, error, out = outcome.result, outcome.error, outcome.out
    call = Call(args, kwargs)
    event(
        f"outcome: {type(error).__name__ if error else result!r} {str(error)[:40] if error else ''}"
    )

    assert "error(gpa)" not in outcome.err, (
        f"{call}: the per-call allocator reported:\n{outcome.err}"
    )
    if expected is not None:
        assert type(error) is expected, f"{call}: {error!r}, expected {expected.__name__}"
        assert out == "", f"{call} failed to convert but wrote a report:\n{out!r}"
    else:
        if error is None:
            assert result == 0 and type(result) is int, f"{call} returned {result!r}"
        else:
            assert type(error) is ValueError and str(error) in RUN_MESSAGES, f"{call}: {error!r}"
        assert out.startswith(banner()), f"{call}: report without the banner:\n{out[:200]!r}"
    # The traceback holds the frame that caught the exception, and with it
    # the arguments; dropping it leaves only what the call itself kept.
    if error is not None:
        error.__traceback__ = None
    del outcome, result, error
    assert [sys.getrefcount(value) for value in objects] == references, f"{call} kept a reference"


@pytest.fixture
def scratch(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return str(tmp_path)


# Function-scoped fixtures are fine here: the directory is reset by hand for
# each example, and `check` drains the captured output before each call.
EXAMPLES = settings(
    max_examples=300,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)


# The first failed item ends the conversion, whatever the lists after it
# hold; the draws put a bad item before a list that converts only now and
# then, so these calls run every time: a path that is no str, a path without
# UTF-8 form, and an extension that is no str, each followed by good lists.
@EXAMPLES
@given(call=calls())
@example(call=(("MIT", [1], ["py"]), {}))
@example(call=(("MIT", ["good.py", "\udcff.py"], ["py"], ["*.c"]), {}))
@example(call=(("MIT", ["good.py"], ["py", None], ["*.c"]), {}))
def test_every_call_returns_zero_or_a_named_exception(check, scratch, call):
    reset_scratch(scratch)
    check_one_call(check, *call)


# Long lists, one per call (a long path list against a long exclude list
# would only measure the matcher): a long run of one item, then a few of any
# kind. The long run of paths is empty, blank, missing or one small file,
# which keeps its file I/O cheap.
def long_list(item, counts):
    return st.builds(
        lambda first, count, tail: [first] * count + tail,
        item,
        st.sampled_from(counts),
        st.lists(mostly(item, not_a_str, percent=80), max_size=2),
    )


LONG_LISTS = {
    "file_paths": long_list(st.sampled_from(["", "missing.py", " \t", "good.py"]), [1_000, 20_000]),
    "extensions": long_list(entry_text, [1_000, 100_000]),
    "exclude": long_list(entry_text, [1_000, 100_000]),
}


@settings(EXAMPLES, max_examples=25)
@given(
    call=st.sampled_from(sorted(LONG_LISTS)).flatmap(
        lambda name: calls(values={**VALUES, name: LONG_LISTS[name]})
    )
)
def test_long_lists_convert_or_fail_cleanly(check, scratch, call):
    reset_scratch(scratch)
    check_one_call(check, *call)
