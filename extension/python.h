// The one place that includes the interpreter's C API.
#pragma once

// The stable ABI as of 3.10: one abi3 build serves every CPython from 3.10 on.
// PyUnicode_AsUTF8AndSize, which hands out a str's own UTF-8 text without a
// copy, joined it in 3.10; everything else the module calls has been part of
// it since 3.2.
#define Py_LIMITED_API 0x030a0000
#define PY_SSIZE_T_CLEAN

#include <Python.h>
