#include "parse.h"

#include <cstring>  // std::strlen

namespace trelvane {
namespace {

void dropReferences(std::span<PyObject* const> references) noexcept {
  for (PyObject* object : references) Py_XDECREF(object);
}

// Gives `array` a block of `count` entries; false when the allocator refuses.
template <class T>
[[nodiscard]] bool allocateInto(Allocator& allocator, std::span<T>& array, Py_ssize_t count) {
  auto made = allocateArray<T>(allocator, static_cast<std::size_t>(count));
  if (!made) return false;
  array = *made;
  return true;
}

// The list's size as the conversion uses it, or -1 with an exception pending.
// A list made for an absent argument may be null when even that failed.
Py_ssize_t listSize(PyObject* list) noexcept {
  return list == nullptr ? -1 : PyList_Size(list);
}

// Fills `entries` from the first entries.size() items of `list`.
[[nodiscard]] std::optional<ParseError> convertItems(PyObject* list,
                                                     ByteStrings entries) noexcept {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    PyObject* item = PyList_GetItem(list, static_cast<Py_ssize_t>(index));  // borrowed
    if (item == nullptr) {
      PyErr_SetString(PyExc_TypeError, "Invalid list item");
      return ParseError::InvalidListItem;
    }
    // The str's own UTF-8 text, which lives as long as the str: the list,
    // held by the call's arguments, keeps it alive, and no interpreter code
    // runs while the call holds it. No copy and no object per path.
    const char* text = PyUnicode_AsUTF8AndSize(item, nullptr);
    if (text == nullptr) {
      if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Expected list of strings");
      }
      return ParseError::InvalidString;
    }
    // Up to the first NUL: an item holding one yields only the bytes before it.
    entries[index] = ByteString(text, std::strlen(text));
  }
  return std::nullopt;
}

}  // namespace

Result<Arguments, ParseError> Arguments::parse(PyObject* args, PyObject* kwargs,
                                               Allocator& allocator) {
  static const char* const kwlist[] = {"target_license", "file_paths", "extensions",
                                       "exclude", "fix", "continue_on_error", nullptr};
  const char* target_license_ptr = nullptr;
  PyObject* file_paths_obj = nullptr;  // borrowed
  PyObject* extensions_obj = nullptr;  // borrowed, or made below when absent
  PyObject* exclude_obj = nullptr;     // borrowed, or made below when absent
  int fix_int = 0;
  int continue_on_error_int = 0;
  int results = PyArg_ParseTupleAndKeywords(
      args, kwargs, "sO!|OOpp", const_cast<char**>(kwlist), &target_license_ptr,
      &PyList_Type, &file_paths_obj, &extensions_obj, &exclude_obj, &fix_int,
      &continue_on_error_int);
  if (results == 0) return ParseError::ParseFailed;

  Arguments parsed{ByteString(target_license_ptr, std::strlen(target_license_ptr)),
                   {},
                   fix_int != 0,
                   continue_on_error_int != 0,
                   {},
                   {},
                   &allocator,
                   {}};
  // An absent list is a new empty one, owned by the record from here on.
  if (extensions_obj == nullptr) extensions_obj = parsed.made_lists[0] = PyList_New(0);
  if (exclude_obj == nullptr) exclude_obj = parsed.made_lists[1] = PyList_New(0);

  auto fail = [&parsed](ParseError error) {
    parsed.deinit();
    return error;
  };
  Py_ssize_t file_paths_len = PyList_Size(file_paths_obj);
  if (file_paths_len < 0) return fail(ParseError::InvalidList);
  Py_ssize_t extensions_len = extensions_obj == Py_None ? 0 : listSize(extensions_obj);
  if (extensions_len < 0) return fail(ParseError::InvalidList);
  Py_ssize_t exclude_pattern_len = listSize(exclude_obj);
  if (exclude_pattern_len < 0) return fail(ParseError::InvalidList);

  if (!allocateInto(allocator, parsed.file_paths, file_paths_len) ||
      !allocateInto(allocator, parsed.extensions, extensions_len) ||
      !allocateInto(allocator, parsed.exclude, exclude_pattern_len)) {
    return fail(ParseError::OutOfMemory);
  }
  std::optional<ParseError> error = convertItems(file_paths_obj, parsed.file_paths);
  if (!error && !parsed.extensions.empty()) {
    error = convertItems(extensions_obj, parsed.extensions);
  }
  if (!error && !parsed.exclude.empty()) {
    error = convertItems(exclude_obj, parsed.exclude);
  }
  if (error) return fail(*error);
  return parsed;
}

void Arguments::deinit() noexcept {
  releaseArray(*allocator, file_paths);
  releaseArray(*allocator, extensions);
  releaseArray(*allocator, exclude);
  dropReferences(made_lists);
}

}  // namespace trelvane
