"""What the module asks of the process that loads it: the C library and the
interpreter's API, and nothing of a C++ runtime library, so that it loads
where none is installed (a musl system, a slim image)."""

import re
import subprocess

import trelvane
from support import tool

CXX_RUNTIME_LIBRARY = re.compile(r"lib(stdc\+\+|c\+\+|c\+\+abi|gcc_s|unwind)\.so")
CXX_RUNTIME_VERSION = re.compile(r"(GLIBCXX|CXXABI|GCC)_")
CXX_RUNTIME_NAME = re.compile(r"(_Z|__cxa_|__gxx_|_Unwind_)")
INTERPRETER_NAME = re.compile(r"_?Py")
# A sanitized build calls into the sanitizer runtimes, which its test run
# preloads.
SANITIZER_NAME = re.compile(r"__(asan|ubsan|sanitizer)_")


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def needed_libraries(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", run(tool("readelf"), "-d", path))


def c_library_path():
    """The C library mapped into this process: glibc's libc.so.6, or musl's
    libc.so, which is also its dynamic loader."""
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if line.rstrip().endswith((".so", ".so.6"))}
    found = [path for path in paths if re.search(r"/libc\.so(\.6)?$", path)]
    assert len(found) == 1, sorted(paths)
    return found[0]


def dynamic_symbols(path, which):
    """(weak?, name, version) for each dynamic symbol nm lists with `which`."""
    symbols = []
    for line in run(tool("nm"), "-D", which, path).splitlines():
        kind, symbol = line.split()[-2:]
        name, _, version = symbol.partition("@")
        symbols.append((kind in "wv", name, version.lstrip("@")))
    return symbols


def test_needs_no_cxx_runtime_library():
    needed = needed_libraries(trelvane.__file__)
    assert [name for name in needed if CXX_RUNTIME_LIBRARY.match(name)] == [], needed


def test_every_undefined_symbol_is_the_c_librarys_or_the_interpreters():
    c_library = {name for _, name, _ in dynamic_symbols(c_library_path(), "--defined-only")}
    unexpected = []
    for weak, name, version in dynamic_symbols(trelvane.__file__, "--undefined-only"):
        if CXX_RUNTIME_VERSION.match(version):
            unexpected.append(f"{name}@{version}")
        elif name in c_library or INTERPRETER_NAME.match(name) or SANITIZER_NAME.match(name):
            continue
        # A weak reference binds to nothing where nothing defines it (the C
        # start files' hooks), unless it names the C++ runtime.
        elif not weak or CXX_RUNTIME_NAME.match(name):
            unexpected.append(name)
    assert unexpected == []
