#include "utils/fix.h"

#include <fcntl.h>         // open()
#include <signal.h>        // signal(), SIGXFSZ
#include <sys/resource.h>  // setrlimit(), RLIMIT_FSIZE
#include <sys/wait.h>      // waitpid()
#include <unistd.h>        // close(), fork(), _exit(), pipe(), read(), truncate()

#include <gtest/gtest.h>

#include <algorithm>    // std::count, std::max, std::min
#include <array>        // std::array
#include <cstdlib>      // mkdtemp()
#include <cstring>      // std::memset
#include <filesystem>   // std::filesystem::remove_all
#include <fstream>      // std::ifstream, std::ofstream
#include <functional>   // std::function
#include <iterator>     // std::istreambuf_iterator
#include <optional>     // std::optional
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <utility>      // std::exchange
#include <vector>       // std::vector

#include "planted_calls.h"
#include "test_allocator.h"

namespace trelvane {
namespace {

using trelvane::testing::failWith;
using trelvane::testing::kLoggedCalls;
using trelvane::testing::PlantedCalls;
using trelvane::testing::Planting;
using trelvane::testing::TestAllocator;
using trelvane::testing::writeAtMost;

// The error's name, "" for success, and " (content lost)" after the name
// when the file was left without its old bytes: what the tables compare.
std::string outcome(const Result<void, FixFailure>& result) {
  if (result.ok()) return "";
  std::string text(name(result.error().error));
  if (result.error().content_lost) text += " (content lost)";
  return text;
}

std::string header(std::string_view prefix, std::string_view target, std::string_view postfix) {
  std::string line(prefix);
  line += "SPDX-License-Identifier: ";
  line += target;
  line += postfix;
  line += '\n';
  return line;
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kHashMit = header("# ", "MIT", "");

// Bytes that differ from their neighbours, so a shifted or reordered copy shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + i % 89);
  return bytes;
}

// Members are public: the descriptor table's openers use them.
class FixTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "trelvane_fix.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    for (int fd : fds_) close(fd);
    std::filesystem::remove_all(dir_);
  }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  static void writeFile(const std::string& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static void appendToFile(const std::string& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Closed at the end of the test.
  int keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  int openFile(const std::string& file, int flags) { return keep(open(file.c_str(), flags)); }

  // A file of `bytes` in the test's folder, open for reading and writing.
  int openWith(std::string_view bytes, std::string_view name = "file") {
    writeFile(path(name), bytes);
    return openFile(path(name), O_RDWR);
  }

  // As the check run calls it: right after its own read of the file's start.
  static Result<void, FixFailure> fix(Allocator& allocator, int fd, std::string_view extension,
                                      std::string_view target = "MIT",
                                      const FixSystemCalls& calls = kSystemCalls) {
    std::array<char, 256> start{};
    [[maybe_unused]] ssize_t ignored = read(fd, start.data(), start.size());
    Arguments args;
    args.target_license = target;
    return addLicenseHeader(allocator, args, fd, extension, calls);
  }

  std::string dir_;
  std::vector<int> fds_;
};

// --- The header line and what follows it, for files that fit the frame. ---

struct ContentCase {
  std::string extension;
  std::string target;
  std::string before;
  std::string error;  // "" for success
  std::string after;  // the whole file afterwards
};

std::vector<ContentCase> contentCases() {
  const std::string xml = "<?xml version=\"1.0\"?>\r\n<a/>";
  const std::string hash_228(228, 'x');
  const std::string hash_229(229, 'x');
  std::string two_byte_228;  // 114 characters, 228 bytes
  for (int i = 0; i < 114; ++i) two_byte_228 += "\xC3\xA9";
  return {
      // One row per style.
      {"py", "MIT", "print(1)\n", "", "# SPDX-License-Identifier: MIT\nprint(1)\n"},
      {"c", "MIT", "int x;\n", "", "// SPDX-License-Identifier: MIT\nint x;\n"},
      {"css", "MIT", "a {}\n", "", "/* SPDX-License-Identifier: MIT */\na {}\n"},
      {"html", "MIT", "<p></p>\n", "", "<!-- SPDX-License-Identifier: MIT -->\n<p></p>\n"},
      // The old bytes follow unchanged, whatever they start with or end in.
      {"sh", "MIT", "#!/bin/sh\necho hi\n", "", kHashMit + "#!/bin/sh\necho hi\n"},
      {"py", "MIT", "a = 1\r\nb = 2\r\n", "", kHashMit + "a = 1\r\nb = 2\r\n"},
      {"xml", "MIT", xml, "", header("<!-- ", "MIT", " -->") + xml},
      {"py", "MIT", "# SPDX-License-Identifier: Apache-2.0\nx\n", "",
       kHashMit + "# SPDX-License-Identifier: Apache-2.0\nx\n"},
      {"c", "MIT", std::string("a\0b", 3), "", header("// ", "MIT", "") + std::string("a\0b", 3)},
      {"py", "MIT", "", "", kHashMit},
      // A UTF-8 byte order mark stays first, and the header line follows it.
      {"py", "MIT", kBom + "print(1)\n", "", kBom + kHashMit + "print(1)\n"},
      {"xml", "MIT", kBom + xml, "", kBom + header("<!-- ", "MIT", " -->") + xml},
      {"css", "MIT", kBom, "", kBom + header("/* ", "MIT", " */")},
      {"py", "MIT", "\xEF\xBBx\n", "", kHashMit + "\xEF\xBBx\n"},  // not a whole mark
      {"py", "MIT", "x" + kBom, "", kHashMit + "x" + kBom},        // not at the start
      // The target goes in as its bytes.
      {"py", "GPL \"2\"\t\\n", "x\n", "", header("# ", "GPL \"2\"\t\\n", "") + "x\n"},
      // The line may be 256 bytes, counted in bytes.
      {"py", hash_228, "x\n", "", header("# ", hash_228, "") + "x\n"},
      {"py", two_byte_228, "x\n", "", header("# ", two_byte_228, "") + "x\n"},
      {"py", hash_229, "x\n", "NoSpaceLeft", "x\n"},
      {"py", two_byte_228 + "x", "x\n", "NoSpaceLeft", "x\n"},
      {"html", std::string(222, 'x'), "x\n", "NoSpaceLeft", "x\n"},
      // Kinds without a style.
      {"txt", "MIT", "x\n", "UnrecognizedFileExtension", "x\n"},
      {"PY", "MIT", "x\n", "UnrecognizedFileExtension", "x\n"},
      {".py", "MIT", "x\n", "UnrecognizedFileExtension", "x\n"},
      {"", "MIT", "x\n", "UnrecognizedFileExtension", "x\n"},
  };
}

TEST_F(FixTest, WritesHeaderLineAboveOldContent) {
  for (const ContentCase& c : contentCases()) {
    SCOPED_TRACE("extension=\"" + c.extension + "\" target=\"" + c.target + "\" before=\"" +
                 c.before + "\" error=\"" + c.error + "\" after=\"" + c.after + "\"");
    TestAllocator allocator;
    EXPECT_EQ(outcome(fix(allocator, openWith(c.before), c.extension, c.target)), c.error);
    EXPECT_EQ(readFile(path("file")), c.after);
    EXPECT_TRUE(allocator.requestedSizes().empty()) << "a small file needs no block";
  }
}

TEST_F(FixTest, FixedFileMatchesOnTheNextRun) {
  // The header line is the first line, after a byte order mark too, so the
  // next run finds the target there and leaves the file alone.
  for (const std::string& before : {std::string("x\n"), kBom + "x\n"}) {
    TestAllocator allocator;
    ASSERT_EQ(outcome(fix(allocator, openWith(before), "py")), "");
    const std::string after = readFile(path("file"));
    EXPECT_NE(after.substr(0, after.find('\n')).find("MIT"), std::string::npos) << after;
  }
}

// --- Which system calls each kind of file costs. ---

struct CallsCase {
  std::string what;
  std::function<int(FixTest&)> open;
  std::string extension;
  std::string target;
  std::string error;
  std::vector<std::string> calls;
};

std::vector<CallsCase> callsCases() {
  const std::vector<std::string> rewrite{"statx", "lseek",  "read",  "read",
                                         "lseek", "writev", "lseek", "ftruncate"};
  return {
      // Header and content go out in one writev, a byte order mark with them.
      {"small file", [](FixTest& t) { return t.openWith("x\n"); }, "py", "MIT", "", rewrite},
      {"file with a byte order mark", [](FixTest& t) { return t.openWith(kBom + "x\n"); }, "py",
       "MIT", "", rewrite},
      {"file over 4096 bytes", [](FixTest& t) { return t.openWith(patterned(100000)); }, "c", "MIT",
       "", rewrite},
      // What fails on the extension or the target alone touches nothing.
      {"kind without a style",
       [](FixTest& t) { return t.openWith(patterned(100000)); },
       "txt",
       "MIT",
       "UnrecognizedFileExtension",
       {}},
      {"header line too long",
       [](FixTest& t) { return t.openWith("x\n"); },
       "py",
       std::string(300, 'M'),
       "NoSpaceLeft",
       {}},
      // Only a regular file is read or written.
      {"/dev/null",
       [](FixTest& t) { return t.openFile("/dev/null", O_RDWR); },
       "c",
       "MIT",
       "NonResizable",
       {"statx"}},
      {"/dev/zero",
       [](FixTest& t) { return t.openFile("/dev/zero", O_RDWR); },
       "c",
       "MIT",
       "NonResizable",
       {"statx"}},
      {"/dev/full",
       [](FixTest& t) { return t.openFile("/dev/full", O_RDWR); },
       "c",
       "MIT",
       "NonResizable",
       {"statx"}},
      {"pipe",
       [](FixTest& t) {
         std::array<int, 2> ends{};
         if (pipe(ends.data()) != 0) return -1;
         t.keep(ends[1]);
         if (write(ends[1], "x\n", 2) != 2) return -1;  // for the check run's own read
         return t.keep(ends[0]);
       },
       "py",
       "MIT",
       "NonResizable",
       {"statx"}},
      {"directory",
       [](FixTest& t) { return t.openFile(t.dir_, O_RDONLY | O_DIRECTORY); },
       "py",
       "MIT",
       "NonResizable",
       {"statx"}},
  };
}

TEST_F(FixTest, TouchesOnlyWhatTheFixNeeds) {
  for (const CallsCase& c : callsCases()) {
    SCOPED_TRACE("what=\"" + c.what + "\" extension=\"" + c.extension + "\" error=\"" + c.error +
                 "\"");
    const int fd = c.open(*this);
    ASSERT_GE(fd, 0);
    PlantedCalls planted;
    Planting planting(planted);
    TestAllocator allocator;
    EXPECT_EQ(outcome(fix(allocator, fd, c.extension, c.target, kLoggedCalls)), c.error);
    EXPECT_EQ(planted.log, c.calls);
    if (c.error.empty()) continue;
    EXPECT_TRUE(allocator.requestedSizes().empty()) << "a failed fix of this kind needs no block";
  }
}

// --- The content buffer: the frame up to 4096 bytes, else one exact block. ---

struct SizeCase {
  std::size_t size;
  int refuse_request;
  std::string error;
  std::vector<std::size_t> requests;  // sizes asked of the allocator, in order
};

const SizeCase kSizeCases[] = {
    {4096, 0, "", {}},
    {4097, 0, "", {4097}},
    {1 << 20, 0, "", {1 << 20}},
    {4097, 1, "OutOfMemory", {4097}},
};

TEST_F(FixTest, LargeFileTakesOneBlockOfItsSize) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(::testing::Message() << "size=" << c.size << " refuse_request=" << c.refuse_request
                                      << " error=\"" << c.error << "\"");
    const std::string before = patterned(c.size);
    TestAllocator allocator(c.refuse_request);
    EXPECT_EQ(outcome(fix(allocator, openWith(before), "py")), c.error);
    const std::string after = readFile(path("file"));
    EXPECT_TRUE(after == (c.error.empty() ? kHashMit + before : before))
        << "the file holds " << after.size() << " bytes";
    EXPECT_EQ(allocator.requestedSizes(), c.requests);
    EXPECT_EQ(allocator.liveBlocks(), 0U);
    EXPECT_EQ(allocator.badReleases(), 0);
  }
}

