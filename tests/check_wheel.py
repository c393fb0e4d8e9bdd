"""Checks the wheel in a folder: one abi3 wheel, holding the package trelvane
with its module, its type stub and the py.typed marker and nothing else, and
no call outside the stable ABI (abi3audit)."""

import pathlib
import subprocess
import sys
import zipfile

EXPECTED = {"trelvane/__init__.abi3.so", "trelvane/__init__.pyi", "trelvane/py.typed"}


def main(folder: str) -> int:
    wheels = sorted(pathlib.Path(folder).glob("trelvane-*.whl"))
    if len(wheels) != 1:
        print(f"expected one trelvane wheel in {folder}, found {[w.name for w in wheels]}")
        return 1
    wheel = wheels[0]
    if "-cp310-abi3-" not in wheel.name:
        print(f"{wheel.name} is not a cp310-abi3 wheel")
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
