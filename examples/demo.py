"""Checks a small, freshly made source tree for the MIT license, fixing the
files that lack it, and prints trelvane's report."""

import pathlib
import sys
import tempfile

import trelvane

FILES = {
    "src/main.c": "// SPDX-License-Identifier: MIT\nint main(void) { return 0; }\n",
    "src/util.h": "#pragma once\n",
    "tools/build.py": "#!/usr/bin/env python3\nprint('building')\n",
    "web/index.html": "<!-- SPDX-License-Identifier: MIT -->\n<p>hello</p>\n",
    "docs/notes.txt": "not a source file\n",
}


def main() -> int:
    with tempfile.TemporaryDirectory() as root:
        paths = []
        for name, text in FILES.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
            paths.append(str(path))
        result = trelvane.check_license(
            "MIT", paths, extensions=["c", "h", "py", "html"], exclude=["**/build*"], fix=True
        )
        sys.stdout.flush()
        print("check_license returned", result)
        print(
            "src/util.h now starts with:",
            pathlib.Path(root, "src/util.h").read_text().splitlines()[0],
        )
    return result


if __name__ == "__main__":
    sys.exit(main())
