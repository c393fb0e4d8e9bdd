"""A deterministic source tree to check: the same seed and count always give
the same paths and the same bytes.

Files are spread over nested folders, carry the 25 extensions that trelvane
can give a header line, and range from empty to a few hundred KiB. About one
in ten lacks the target on its first line, in the ways a real tree does: no
header at all, an interpreter line above it, another license, the target in
lower case, or the target past the 256 bytes that a check reads.
"""

import json
import os
import random

TARGET = "MIT"

KINDS = [
    "h",
    "c",
    "kt",
    "sh",
    "py",
    "cc",
    "rs",
    "js",
    "ts",
    "go",
    "kts",
    "jsx",
    "tsx",
    "cxx",
    "vue",
    "zig",
    "hpp",
    "cpp",
    "css",
    "xml",
    "java",
    "bash",
    "html",
    "swift",
    "svelte",
]

# The comment that opens and closes a header line for each kind.
_SLASHES = ("// ", "")
_HASH = ("# ", "")
_MARKUP = ("<!-- ", " -->")
_BLOCK = ("/* ", " */")
COMMENT = {kind: _SLASHES for kind in KINDS}
COMMENT.update({kind: _HASH for kind in ("sh", "py", "bash")})
COMMENT.update({kind: _MARKUP for kind in ("vue", "xml", "html", "svelte")})
COMMENT["css"] = _BLOCK

MISMATCH_SHARE = 0.10
READ_SIZE = 256  # what one check reads of a file

# (share, smallest, largest) in bytes; sizes are log-uniform within a band.
SIZE_BANDS = (
    (0.60, 64, 4 << 10),
    (0.30, 4 << 10, 32 << 10),
    (0.09, 32 << 10, 128 << 10),
    (0.01, 128 << 10, 384 << 10),
)

_TOP = ("src", "lib", "tests", "tools", "web", "docs", "internal", "pkg")
_WORDS = [
    "core",
    "util",
    "net",
    "io",
    "parse",
    "model",
    "view",
    "api",
    "cli",
    "auth",
    "cache",
    "store",
    "sync",
    "task",
    "render",
    "layout",
    "widget",
    "codec",
    "crypto",
    "math",
    "text",
    "time",
    "log",
    "config",
]

MANIFEST = "corpus.json"


def first_line_has_target(start: bytes, target: bytes) -> bool:
    """The rule every checker applies: the target within the first line of
    the first 256 bytes."""
    return target in start[:READ_SIZE].partition(b"\n")[0]


def _filler(rng: random.Random, size: int) -> bytes:
    """Code-like lines, enough to cut any file's body from."""
    lines = []
    total = 0
    while total < size:
        words = " ".join(rng.choice(_WORDS) for _ in range(rng.randint(2, 9)))
        line = ("    " * rng.randint(0, 3) + words + ";\n").encode()
        lines.append(line)
        total += len(line)
    return b"".join(lines)


def _folders(rng: random.Random, count: int) -> list:
    """Nested folder names, one to four levels below the root."""
    folders = []
    while len(folders) < count:
        depth = rng.randint(1, 4)
        parts = [rng.choice(_TOP)]
        for _ in range(depth - 1):
            parts.append(f"{rng.choice(_WORDS)}{rng.randint(0, 9)}")
        folder = "/".join(parts)
        if folder not in folders:
            folders.append(folder)
    return folders


def _size(rng: random.Random) -> int:
    pick = rng.random()
    for share, low, high in SIZE_BANDS:
        if pick < share:
            return int(low * (high / low) ** rng.random())
        pick -= share
    return SIZE_BANDS[-1][2]


def _header(rng: random.Random, kind: str, matches: bool) -> bytes:
    """The start of a file: its first line, with or without the target."""
    opening, closing = COMMENT[kind]
    newline = "\r\n" if rng.random() < 0.05 else "\n"
    if matches:
        text = rng.choice(
            (
                f"SPDX-License-Identifier: {TARGET}",
                f"SPDX-License-Identifier: {TARGET} OR Apache-2.0",
                f"Copyright (c) 2024 Example Authors. Licensed under the {TARGET} license.",
            )
        )
        return (opening + text + closing + newline).encode()
    way = rng.randrange(5)
    if way == 0:  # no header at all
        return b""
    if way == 1:  # the target one line too low
        return (
            f"#!/usr/bin/env tool{newline}{opening}SPDX-License-Identifier: {TARGET}"
            f"{closing}{newline}"
        ).encode()
    if way == 2:
        return (opening + "SPDX-License-Identifier: Apache-2.0" + closing + newline).encode()
    if way == 3:
        return (opening + f"license: {TARGET.lower()}" + closing + newline).encode()
    # A first line that reaches the target only after the bytes read.
    return (opening + "x" * (READ_SIZE + 24) + TARGET + closing + newline).encode()


def make(root: str, count: int, seed: int = 1) -> dict:
    """Writes `count` files under `root` and returns the manifest: the sorted
    relative paths, which of them match, and the corpus's parameters."""
    rng = random.Random(seed)
    folders = _folders(rng, max(8, count // 30))
    filler = _filler(rng, SIZE_BANDS[-1][2])
    files = []
    for index in range(count):
        kind = KINDS[index % len(KINDS)] if index < len(KINDS) else rng.choice(KINDS)
        folder = rng.choice(folders)
        name = f"{rng.choice(_WORDS)}_{index:06d}.{kind}"
        matches = rng.random() >= MISMATCH_SHARE
        header = _header(rng, kind, matches)
        # Only a file without a header may be empty.
        size = 0 if (not header and rng.random() < 0.3) else max(len(header), _size(rng))
        body = header + filler[: size - len(header)]
        assert first_line_has_target(body, TARGET.encode()) == matches, (folder, name)
        files.append((f"{folder}/{name}", body, matches))
    files.sort()
    made_folders = set()
    total_bytes = 0
    for path, body, _ in files:
        folder = os.path.join(root, os.path.dirname(path))
        if folder not in made_folders:
            os.makedirs(folder, exist_ok=True)
            made_folders.add(folder)
        with open(os.path.join(root, path), "wb") as out:
            out.write(body)
        total_bytes += len(body)
    manifest = {
        "seed": seed,
        "count": count,
        "target": TARGET,
        "total_bytes": total_bytes,
        "folders": len(made_folders),
        "paths": [path for path, _, _ in files],
        "matches": [matches for _, _, matches in files],
    }
    with open(os.path.join(root, MANIFEST), "w") as out:
        json.dump(manifest, out)
    return manifest


def load_or_make(root: str, count: int, seed: int = 1) -> dict:
    """The corpus under `root`: reused when its manifest says it was made with
    the same count and seed, made afresh otherwise."""
    try:
        with open(os.path.join(root, MANIFEST)) as manifest_file:
            manifest = json.load(manifest_file)
        if manifest.get("seed") == seed and manifest.get("count") == count:
            return manifest
    except (OSError, ValueError):
        pass
    return make(root, count, seed)