// --- A file that changes between taking its size and reading it. ---

struct ChangeCase {
  std::size_t size;
  std::size_t appended;               // bytes added at the end
  std::optional<std::size_t> cut_to;  // or: the file cut to this length
  int refuse_request;
  std::string error;
};

// Reading goes on past the size taken by a sixteenth of it, or 4096 bytes
// when that is more; a file that grew further is left alone.
const ChangeCase kChangeCases[] = {
    {5000, 3000, std::nullopt, 0, ""},
    {4097, 1, std::nullopt, 0, ""},
    {5000, 4096, std::nullopt, 0, ""},
    {5000, 4097, std::nullopt, 0, "FileBusy"},
    {100000, 6250, std::nullopt, 0, ""},
    {100000, 6251, std::nullopt, 0, "FileBusy"},
    {5000, 200000, std::nullopt, 0, "FileBusy"},
    {10, 4096, std::nullopt, 0, ""},  // grows past the frame: one block
    {5000, 0, 4500, 0, ""},
    {5000, 0, 0, 0, ""},
    {5000, 3000, std::nullopt, 2, "OutOfMemory"},
};

TEST_F(FixTest, KeepsWhatTheFileHoldsWhenRead) {
  for (const ChangeCase& c : kChangeCases) {
    SCOPED_TRACE(::testing::Message()
                 << "size=" << c.size << " appended=" << c.appended
                 << " cut_to=" << (c.cut_to ? std::to_string(*c.cut_to) : "none")
                 << " refuse_request=" << c.refuse_request << " error=\"" << c.error << "\"");
    const std::string file = path("changing");
    std::string content = patterned(c.size + c.appended);
    writeFile(file, std::string_view(content).substr(0, c.size));
    if (c.cut_to) content.resize(*c.cut_to);
    // The file changes after its size was taken, at the first read.
    PlantedCalls planted;
    bool changed = false;
    planted.read = [&](int fd, void* buffer, std::size_t count) {
      if (!std::exchange(changed, true)) {
        if (c.cut_to) {
          EXPECT_EQ(truncate(file.c_str(), static_cast<off_t>(*c.cut_to)), 0);
        } else {
          appendToFile(file, std::string_view(content).substr(c.size));
        }
      }
      return ::read(fd, buffer, count);
    };
    TestAllocator allocator(c.refuse_request);
    const int fd = openFile(file, O_RDWR);
    Planting planting(planted);
    EXPECT_EQ(outcome(fix(allocator, fd, "py", "MIT", kLoggedCalls)), c.error);
    const std::string after = readFile(file);
    EXPECT_TRUE(after == (c.error.empty() ? kHashMit + content : content))
        << "the file holds " << after.size() << " bytes";
    if (c.size > 4096) {
      EXPECT_EQ(allocator.requestedSizes().front(), c.size) << "first block: the size taken";
    }
    EXPECT_EQ(allocator.liveBlocks(), 0U);
    EXPECT_EQ(allocator.badReleases(), 0);
  }
}

