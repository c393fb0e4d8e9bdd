"""Fixtures for the end-to-end tests of trelvane.check_license; what the
tests share besides fixtures is in support.py."""

import os

import pytest

import trelvane
from support import MIT_HEADER, Outcome, normalise


def _children_import_this_module():
    """Puts the folder this session imported trelvane from first on the
    PYTHONPATH that child interpreters inherit, and makes the other entries
    absolute: the children run in temporary folders, where a relative entry
    (PYTHONPATH=build/plain) would find nothing."""
    entries = [os.path.dirname(os.path.dirname(trelvane.__file__))]
    entries += [
        os.path.abspath(entry)
        for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep)
        if entry
    ]
    os.environ["PYTHONPATH"] = os.pathsep.join(dict.fromkeys(entries))


_children_import_this_module()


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

    def write(name, content=MIT_HEADER):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return name

    return write
