// The one place that includes the interpreter's C API.
#pragma once

// The stable ABI as of 3.9: one abi3 build serves every CPython from 3.9 on.
// Everything the module calls has been part of it since 3.2.
#define Py_LIMITED_API 0x03090000
#define PY_SSIZE_T_CLEAN

#include <Python.h>