TEST_F(FixTest, FileThatNeverEndsIsLeftAloneWithBoundedMemory) {
  // Every read fills what it is given, like a file appended to faster than
  // it is read.
  for (std::size_t size : {std::size_t{10}, std::size_t{5000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(::testing::Message() << "size=" << size);
    const std::string before = patterned(size);
    const int fd = openWith(before);
    PlantedCalls planted;
    planted.read = [](int, void* buffer, std::size_t count) {
      std::memset(buffer, 'x', count);
      return static_cast<ssize_t>(count);
    };
    Planting planting(planted);
    TestAllocator allocator;
    EXPECT_EQ(outcome(fix(allocator, fd, "py", "MIT", kLoggedCalls)), "FileBusy");
    EXPECT_EQ(readFile(path("file")), before);
    EXPECT_EQ(std::count(planted.log.begin(), planted.log.end(), "writev"), 0);
    const std::size_t limit = size + std::max<std::size_t>(size / 16, 4096);
    for (std::size_t requested : allocator.requestedSizes()) EXPECT_LE(requested, limit);
    EXPECT_EQ(allocator.liveBlocks(), 0U);
  }
}

// --- Writes that fail, and putting the old bytes back. ---

// What each writev does, by its turn; the last one stands for every later one.
using WriteScript = std::vector<std::function<ssize_t(int, const iovec*, int)>>;

std::function<ssize_t(int, const iovec*, int)> takeAtMost(std::size_t limit) {
  return [limit](int fd, const iovec* pieces, int count) {
    return writeAtMost(fd, pieces, count, limit);
  };
}

ssize_t systemWrite(int fd, const iovec* pieces, int count) { return ::writev(fd, pieces, count); }

struct WriteCase {
  std::string what;
  std::size_t size;
  WriteScript script;
  std::string error;
  bool file_as_before;  // else: the header line on top of it
};

std::vector<WriteCase> writeCases() {
  return {
      {"interrupted once", 5000, {failWith<ssize_t>(EINTR), systemWrite}, "", false},
      {"short writes", 5000, {takeAtMost(7), takeAtMost(1000), systemWrite}, "", false},
      {"refused at once", 5000, {failWith<ssize_t>(EDQUOT)}, "DiskQuota", true},
      {"short, then failing, then restored",
       5000,
       {takeAtMost(100), failWith<ssize_t>(EIO), systemWrite},
       "InputOutput",
       true},
      {"past the old end, then failing, then restored",
       10,
       {takeAtMost(35), failWith<ssize_t>(ENOSPC), systemWrite},
       "NoSpaceLeft",
       true},
      {"short, then failing for good",
       5000,
       {takeAtMost(100), failWith<ssize_t>(EIO)},
       "InputOutput (content lost)",
       false},
  };
}

TEST_F(FixTest, FailedWriteRestoresOrSaysTheContentIsLost) {
  for (const WriteCase& c : writeCases()) {
    SCOPED_TRACE("what=\"" + c.what + "\" error=\"" + c.error + "\"");
    const std::string before = patterned(c.size);
    const int fd = openWith(before);
    PlantedCalls planted;
    std::size_t turn = 0;
    planted.writev = [&](int descriptor, const iovec* pieces, int count) {
      const auto& answer = c.script[std::min(turn++, c.script.size() - 1)];
      return answer(descriptor, pieces, count);
    };
    Planting planting(planted);
    TestAllocator allocator;
    EXPECT_EQ(outcome(fix(allocator, fd, "py", "MIT", kLoggedCalls)), c.error);
    if (c.error.find("content lost") != std::string::npos) continue;
    const std::string after = readFile(path("file"));
    EXPECT_TRUE(after == (c.file_as_before ? before : kHashMit + before))
        << "the file holds " << after.size() << " bytes";
    EXPECT_EQ(allocator.liveBlocks(), 0U);
  }
}

// The child's exit code: 0 for success, else the error's number plus one,
// or one of these two.
constexpr int kLeaked = 255;
constexpr int kNoLimit = 254;

TEST_F(FixTest, WriteCutShortBySizeLimitLeavesFileAsItWas) {
  struct LimitCase {
    std::size_t size;
    rlim_t limit;  // bytes a file may reach
  };
  const LimitCase kLimitCases[] = {
      {5000, 5010},  // the header fits, the content is cut short
      {5, 20},       // the header itself is cut short
      {6001, 6000},  // the file is already past the limit
  };
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(::testing::Message() << "size=" << c.size << " limit=" << c.limit);
    const std::string file = path("limited");
    const std::string before = patterned(c.size);
    writeFile(file, before);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Past the limit a write fails with EFBIG instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kNoLimit);
      TestAllocator allocator;
      Result<void, FixFailure> fixed = fix(allocator, open(file.c_str(), O_RDWR), "py");
      if (allocator.liveBlocks() != 0) _exit(kLeaked);
      if (fixed.ok() || fixed.error().content_lost) _exit(0);
      _exit(1 + static_cast<int>(fixed.error().error));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status=" << status;
    ASSERT_GT(WEXITSTATUS(status), 0) << "the fix succeeded, or lost the content";
    ASSERT_LT(WEXITSTATUS(status), kNoLimit) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(name(static_cast<FixError>(WEXITSTATUS(status) - 1)), "FileTooBig");
    EXPECT_TRUE(readFile(file) == before) << "the file changed";
  }
}

