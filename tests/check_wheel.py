"""Checks the wheel in a folder: one abi3 wheel for the floor that
pyproject.toml's wheel.py-api names, holding the package trelvane with its
module, its type stub and the py.typed marker and nothing else, and no call
outside the stable ABI (abi3audit)."""

import pathlib
import subprocess
import sys
import zipfile

try:
    import tomllib
except ModuleNotFoundError:  # before 3.11: the backport, which scikit-build-core needs there
    import tomli as tomllib

EXPECTED = {"trelvane/__init__.abi3.so", "trelvane/__init__.pyi", "trelvane/py.typed"}
PYPROJECT = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"


def python_tag() -> str:
    """The wheel's python tag: the floor of the limited API, "cp310" for 3.10."""
    with PYPROJECT.open("rb") as file:
        return tomllib.load(file)["tool"]["scikit-build"]["wheel"]["py-api"]


def main(folder: str) -> int:
    wheels = sorted(pathlib.Path(folder).glob("trelvane-*.whl"))
    if len(wheels) != 1:
        print(f"expected one trelvane wheel in {folder}, found {[w.name for w in wheels]}")
        return 1
    wheel = wheels[0]
    tags = f"{python_tag()}-abi3"
    if f"-{tags}-" not in wheel.name:
        print(f"{wheel.name} is not a {tags} wheel")
        return 1
    with zipfile.ZipFile(wheel) as archive:
        names = {name for name in archive.namelist() if ".dist-info/" not in name}
    if names != EXPECTED:
        print(f"{wheel.name} holds {sorted(names)}, not {sorted(EXPECTED)}")
        return 1
    audit = [sys.executable, "-m", "abi3audit", "--strict", "--verbose", str(wheel)]
    return subprocess.run(audit, check=False).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
