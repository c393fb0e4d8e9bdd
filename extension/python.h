// The one place that includes the interpreter's C API.
#pragma once

// The stable ABI as of 3.10: one abi3 build serves every CPython from 3.10 on.
// PyUnicode_AsUTF8AndSize, which hands out a str's own UTF-8 text without a
// copy, joined it in 3.10; everything else the module calls has been part of
// it since 3.2. The build defines Py_LIMITED_API from the wheel's floor
// (wheel.py-api in pyproject.toml), the one place that names it.
#ifndef Py_LIMITED_API
#error "Py_LIMITED_API is not defined: the build defines it (CMakeLists.txt)"
#elif Py_LIMITED_API < 0x030a0000
#error "Py_LIMITED_API is below 3.10, which PyUnicode_AsUTF8AndSize needs"
#endif
#define PY_SSIZE_T_CLEAN

#include <Python.h>

#include <utility>  // std::exchange

namespace trelvane {

// A new reference, dropped when the owner goes; null owns nothing.
class OwnedReference {
 public:
  OwnedReference() noexcept = default;
  explicit OwnedReference(PyObject* new_reference) noexcept : object_(new_reference) {}
  OwnedReference(OwnedReference&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)) {}
  OwnedReference& operator=(OwnedReference&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  OwnedReference(const OwnedReference&) = delete;
  OwnedReference& operator=(const OwnedReference&) = delete;
  ~OwnedReference() { Py_XDECREF(object_); }

  PyObject* get() const noexcept { return object_; }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace trelvane