// --- Each system call's errors, by name. ---

struct ErrnoCase {
  std::string call;
  int error_number;
  std::string name;
};

const ErrnoCase kErrnoCases[] = {
    {"statx", ENOMEM, "SystemResources"},
    {"statx", ENOSYS, "Unexpected"},
    {"lseek", EINVAL, "Unseekable"},
    {"lseek", EOVERFLOW, "Unseekable"},
    {"lseek", ESPIPE, "Unseekable"},
    {"lseek", ENXIO, "Unseekable"},
    {"lseek", EIO, "Unexpected"},
    {"read", ENOMEM, "SystemResources"},
    {"read", ENOBUFS, "SystemResources"},
    {"read", EAGAIN, "WouldBlock"},
    {"read", ECANCELED, "Canceled"},
    {"read", EBADF, "NotOpenForReading"},
    {"read", EIO, "InputOutput"},
    {"read", EISDIR, "IsDir"},
    {"read", ENOTCONN, "SocketNotConnected"},
    {"read", ECONNRESET, "ConnectionResetByPeer"},
    {"read", ETIMEDOUT, "ConnectionTimedOut"},
    {"read", ESRCH, "ProcessNotFound"},
    {"read", EINVAL, "Unexpected"},
    {"writev", EAGAIN, "WouldBlock"},
    {"writev", EIO, "InputOutput"},
    {"writev", ECONNRESET, "ConnectionResetByPeer"},
    {"writev", ESRCH, "ProcessNotFound"},
    {"writev", ENOSPC, "NoSpaceLeft"},
    {"writev", EINVAL, "InvalidArgument"},
    {"writev", EBADF, "NotOpenForWriting"},
    {"writev", EDQUOT, "DiskQuota"},
    {"writev", EFBIG, "FileTooBig"},
    {"writev", EACCES, "AccessDenied"},
    {"writev", EPERM, "PermissionDenied"},
    {"writev", EPIPE, "BrokenPipe"},
    {"writev", EBUSY, "DeviceBusy"},
    {"writev", ENXIO, "NoDevice"},
    {"writev", EMSGSIZE, "MessageTooBig"},
    {"writev", ENOMEM, "Unexpected"},
    {"ftruncate", EIO, "InputOutput"},
    {"ftruncate", EFBIG, "FileTooBig"},
    {"ftruncate", EPERM, "PermissionDenied"},
    {"ftruncate", ETXTBSY, "FileBusy"},
    {"ftruncate", EINVAL, "NonResizable"},
    {"ftruncate", EROFS, "Unexpected"},
};

