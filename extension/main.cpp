// The module trelvane: its definition, its one method, and the check run
// behind it.
#include "main.h"

#include <unistd.h>  // STDOUT_FILENO

#include <array>  // std::array

#include "call_allocator.h"
#include "file.h"
#include "parse.h"
#include "report_writer.h"
#include "utils/filter.h"
#include "utils/fix.h"
#include "utils/output.h"
#include "version.h"
#include "wall_clock.h"

namespace trelvane {
namespace {

// Only these four bytes count as blank, so a form feed or vertical tab at either end stays part of
// the path.
constexpr bool isBlank(char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// A plain loop: a path rarely has a blank at either end, and the library's
// set search calls memchr once per end.
ByteString trimmed(ByteString path) noexcept {
  std::size_t first = 0;
  std::size_t last = path.size();
  while (first < last && isBlank(path[first])) ++first;
  while (last > first && isBlank(path[last - 1])) --last;
  // For "  a.c\n" of size 6, first stops at 2 and last at 5, so the result is the 3 bytes "a.c". A
  // path of only blanks ends with first equal to last and comes back empty.
  return firstBytes(bytesFrom(path, first), last - first);
}

// Says on standard error what a failed rewrite left in the file, when it is
// not its old content.
void reportWriteDamage(WriteDamage damage, ByteString path) noexcept {
  // WriteDamage::None means the file still holds its old content, so nothing is said. The other
  // two cases each get their own message on standard error.
  switch (damage) {
    case WriteDamage::None: return;
    case WriteDamage::BytesPastEnd: reportBytesPastEnd(path); return;
    case WriteDamage::FirstBytesLost: reportLostContent(path); return;
  }
}

// One check run after its arguments converted. A step that ends the call
// sets its exception first; the caller's objects then clean up in reverse
// order: the writer flushes, the record is released.
class CheckRun {
 public:
  // Only references are kept, so the arguments, writer, allocator and system calls must outlive
  // the run. The colors are chosen once here and used for every line.
  CheckRun(Arguments& args, ReportWriter& out, Allocator& allocator,
           const SystemCalls& calls) noexcept
      : args_(args), out_(out), allocator_(allocator), calls_(calls), colors_(Colors::select()) {}

  // Returns the new int 0, or nullptr with an exception pending. It rewrites args_.file_paths
  // through the filters before checking.
  PyObject* run() noexcept;

 private:
  // What a step leaves the run to do.
  enum class Then { GoOn, EndCall };

  void printArguments() noexcept;
  [[nodiscard]] Then narrowPaths() noexcept;
  [[nodiscard]] Then checkPath(ByteString file_path) noexcept;
  [[nodiscard]] Then fixMismatch(const FileDescriptor& file, ByteString trimmed_path) noexcept;
  [[nodiscard]] Then strictStop(ByteString trimmed_path) noexcept;
  void printSummary() noexcept;
  void printNotes() noexcept;

  Arguments& args_;
  ReportWriter& out_;
  Allocator& allocator_;
  const SystemCalls& calls_;
  const ColorSet colors_;
  // Set in run after the arguments are printed, so the elapsed time shown by printSummary and
  // strictStop leaves that printing out.
  Int128 start_nanos_ = 0;
  // The path count before filtering; printNotes compares it with the count that remains.
  std::size_t original_file_count_ = 0;
  bool is_filtered_ = false;
  bool is_excluded_ = false;
  // Counts every path handed to checkPath, including empty, unopenable and unreadable ones.
  // matched_files_ counts only paths that hold the license or were fixed.
  std::uint64_t checked_files_ = 0;
  std::uint64_t matched_files_ = 0;
  // One buffer reused for the start of each file in turn.
  std::array<char, kLineBufferSize> line_buffer_;
};

PyObject* CheckRun::run() noexcept {
  printArguments();
  // The clock starts before filtering, so filtering is part of the time reported.
  start_nanos_ = wallClockNanos();
  if (narrowPaths() == Then::EndCall) return nullptr;
  // When nothing is left after filtering, the call returns 0 at once, with no summary and no
  // notes.
  if (args_.file_paths.empty()) {
    out_.print("\n", colors_.yellow, "No files to process after filtering by provided extensions.",
               colors_.reset, "\n\n");
    return PyLong_FromLong(0);
  }
  out_.print("\n\n", colors_.bold, "Warnings / Errors:", colors_.reset, "\n\n");
  for (ByteString file_path : args_.file_paths) {
    if (checkPath(file_path) == Then::EndCall) return nullptr;
  }
  printSummary();
  printNotes();
  // Any path counted but not matched turns a finished run into a ValueError after the summary.
  // That includes an empty path, a read error, or a skipped open, mismatch or failed fix under
  // continue_on_error. For example, 3 checked and 2 matched raises.
  if (matched_files_ != checked_files_) {
    PyErr_SetString(PyExc_ValueError, "Some files did not match the target license.");
    return nullptr;
  }
  return PyLong_FromLong(0);
}

void CheckRun::printArguments() noexcept {
  const ColorSet& c = colors_;
  // MAJOR, MINOR and PATCH are printed as separate pieces, joined by dots.
  out_.print(c.bold, "trelvane ", c.purple, "v", MAJOR, ".", MINOR, ".", PATCH, c.reset, "\n\n");
  out_.print(c.bold, "Parsed Arguments:", c.reset, "\n\n");
  out_.print("\tTarget License:\t\t", c.blue, "\"", args_.target_license, "\"", c.reset, "\n");
  // ReportWriter prints a bool as "true" or "false".
  out_.print("\tFix Mode:\t\t", c.blue, args_.fix, c.reset, "\n");
  out_.print("\tContinue on Error:\t", c.blue, args_.continue_on_error, c.reset, "\n");
  out_.print("\tExtensions:\t\t");
  for (ByteString ext : args_.extensions) out_.print(c.green, ".", ext, c.reset, " ");
  out_.print("\n\tExclude:\t\t");
  for (ByteString pattern : args_.exclude) out_.print(c.red, pattern, c.reset, " ");
  out_.print("\n");
}

CheckRun::Then CheckRun::narrowPaths() noexcept {
  // Taken before filtering, because the filters narrow args_.file_paths itself.
  original_file_count_ = args_.file_paths.size();
  // Extensions are applied first and the exclude patterns second, to what the extensions left. A
  // failure of either sets a ValueError and ends the call.
  auto filtered = filterByExtensions(allocator_, args_.extensions, args_.file_paths);
  if (!filtered.ok()) {
    PyErr_SetString(PyExc_ValueError, "Failed to filter file paths by extensions.");
    return Then::EndCall;
  }
  is_filtered_ = filtered.value();
  auto excluded = filterByGlobPattern(allocator_, args_.exclude, args_.file_paths);
  if (!excluded.ok()) {
    PyErr_SetString(PyExc_ValueError, "Failed to filter file paths by exclude patterns.");
    return Then::EndCall;
  }
  is_excluded_ = excluded.value();
  return Then::GoOn;
}

CheckRun::Then CheckRun::checkPath(ByteString file_path) noexcept {
  // The count goes up before any test, so every skipped path below still counts as checked and not
  // matched.
  ++checked_files_;
  ByteString trimmed_path = trimmed(file_path);
  if (trimmed_path.empty()) {
    out_.print(colors_.yellow, "Warning:", colors_.reset, " Skipping empty file path.\n");
    return Then::GoOn;
  }
  auto opened = openForCheck(trimmed_path);
  if (!opened.ok()) {
    // The open error's name follows the path, so the user sees why the open failed.
    out_.print(colors_.red, "E:", colors_.reset, " Could not open file: ", trimmed_path, " error.",
               name(opened.error()), "\n");
    // An unopenable file ends the call only without continue_on_error. A read failure further down
    // never ends the call.
    if (!args_.continue_on_error) {
      PyErr_SetString(PyExc_ValueError, "Could not open file");
      return Then::EndCall;
    }
    return Then::GoOn;
  }
  const FileDescriptor& file = opened.value();  // closed when this iteration ends
  Result<ByteString, ReadError> start = readStart(calls_, file, line_buffer_);
  if (!start.ok()) {
    out_.print(colors_.red, "E:", colors_.reset, " reading file: ", trimmed_path, "\n");
    return Then::GoOn;
  }
  // A match counts the file and moves on, whatever the fix and continue_on_error settings are.
  if (firstLineHolds(start.value(), args_.target_license)) {
    ++matched_files_;
    return Then::GoOn;
  }
  // Fix mode takes precedence: continue_on_error is consulted only if the fix itself fails.
  if (args_.fix) return fixMismatch(file, trimmed_path);
  if (args_.continue_on_error) {
    out_.print(colors_.yellow, "W:", colors_.reset, trimmed_path, " target license mismatch '",
               args_.target_license, "'.\n");
    return Then::GoOn;
  }
  // Without fix or continue_on_error, the first mismatch stops the whole run.
  return strictStop(trimmed_path);
}

CheckRun::Then CheckRun::fixMismatch(const FileDescriptor& file, ByteString trimmed_path) noexcept {
  ByteString file_extension = getFileExtension(trimmed_path);
  Result<void, FixFailure> fixed =
      addLicenseHeader(allocator_, args_, file.get(), file_extension, calls_);
  if (fixed.ok()) {
    out_.print(colors_.green, "F:", colors_.reset, trimmed_path, " target license mismatch '",
               args_.target_license, "'.\n");
    // A fixed file counts as matched, so a run whose every mismatch was fixed returns 0.
    ++matched_files_;
    return Then::GoOn;
  }
  const FixFailure failure = fixed.error();
  out_.print(colors_.red, "E:", colors_.reset, " ", trimmed_path, "\terror.", name(failure.error),
             "\n");
  // The damage report follows the error line, naming what the failed rewrite left in the file.
  reportWriteDamage(failure.damage, trimmed_path);
  if (args_.continue_on_error) return Then::GoOn;
  PyErr_SetString(PyExc_ValueError, "Could not add license header to file");
  return Then::EndCall;
}

CheckRun::Then CheckRun::strictStop(ByteString trimmed_path) noexcept {
  // This path prints a shorter tally in place of printSummary and printNotes.
  out_.print("File '", trimmed_path, "' does not match target license '", args_.target_license,
             "'.\n");
  PyErr_SetString(PyExc_ValueError, "File does not match target license.");
  Int128 elapsed_nanos = wallClockNanos() - start_nanos_;
  out_.print("Files with license '", args_.target_license, "': ", matched_files_, " / ",
             checked_files_, " Files\n");
  // Integer division truncates: 2'500'000 ns shows as 2 ms.
  out_.print("License check completed in (", elapsed_nanos, "ns) ", elapsed_nanos / 1'000'000,
             "ms \n");
  return Then::EndCall;
}

void CheckRun::printSummary() noexcept {
  // The time is taken before any summary text is written, so the printing is not included.
  Int128 elapsed_nanos = wallClockNanos() - start_nanos_;
  out_.print("\n", colors_.bold, "Summary:", colors_.reset, "\n\n");
  out_.print("Files with license:\t\t", matched_files_, "/", checked_files_, " Files\n");
  out_.print("License check completed in ", colors_.bold, "(", elapsed_nanos, "ns) ",
             elapsed_nanos / 1'000'000, "ms ", colors_.reset, "\n\n");
}

void CheckRun::printNotes() noexcept {
  // Both notes may appear, the extension note first.
  if (is_filtered_) {
    out_.print(colors_.yellow, "Note:", colors_.reset, " File paths were filtered down from ",
               original_file_count_, " to ", args_.file_paths.size(),
               " by extensions provided.\n\n");
  }
  if (is_excluded_) {
    out_.print(colors_.yellow, "Note:", colors_.reset,
               " File paths were filtered down by exclude patterns provided.\n\n");
  }
}

// A failed conversion: the pending exception stands; without one, the
// member's own ValueError.
PyObject* conversionFailed(ParseError error) noexcept {
  // A conversion failure that set no exception, such as OutOfMemory, gets a ValueError here. Any
  // exception the interpreter already raised is kept.
  if (PyErr_Occurred() == nullptr) {
    PyErr_SetString(PyExc_ValueError, message(error));
  }
  return nullptr;
}

}  // namespace

PyObject* checkLicenseWith(PyObject* args, PyObject* kwargs, Allocator& allocator,
                           const SystemCalls& calls) noexcept {
  // The record lives until this function returns, and every path the run reads points into it.
  Result<Arguments, ParseError> parsed = Arguments::parse(args, kwargs, allocator);
  if (!parsed.ok()) return conversionFailed(parsed.error());
  // Made after the record, so it goes first: at every exit the writer is
  // flushed, then the record is released.
  ReportWriter stdout_writer(STDOUT_FILENO);
  // The CheckRun temporary goes at the end of this statement. After that the writer flushes, then
  // the record releases its arrays and references.
  return CheckRun(parsed.value(), stdout_writer, allocator, calls).run();
}

}  // namespace trelvane

namespace {

// The per-call allocator is made first and torn down last, after everything
// checkLicenseWith made from it is released.
PyObject* run_license_check(PyObject* /*self*/, PyObject* args, PyObject* kwargs) {
  // The allocator outlives the whole checkLicenseWith call, because that call's objects are all
  // destroyed before it returns.
  trelvane::CallAllocator gpa;
  return trelvane::checkLicenseWith(args, kwargs, gpa);
}

// The docstring the interpreter shows for check_license through help().
PyDoc_STRVAR(check_license_doc,
             "Check if files contain the specified SPDX license identifier in the\n"
             "first line against the target license.\n"
             "\n"
             "Parameters\n"
             "----------\n"
             "target_license: str\n"
             "    The SPDX license identifier to check against.\n"
             "file_paths: list\n"
             "    file_paths: A list of file paths to check.\n"
             "fix: bool, optional (default=False)\n"
             "    If True, the tool will attempt to add the correct SPDX license header\n"
             "    to files that do not match the target license. Default is False.\n"
             "continue_on_error: bool, optional (default=False)\n"
             "    If True, the tool will continue checking other files even if one file\n"
             "    does not match the target license.\n"
             "\n"
             "Returns\n"
             "-------\n"
             "    Returns a Python integer object (0) on success.\n"
             "\n"
             "Raises\n"
             "-------\n"
             "ValueError\n"
             "    If any file does not match the target license.\n"
             "\n"
             "Examples\n"
             "--------\n"
             ">>> import trelvane\n"
             ">>> trelvane.check_license(\"MIT\", [\"file1.txt\", \"file2.txt\"])\n");

// The table's function type takes two arguments; with METH_KEYWORDS the
// interpreter calls the function with three. Going through void (*)() says
// that the conversion is meant, which -Wcast-function-type asks for.
PyMethodDef Methods[] = {
    {"check_license",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run_license_check)),
     METH_VARARGS | METH_KEYWORDS, check_license_doc},
    {nullptr, nullptr, 0, nullptr}  // sentinel
};

// The module is set up once through PyModule_Create from this definition, with check_license as
// its one method.
PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "trelvane",  // m_name
    nullptr,     // m_doc: the module has no docstring of its own
    -1,          // m_size: no per-module state
    Methods,     // m_methods
    nullptr,     // m_slots
    nullptr,     // m_traverse
    nullptr,     // m_clear
    nullptr,     // m_free
};

}  // namespace

// The interpreter looks this function up by name when importing trelvane. It returns the new
// module, or null with an exception set.
PyMODINIT_FUNC PyInit_trelvane(void) { return PyModule_Create(&module); }
