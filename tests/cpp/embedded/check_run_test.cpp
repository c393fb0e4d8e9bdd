// The check run inside an embedded interpreter, with an allocator that
// refuses one request: each refusal must end the call with its own
// ValueError, keep the report to what was written before, and leave no block.
#include <fcntl.h>  // fcntl(), FD_CLOEXEC
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>  // std::count
#include <cstdio>
#include <cstdlib>     // mkdtemp()
#include <filesystem>  // std::filesystem::remove_all
#include <fstream>     // std::ofstream
#include <string>
#include <vector>

#include "../planted_calls.h"
#include "../test_allocator.h"
#include "main.h"
#include "python.h"
#include "version.h"

namespace trelvane {
namespace {

// Collects what descriptor 1 receives while it lives.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()), saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::fclose(file_);
  }
  std::string text() {
    std::string bytes;
    std::rewind(file_);
    for (int byte; (byte = std::fgetc(file_)) != EOF;) bytes.push_back(static_cast<char>(byte));
    return bytes;
  }

 private:
  std::FILE* file_;
  int saved_;
};

std::string textOf(PyObject* object) {
  PyObject* encoded = PyUnicode_AsUTF8String(object);
  std::string text = PyBytes_AsString(encoded);
  Py_DECREF(encoded);
  return text;
}

struct Outcome {
  bool returned_zero;
  std::string exception;  // "Type: message", empty when none
  std::string report;
};

// The pending exception as "Type: message", cleared; empty when none.
std::string takeException() {
  if (PyErr_Occurred() == nullptr) return "";
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* type_name = PyObject_GetAttrString(type, "__name__");
  PyObject* text = PyObject_Str(value);
  std::string exception = textOf(type_name) + ": " + textOf(text);
  Py_XDECREF(type_name);
  Py_XDECREF(text);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return exception;
}

// check_license(*args, **kwargs), both new references that this takes over.
Outcome call(PyObject* args, PyObject* kwargs, Allocator& allocator,
             const SystemCalls& calls = kSystemCalls) {
  Outcome outcome{};
  {
    StdoutCapture capture;
    PyObject* result = checkLicenseWith(args, kwargs, allocator, calls);
    outcome.report = capture.text();
    outcome.returned_zero = result != nullptr && PyLong_AsLong(result) == 0;
    Py_XDECREF(result);
  }
  outcome.exception = takeException();
  Py_DECREF(args);
  Py_DECREF(kwargs);
  return outcome;
}

// check_license("MIT", ["a.py", "b.c", "c.py", "d.py"], extensions=["py"], exclude=["d*"])
Outcome callWith(Allocator& allocator) {
  return call(Py_BuildValue("(s[ssss])", "MIT", "a.py", "b.c", "c.py", "d.py"),
              Py_BuildValue("{s[s]s[s]}", "extensions", "py", "exclude", "d*"), allocator);
}

// One interpreter for the suite; test discovery lists the tests without it.
class CheckRunAllocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Py_Initialize(); }
  static void TearDownTestSuite() { Py_FinalizeEx(); }
};

const std::string kBanner = "trelvane v" + std::to_string(MAJOR) + "." + std::to_string(MINOR) +
                            "." + std::to_string(PATCH) + "\n\n";

const std::string kListing = kBanner +
                             "Parsed Arguments:\n\n"
                             "\tTarget License:\t\t\"MIT\"\n"
                             "\tFix Mode:\t\tfalse\n"
                             "\tContinue on Error:\tfalse\n"
                             "\tExtensions:\t\t.py \n"
                             "\tExclude:\t\td* \n";

TEST_F(CheckRunAllocationTest, EachRefusedRequestEndsTheCallCleanly) {
  // Requests in order: the file_paths, extensions and exclude arrays, then
  // the reservation and the replacement array of the extension filter, then
  // of the exclude filter.
  struct Case {
    int refused_request;
    std::string exception;
    std::string report;
  };
  const Case kCases[] = {
      {1, "ValueError: Out of memory", ""},
      {2, "ValueError: Out of memory", ""},
      {3, "ValueError: Out of memory", ""},
      {4, "ValueError: Failed to filter file paths by extensions.", kListing},
      {5, "ValueError: Failed to filter file paths by extensions.", kListing},
      {6, "ValueError: Failed to filter file paths by exclude patterns.", kListing},
      {7, "ValueError: Failed to filter file paths by exclude patterns.", kListing},
  };
  for (const Case& c : kCases) {
    testing::TestAllocator allocator(c.refused_request);
    Outcome outcome = callWith(allocator);
    EXPECT_FALSE(outcome.returned_zero) << "refused request " << c.refused_request;
    EXPECT_EQ(outcome.exception, c.exception) << "refused request " << c.refused_request;
    EXPECT_EQ(outcome.report, c.report) << "refused request " << c.refused_request;
    EXPECT_EQ(allocator.liveBlocks(), 0u) << "refused request " << c.refused_request;
    EXPECT_EQ(allocator.badReleases(), 0) << "refused request " << c.refused_request;
  }
}

TEST_F(CheckRunAllocationTest, WithoutRefusalTheFiltersReplaceTheListTwice) {
  testing::TestAllocator allocator;
  Outcome outcome = callWith(allocator);
  // a.py and c.py are left and do not exist: the run reaches the open.
  EXPECT_EQ(outcome.exception, "ValueError: Could not open file");
  EXPECT_EQ(allocator.requests(), 7);
  EXPECT_EQ(allocator.liveBlocks(), 0u);
  EXPECT_EQ(allocator.badReleases(), 0);
}

