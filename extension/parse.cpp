#include "parse.h"

#include <cstring>  // std::strlen

namespace trelvane {
namespace {

// Fills the record's reference slots, which start out null, one by one.
class References {
 public:
  explicit References(std::span<PyObject*> slots) noexcept : slots_(slots) {}

  // Keeps a new reference; there is always a slot for it.
  void keep(PyObject* object) noexcept { slots_[count_++] = object; }

 private:
  std::span<PyObject*> slots_;
  std::size_t count_ = 0;
};

void dropReferences(std::span<PyObject*> references) noexcept {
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

// A new empty list for an absent list argument, or nullptr when even that
// cannot be made; the size step then reports the interpreter's exception.
PyObject* emptyListFor(PyObject* given) noexcept { return given != nullptr ? given : PyList_New(0); }

// The list's size as the conversion uses it, or -1 with an exception pending.
Py_ssize_t listSize(PyObject* list) noexcept {
  return list == nullptr ? -1 : PyList_Size(list);
}

// Fills `entries` from the first entries.size() items of `list`.
[[nodiscard]] std::optional<ParseError> convertItems(PyObject* list, ByteStrings entries,
                                                     References& references) noexcept {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    PyObject* item = PyList_GetItem(list, static_cast<Py_ssize_t>(index));  // borrowed
    if (item == nullptr) {
      PyErr_SetString(PyExc_TypeError, "Invalid list item");
      return ParseError::InvalidListItem;
    }
    PyObject* encoded = PyUnicode_AsUTF8String(item);  // new reference
    if (encoded == nullptr) {
      if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Expected list of strings");
      }
      return ParseError::InvalidString;
    }
    references.keep(encoded);
    const char* text = PyBytes_AsString(encoded);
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
  PyObject* extensions_obj = nullptr;  // borrowed, or new when absent
  PyObject* exclude_obj = nullptr;     // borrowed, or new when absent
  int fix_int = 0;
  int continue_on_error_int = 0;
  int results = PyArg_ParseTupleAndKeywords(
      args, kwargs, "sO!|OOpp", const_cast<char**>(kwlist), &target_license_ptr,
      &PyList_Type, &file_paths_obj, &extensions_obj, &exclude_obj, &fix_int,
      &continue_on_error_int);
  if (results == 0) return ParseError::ParseFailed;

  // The lists made here for absent arguments are owned by the conversion
  // until they join the record's references.
  bool extensions_absent = extensions_obj == nullptr;
  bool exclude_absent = exclude_obj == nullptr;
  extensions_obj = emptyListFor(extensions_obj);
  exclude_obj = emptyListFor(exclude_obj);
  PyObject* made_lists[] = {extensions_absent ? extensions_obj : nullptr,
                            exclude_absent ? exclude_obj : nullptr};
  auto fail = [&](ParseError error) {
    dropReferences(made_lists);
    return error;
  };

  Py_ssize_t file_paths_len = PyList_Size(file_paths_obj);
  if (file_paths_len < 0) return fail(ParseError::InvalidList);
  Py_ssize_t extensions_len = extensions_obj == Py_None ? 0 : listSize(extensions_obj);
  if (extensions_len < 0) return fail(ParseError::InvalidList);
  Py_ssize_t exclude_pattern_len = listSize(exclude_obj);
  if (exclude_pattern_len < 0) return fail(ParseError::InvalidList);

  Arguments parsed{ByteString(target_license_ptr, std::strlen(target_license_ptr)),
                   {},
                   fix_int != 0,
                   continue_on_error_int != 0,
                   {},
                   {},
                   &allocator,
                   {}};
  // One slot per list item, and one for each list made above.
  Py_ssize_t reference_count = file_paths_len + extensions_len + exclude_pattern_len + 2;
  if (!allocateInto(allocator, parsed.file_paths, file_paths_len) ||
      !allocateInto(allocator, parsed.extensions, extensions_len) ||
      !allocateInto(allocator, parsed.exclude, exclude_pattern_len) ||
      !allocateInto(allocator, parsed.references, reference_count)) {
    parsed.deinit();
    return fail(ParseError::OutOfMemory);
  }

  // From here the record holds every reference, whether it is returned or not.
  References references(parsed.references);
  for (PyObject* list : made_lists) {
    if (list != nullptr) references.keep(list);
  }
  std::optional<ParseError> error = convertItems(file_paths_obj, parsed.file_paths, references);
  if (!error && !parsed.extensions.empty()) {
    error = convertItems(extensions_obj, parsed.extensions, references);
  }
  if (!error && !parsed.exclude.empty()) {
    error = convertItems(exclude_obj, parsed.exclude, references);
  }
  if (error) {
    parsed.deinit();
    return *error;
  }
  return parsed;
}

void Arguments::deinit() noexcept {
  releaseArray(*allocator, file_paths);
  releaseArray(*allocator, extensions);
  releaseArray(*allocator, exclude);
  dropReferences(references);
  releaseArray(*allocator, references);
}

}  // namespace trelvane