TEST_F(FixTest, NamesEachErrorOfEachSystemCall) {
  for (const ErrnoCase& c : kErrnoCases) {
    SCOPED_TRACE("call=" + c.call + " errno=" + std::to_string(c.error_number) + " name=" + c.name);
    const int fd = openWith("x\n");
    PlantedCalls planted;
    if (c.call == "statx") planted.statx = failWith(c.error_number);
    if (c.call == "lseek") planted.lseek = failWith<off_t>(c.error_number);
    if (c.call == "read") planted.read = failWith<ssize_t>(c.error_number);
    if (c.call == "writev") planted.writev = failWith<ssize_t>(c.error_number);
    if (c.call == "ftruncate") planted.ftruncate = failWith<int>(c.error_number);
    Planting planting(planted);
    TestAllocator allocator;
    ::testing::internal::CaptureStderr();
    Result<void, FixFailure> fixed = fix(allocator, fd, "py", "MIT", kLoggedCalls);
    const std::string standard_error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome(fixed), c.name);
    EXPECT_EQ(standard_error, c.name == "Unexpected"
                                  ? "unexpected errno: " + std::to_string(c.error_number) + "\n"
                                  : "");
  }
}

TEST_F(FixTest, DescriptorNotOpenForWritingFailsBeforeChangingAnything) {
  writeFile(path("read_only"), "x\n");
  TestAllocator allocator;
  EXPECT_EQ(outcome(fix(allocator, openFile(path("read_only"), O_RDONLY), "py")),
            "NotOpenForWriting");
  EXPECT_EQ(readFile(path("read_only")), "x\n");
}

}  // namespace
}  // namespace trelvane
