#include "parse.h"

#include <cstring>  // std::strlen
#include <utility>  // std::exchange, std::move

namespace trelvane {
namespace {

constexpr const char* kKeywords[] = {
    "target_license", "file_paths", "extensions", "exclude", "fix", "continue_on_error", nullptr};

// A key the parser can compare and hash without running anyone's code: the
// key itself when it is an exact str, a plain str with the same text for a
// subclass of str (whose __eq__ and __hash__ may do anything), and for any
// other object a number, which the parser refuses just as it would that key
// ("keywords must be strings"). A new reference, or null with an exception.
PyObject* plainKey(PyObject* key, Py_ssize_t position) noexcept {
  if (PyUnicode_CheckExact(key)) {
    Py_INCREF(key);
    return key;
  }
  if (PyUnicode_Check(key)) return PyUnicode_FromObject(key);
  return PyLong_FromSsize_t(position);
}

// The keyword arguments as the call keeps them: a dictionary of its own with
// the entries of `kwargs`, in their order, under plain keys. It holds a
// reference to every value, so the caller's code cannot free one by
// emptying the dictionaries it can reach, and it is hidden from the garbage
// collector, so that code cannot reach this one either. Taking the entries
// with PyDict_Next runs no code. Null for a call without keywords.
Result<OwnedReference, ParseError> copyKeywords(PyObject* kwargs) noexcept {
  if (kwargs == nullptr) return OwnedReference();
  OwnedReference copy(PyDict_New());
  if (copy.get() == nullptr) return ParseError::ParseFailed;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;    // borrowed
  PyObject* value = nullptr;  // borrowed
  while (PyDict_Next(kwargs, &position, &key, &value)) {
    OwnedReference plain(plainKey(key, position));
    if (plain.get() == nullptr || PyDict_SetItem(copy.get(), plain.get(), value) != 0) {
      return ParseError::ParseFailed;
    }
  }
  PyObject_GC_UnTrack(copy.get());
  return copy;
}

// What the interpreter's parser fills in. The objects are borrowed.
struct CallObjects {
  const char* target_license = nullptr;
  PyObject* file_paths = nullptr;
  PyObject* extensions = nullptr;  // null when absent
  PyObject* exclude = nullptr;     // null when absent
  int fix = 0;
  int continue_on_error = 0;
};

Result<CallObjects, ParseError> parseCall(PyObject* args, PyObject* kwargs) noexcept {
  CallObjects objects;
  int results = PyArg_ParseTupleAndKeywords(
      args, kwargs, "sO!|OOpp", const_cast<char**>(kKeywords), &objects.target_license,
      &PyList_Type, &objects.file_paths, &objects.extensions, &objects.exclude, &objects.fix,
      &objects.continue_on_error);
  if (results == 0) return ParseError::ParseFailed;
  return objects;
}

// The list's size as the conversion uses it, or -1 with an exception pending.
// A list made for an absent argument may be null when even that failed.
Py_ssize_t listSize(PyObject* list) noexcept { return list == nullptr ? -1 : PyList_Size(list); }

// Fills `entries` from the first entries.size() items of `list`.
Result<void, ParseError> convertItems(PyObject* list, ByteStrings entries) noexcept {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    PyObject* item = PyList_GetItem(list, static_cast<Py_ssize_t>(index));  // borrowed
    if (item == nullptr) {
      PyErr_SetString(PyExc_TypeError, "Invalid list item");
      return ParseError::InvalidListItem;
    }
    // The str's own UTF-8 text, which lives as long as the str: the list,
    // held by the record, keeps it alive, and from here to the call's last
    // read of a path no code of the caller's runs that could take the str
    // out of the list. No copy and no object per path.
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
  return {};
}

}  // namespace

Arguments::Arguments(Arguments&& other) noexcept
    : target_license(other.target_license),
      file_paths(std::exchange(other.file_paths, {})),
      fix(other.fix),
      continue_on_error(other.continue_on_error),
      extensions(std::exchange(other.extensions, {})),
      exclude(std::exchange(other.exclude, {})),
      allocator(other.allocator),
      keywords_(std::move(other.keywords_)),
      made_extensions_(std::move(other.made_extensions_)),
      made_exclude_(std::move(other.made_exclude_)) {}

Arguments::~Arguments() {
  if (allocator == nullptr) return;  // nothing was allocated for this record
  releaseArray(*allocator, file_paths);
  releaseArray(*allocator, extensions);
  releaseArray(*allocator, exclude);
}

Result<Arguments, ParseError> Arguments::parse(PyObject* args, PyObject* kwargs,
                                               Allocator& allocator) noexcept {
  Arguments parsed;
  // The parser runs the truth tests of fix and continue_on_error, which is
  // the caller's code: a __bool__ may empty every dictionary it can find
  // through the garbage collector, and a key that subclasses str runs its
  // own comparison in each of the parser's lookups. So the parser reads the
  // record's own copy of the keywords, which holds every value and which no
  // code can reach; the positional tuple is the interpreter's and cannot
  // change.
  Result<OwnedReference, ParseError> keywords = copyKeywords(kwargs);
  if (!keywords.ok()) return keywords.error();
  parsed.keywords_ = std::move(keywords.value());
  Result<CallObjects, ParseError> call = parseCall(args, parsed.keywords_.get());
  if (!call.ok()) return call.error();
  CallObjects objects = call.value();

  parsed.target_license = ByteString(objects.target_license, std::strlen(objects.target_license));
  parsed.fix = objects.fix != 0;
  parsed.continue_on_error = objects.continue_on_error != 0;
  // An absent list is a new empty one, held by the record.
  if (objects.extensions == nullptr) {
    parsed.made_extensions_ = OwnedReference(PyList_New(0));
    objects.extensions = parsed.made_extensions_.get();
  }
  if (objects.exclude == nullptr) {
    parsed.made_exclude_ = OwnedReference(PyList_New(0));
    objects.exclude = parsed.made_exclude_.get();
  }

  Py_ssize_t file_paths_len = PyList_Size(objects.file_paths);
  if (file_paths_len < 0) return ParseError::InvalidList;
  Py_ssize_t extensions_len = objects.extensions == Py_None ? 0 : listSize(objects.extensions);
  if (extensions_len < 0) return ParseError::InvalidList;
  Py_ssize_t exclude_pattern_len = listSize(objects.exclude);
  if (exclude_pattern_len < 0) return ParseError::InvalidList;

  // Each array at its exact size; a refusal gives back the ones before it,
  // extensions first, then file_paths.
  Result<ByteStrings, AllocationError> file_paths =
      allocateArray<ByteString>(allocator, static_cast<std::size_t>(file_paths_len));
  if (!file_paths.ok()) return ParseError::OutOfMemory;
  Result<ByteStrings, AllocationError> extensions =
      allocateArray<ByteString>(allocator, static_cast<std::size_t>(extensions_len));
  if (!extensions.ok()) {
    releaseArray(allocator, file_paths.value());
    return ParseError::OutOfMemory;
  }
  Result<ByteStrings, AllocationError> exclude =
      allocateArray<ByteString>(allocator, static_cast<std::size_t>(exclude_pattern_len));
  if (!exclude.ok()) {
    releaseArray(allocator, extensions.value());
    releaseArray(allocator, file_paths.value());
    return ParseError::OutOfMemory;
  }
  // From here on the record owns the arrays and frees them on every return.
  parsed.allocator = &allocator;
  parsed.file_paths = file_paths.value();
  parsed.extensions = extensions.value();
  parsed.exclude = exclude.value();

  Result<void, ParseError> converted = convertItems(objects.file_paths, parsed.file_paths);
  if (converted.ok() && !parsed.extensions.empty()) {
    converted = convertItems(objects.extensions, parsed.extensions);
  }
  if (converted.ok() && !parsed.exclude.empty()) {
    converted = convertItems(objects.exclude, parsed.exclude);
  }
  if (!converted.ok()) return converted.error();
  return parsed;
}

}  // namespace trelvane