TEST_F(CheckRunAllocationTest, RefusedArrayGivesBackTheOnesBeforeItExtensionsFirst) {
  // file_paths has four entries of 16 bytes, extensions one.
  struct Case {
    int refused_request;
    std::vector<std::size_t> released;
  };
  const Case kCases[] = {{1, {}}, {2, {64}}, {3, {16, 64}}};
  for (const Case& c : kCases) {
    testing::TestAllocator allocator(c.refused_request);
    EXPECT_EQ(callWith(allocator).exception, "ValueError: Out of memory");
    EXPECT_EQ(allocator.releasedSizes(), c.released) << "refused request " << c.refused_request;
  }
}

TEST_F(CheckRunAllocationTest, FixThatCannotPutTheOldBytesBackSaysSoOnStandardError) {
  std::string folder = ::testing::TempDir() + "trelvane_lost.XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string file = folder + "/a.py";
  // The first write takes some bytes and the second fails; the restore's
  // writes fail too, or only its cut back to the old length (11 bytes).
  struct Case {
    std::size_t first_write;
    bool restore_writes;
    std::string standard_error;
  };
  const Case kCases[] = {
      {10, false,
       "error: could not restore the content of " + file +
           " after a failed write; its first bytes may be lost\n"},
      {35, true,
       "error: could not cut " + file +
           " back to its length after a failed write; its old bytes are back at its start, but"
           " bytes of the failed write may remain past their end\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "first write " << c.first_write);
    std::ofstream(file) << "print('x')\n";
    testing::PlantedCalls planted;
    int writes = 0;
    planted.writev = [&](int fd, const iovec* pieces, int count) -> ssize_t {
      ++writes;
      if (writes == 1) return testing::writeAtMost(fd, pieces, count, c.first_write);
      if (writes > 2 && c.restore_writes) return ::writev(fd, pieces, count);
      errno = EIO;
      return -1;
    };
    planted.ftruncate = testing::failWith<int>(EIO);
    testing::Planting planting(planted);
    testing::TestAllocator allocator;
    ::testing::internal::CaptureStderr();
    Outcome outcome =
        call(Py_BuildValue("(s[s])", "MIT", file.c_str()), Py_BuildValue("{s:O}", "fix", Py_True),
             allocator, testing::kLoggedCalls);
    const std::string standard_error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.exception, "ValueError: Could not add license header to file");
    const std::string fix_failure = "E: " + file + "\terror.InputOutput\n";
    EXPECT_EQ(outcome.report.substr(outcome.report.size() - fix_failure.size()), fix_failure);
    EXPECT_EQ(standard_error, c.standard_error);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(CheckRunAllocationTest, ReadInterruptedBySignalIsRepeated) {
  std::string folder = ::testing::TempDir() + "trelvane_interrupted.XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string file = folder + "/a.py";
  std::ofstream(file) << "# SPDX-License-Identifier: MIT\n";
  testing::PlantedCalls planted;
  planted.read = testing::failOnceWith(EINTR, kSystemCalls.read);
  testing::Planting planting(planted);
  testing::TestAllocator allocator;
  Outcome outcome = call(Py_BuildValue("(s[s])", "MIT", file.c_str()), PyDict_New(), allocator,
                         testing::kLoggedCalls);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(outcome.exception, "");
  EXPECT_TRUE(outcome.returned_zero);
  EXPECT_EQ(std::count(planted.log.begin(), planted.log.end(), "read"), 2);
  EXPECT_NE(outcome.report.find("Files with license:\t\t1/1 Files\n"), std::string::npos)
      << outcome.report;
}

TEST_F(CheckRunAllocationTest, CheckedFileIsCloseOnExecAndNeverAStandardDescriptor) {
  // A standard descriptor that is closed would be the next number handed
  // out; a file there would take the report or diagnostics, and a file
  // without close-on-exec would reach every program started meanwhile.
  std::string folder = ::testing::TempDir() + "trelvane_fd.XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string file = folder + "/a.py";
  for (int closed : {-1, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    std::ofstream(file) << "print('x')\n";
    testing::PlantedCalls planted;
    int seen_fd = -1;
    int seen_flags = 0;
    planted.statx = [&](int fd, const char*, int, unsigned, void*) {
      seen_fd = fd;
      seen_flags = fcntl(fd, F_GETFD);
      errno = ENOMEM;  // ends the fix before it writes
      return -1L;
    };
    testing::Planting planting(planted);
    testing::TestAllocator allocator;
    PyObject* args = Py_BuildValue("(s[s])", "MIT", file.c_str());
    PyObject* kwargs = Py_BuildValue("{s:O}", "fix", Py_True);
    {
      StdoutCapture capture;  // opened first, so that it does not take the closed number
      const int saved = closed < 0 ? -1 : dup(closed);
      if (closed >= 0) close(closed);
      Py_XDECREF(checkLicenseWith(args, kwargs, allocator, testing::kLoggedCalls));
      if (closed >= 0) {
        dup2(saved, closed);
        close(saved);
      }
    }
    Py_DECREF(args);
    Py_DECREF(kwargs);
    const std::string exception = takeException();
    EXPECT_EQ(exception, "ValueError: Could not add license header to file") << closed;
    EXPECT_GT(seen_fd, STDERR_FILENO) << "with descriptor " << closed << " closed";
    EXPECT_TRUE(seen_flags >= 0 && (seen_flags & FD_CLOEXEC) != 0)
        << "with " << closed << " closed";
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace trelvane
