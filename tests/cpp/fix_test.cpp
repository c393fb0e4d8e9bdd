#include "utils/fix.h"

#include <fcntl.h>         // open()
#include <signal.h>        // signal(), SIGXFSZ
#include <sys/file.h>      // flock()
#include <sys/resource.h>  // setrlimit(), RLIMIT_FSIZE
#include <sys/stat.h>      // fstat(), futimens()
#include <sys/wait.h>      // waitpid()
#include <unistd.h>        // close(), fork(), _exit(), pipe(), pwrite(), read(), truncate()

#include <gtest/gtest.h>

#include <algorithm>    // std::count, std::max, std::min
#include <array>        // std::array
#include <cstdlib>      // mkdtemp()
#include <cstring>      // std::memset
#include <filesystem>   // std::filesystem::remove_all
#include <fstream>      // std::ifstream, std::ofstream
#include <functional>   // std::function
#include <iterator>     // std::istreambuf_iterator
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <utility>      // std::exchange
#include <vector>       // std::vector

#include "planted_calls.h"
#include "test_allocator.h"

namespace trelvane {
namespace {

using trelvane::testing::failOnceWith;
using trelvane::testing::failWith;
using trelvane::testing::kLoggedCalls;
using trelvane::testing::PlantedCalls;
using trelvane::testing::Planting;
using trelvane::testing::TestAllocator;
using trelvane::testing::writeAtMost;

// The error's name, "" for success, and after the name what a failed write
// left when the old content could not be put back whole: what the tables
// compare.
std::string outcome(const Result<void, FixFailure>& result) {
  if (result.ok()) return "";
  std::string text(name(result.error().error));
  switch (result.error().damage) {
    case WriteDamage::None: break;
    case WriteDamage::BytesPastEnd: text += " (bytes past end)"; break;
    case WriteDamage::FirstBytesLost: text += " (first bytes lost)"; break;
  }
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
                                      const SystemCalls& calls = kSystemCalls) {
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
  const std::string hash_225(225, 'x');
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
      // A byte order mark kept first counts: mark and line end within the
      // 256 bytes a check reads.
      {"py", hash_225, kBom + "x\n", "", kBom + header("# ", hash_225, "") + "x\n"},
      {"py", hash_225 + "x", kBom + "x\n", "NoSpaceLeft", kBom + "x\n"},
      {"html", std::string(218, 'x'), kBom, "",
       kBom + header("<!-- ", std::string(218, 'x'), " -->")},
      {"html", std::string(219, 'x'), kBom, "NoSpaceLeft", kBom},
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
  // next run finds the target there, within the bytes it reads, and leaves
  // the file alone.
  struct Case {
    std::string before;
    std::string target;
  };
  const Case kCases[] = {
      {"x\n", "MIT"},
      {kBom + "x\n", "MIT"},
      {"x\n", std::string(228, 'M')},
      {kBom + "x\n", std::string(225, 'M')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("before=\"" + c.before + "\" target length " + std::to_string(c.target.size()));
    TestAllocator allocator;
    ASSERT_EQ(outcome(fix(allocator, openWith(c.before), "py", c.target)), "");
    const std::string start = readFile(path("file")).substr(0, 256);
    EXPECT_NE(start.substr(0, start.find('\n')).find(c.target), std::string::npos) << start;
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
  // Locked first; read to the size taken and one byte past it; the size
  // taken again; header and content in one writev, a byte order mark with
  // them; cut; unlocked.
  const std::vector<std::string> rewrite{"flock", "statx",  "lseek", "read",      "read", "statx",
                                         "lseek", "writev", "lseek", "ftruncate", "flock"};
  // A file that is not regular is neither read nor written; the seek tells
  // which kind it is.
  const std::vector<std::string> not_regular{"flock", "statx", "lseek", "flock"};
  return {
      {"small file", [](FixTest& t) { return t.openWith("x\n"); }, "py", "MIT", "", rewrite},
      {"file with a byte order mark", [](FixTest& t) { return t.openWith(kBom + "x\n"); }, "py",
       "MIT", "", rewrite},
      {"file over 4096 bytes", [](FixTest& t) { return t.openWith(patterned(100000)); }, "c", "MIT",
       "", rewrite},
      {"empty file",
       [](FixTest& t) { return t.openWith(""); },
       "py",
       "MIT",
       "",
       {"flock", "statx", "lseek", "read", "statx", "lseek", "writev", "lseek", "ftruncate",
        "flock"}},
      // Another fix got there first: the target is on the first line now.
      {"file fixed meanwhile",
       [](FixTest& t) { return t.openWith(kHashMit + "x\n"); },
       "py",
       "MIT",
       "",
       {"flock", "statx", "lseek", "read", "read", "flock"}},
      {"byte order mark and longest header",
       [](FixTest& t) { return t.openWith(kBom + "x\n"); },
       "py",
       std::string(226, 'M'),
       "NoSpaceLeft",
       {"flock", "statx", "lseek", "read", "read", "flock"}},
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
      {"/dev/null", [](FixTest& t) { return t.openFile("/dev/null", O_RDWR); }, "c", "MIT",
       "NonResizable", not_regular},
      {"/dev/zero", [](FixTest& t) { return t.openFile("/dev/zero", O_RDWR); }, "c", "MIT",
       "NonResizable", not_regular},
      {"/dev/full", [](FixTest& t) { return t.openFile("/dev/full", O_RDWR); }, "c", "MIT",
       "NonResizable", not_regular},
      {"directory", [](FixTest& t) { return t.openFile(t.dir_, O_RDONLY | O_DIRECTORY); }, "py",
       "MIT", "NonResizable", not_regular},
      {"pipe holding data",
       [](FixTest& t) {
         std::array<int, 2> ends{};
         if (pipe(ends.data()) != 0) return -1;
         t.keep(ends[1]);
         if (write(ends[1], "x\ny\n", 4) != 4) return -1;  // more than the check run's read
         return t.keep(ends[0]);
       },
       "py", "MIT", "Unseekable", not_regular},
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

// --- A file that changes while it is fixed. ---

// When another writer changes the file: just before the fix's read of its
// content, its read past the end, or its second size query, the last before
// the write.
enum class When { ContentRead, ReadPastEnd, SizeQueryBeforeWrite };

struct ChangeCase {
  std::string what;
  std::size_t size;
  When when;
  std::function<void(const std::string& file, std::string& content)> change;
};

void appendBytes(const std::string& file, std::string& content, std::size_t count) {
  const std::string more = patterned(content.size() + count).substr(content.size());
  FixTest::appendToFile(file, more);
  content += more;
}

void cutTo(const std::string& file, std::string& content, std::size_t length) {
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(length)), 0);
  content.resize(length);
}

// The same number of bytes, written over in place: only the modification
// time tells, set a second on so that the clock's grain cannot hide it.
void rewriteInPlace(const std::string& file, std::string& content) {
  content[0] = content[0] == 'a' ? 'b' : 'a';
  const int fd = open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, content.data(), 1, 0), 1);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  const std::array<timespec, 2> times{status.st_atim,
                                      timespec{status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
  ASSERT_EQ(futimens(fd, times.data()), 0);
  close(fd);
}

std::vector<ChangeCase> changeCases() {
  auto append = [](std::size_t count) {
    return [count](const std::string& file, std::string& content) {
      appendBytes(file, content, count);
    };
  };
  auto cut = [](std::size_t length) {
    return
        [length](const std::string& file, std::string& content) { cutTo(file, content, length); };
  };
  return {
      {"one byte appended", 5000, When::ContentRead, append(1)},
      {"much appended", 5000, When::ContentRead, append(200000)},
      {"appended to a small file", 10, When::ContentRead, append(4096)},
      {"another fix's header and content", 100000, When::ReadPastEnd, append(31)},
      {"appended after the read past the end", 5000, When::SizeQueryBeforeWrite, append(1)},
      {"cut", 5000, When::ContentRead, cut(4500)},
      {"emptied", 5000, When::ContentRead, cut(0)},
      {"cut after the read past the end", 5000, When::SizeQueryBeforeWrite, cut(4999)},
      {"rewritten in place", 5000, When::SizeQueryBeforeWrite, rewriteInPlace},
  };
}

TEST_F(FixTest, FileThatChangesWhileFixedIsLeftAsTheWriterLeftIt) {
  for (const ChangeCase& c : changeCases()) {
    SCOPED_TRACE("what=\"" + c.what + "\" size=" + std::to_string(c.size));
    const std::string file = path("changing");
    std::string content = patterned(c.size);
    writeFile(file, content);
    PlantedCalls planted;
    int reads = 0;
    int size_queries = 0;
    bool changed = false;
    auto changeWhen = [&](bool now) {
      if (now && !std::exchange(changed, true)) c.change(file, content);
    };
    planted.read = [&](int fd, void* buffer, std::size_t count) {
      ++reads;
      changeWhen((c.when == When::ContentRead && reads == 1) ||
                 (c.when == When::ReadPastEnd && reads == 2));
      return ::read(fd, buffer, count);
    };
    planted.statx = [&](int dirfd, const char* file_path, int flags, unsigned mask, void* record) {
      changeWhen(c.when == When::SizeQueryBeforeWrite && ++size_queries == 2);
      return kSystemCalls.statx(dirfd, file_path, flags, mask, record);
    };
    TestAllocator allocator;
    const int fd = openFile(file, O_RDWR);
    std::array<char, 256> start{};
    ASSERT_GE(read(fd, start.data(), start.size()), 0);
    Arguments args;
    args.target_license = "MIT";
    Planting planting(planted);
    EXPECT_EQ(outcome(addLicenseHeader(allocator, args, fd, "py", kLoggedCalls)), "FileBusy");
    EXPECT_TRUE(changed) << "the change was never made";
    const std::string after = readFile(file);
    EXPECT_TRUE(after == content) << "the file holds " << after.size() << " bytes";
    EXPECT_EQ(std::count(planted.log.begin(), planted.log.end(), "writev"), 0);
    // Memory: the size first taken, once, whatever the file grew to.
    EXPECT_EQ(allocator.requestedSizes(),
              c.size > 4096 ? std::vector<std::size_t>{c.size} : std::vector<std::size_t>{});
    EXPECT_EQ(allocator.liveBlocks(), 0U);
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
    for (std::size_t requested : allocator.requestedSizes()) EXPECT_LE(requested, size);
    EXPECT_EQ(allocator.liveBlocks(), 0U);
  }
}

// --- The lock: two fixes of one file never overlap. ---

TEST_F(FixTest, FileLockedByAnotherIsLeftAloneAndTheLockIsGivenBack) {
  const std::string before = patterned(5000);
  const int fd = openWith(before);
  const int other = openFile(path("file"), O_RDWR);  // another open file, as another fix has
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  PlantedCalls planted;
  Planting planting(planted);
  TestAllocator allocator;
  EXPECT_EQ(outcome(fix(allocator, fd, "py", "MIT", kLoggedCalls)), "FileBusy");
  EXPECT_EQ(planted.log, std::vector<std::string>{"flock"}) << "nothing read, nothing written";
  EXPECT_EQ(readFile(path("file")), before);

  ASSERT_EQ(flock(other, LOCK_UN), 0);
  EXPECT_EQ(outcome(fix(allocator, fd, "py")), "");
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the fix kept its lock";
  EXPECT_EQ(readFile(path("file")), kHashMit + before);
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

// What the file holds after the fix, by its old bytes.
enum class Leaves {
  OldBytes,
  HeaderAndOldBytes,
  OldBytesAndMore,  // the old bytes at the start, something after them
  Unknown,
};

struct WriteCase {
  std::string what;
  std::size_t size;
  WriteScript script;
  std::string error;
  Leaves leaves;
  bool cut_fails = false;  // every ftruncate fails
};

std::vector<WriteCase> writeCases() {
  return {
      {"interrupted once",
       5000,
       {failWith<ssize_t>(EINTR), systemWrite},
       "",
       Leaves::HeaderAndOldBytes},
      {"short writes",
       5000,
       {takeAtMost(7), takeAtMost(1000), systemWrite},
       "",
       Leaves::HeaderAndOldBytes},
      {"refused at once", 5000, {failWith<ssize_t>(EDQUOT)}, "DiskQuota", Leaves::OldBytes},
      {"short, then failing, then restored",
       5000,
       {takeAtMost(100), failWith<ssize_t>(EIO), systemWrite},
       "InputOutput",
       Leaves::OldBytes},
      {"past the old end, then failing, then restored",
       10,
       {takeAtMost(35), failWith<ssize_t>(ENOSPC), systemWrite},
       "NoSpaceLeft",
       Leaves::OldBytes},
      {"past the old end, then failing, then restored but not cut back",
       10,
       {takeAtMost(35), failWith<ssize_t>(ENOSPC), systemWrite},
       "NoSpaceLeft (bytes past end)",
       Leaves::OldBytesAndMore,
       true},
      {"short, then failing for good",
       5000,
       {takeAtMost(100), failWith<ssize_t>(EIO)},
       "InputOutput (first bytes lost)",
       Leaves::Unknown},
  };
}

TEST_F(FixTest, FailedWriteRestoresOrSaysWhatItLeft) {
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
    if (c.cut_fails) planted.ftruncate = failWith<int>(EIO);
    Planting planting(planted);
    TestAllocator allocator;
    EXPECT_EQ(outcome(fix(allocator, fd, "py", "MIT", kLoggedCalls)), c.error);
    const std::string after = readFile(path("file"));
    switch (c.leaves) {
      case Leaves::OldBytes: EXPECT_TRUE(after == before); break;
      case Leaves::HeaderAndOldBytes: EXPECT_TRUE(after == kHashMit + before); break;
      case Leaves::OldBytesAndMore:
        EXPECT_TRUE(after.size() > before.size() && after.substr(0, before.size()) == before);
        break;
      case Leaves::Unknown: break;
    }
    EXPECT_EQ(allocator.liveBlocks(), 0U);
  }
}

// --- The file-size limit and its signal. ---

// Runs `body` in a child process with SIGXFSZ at its default action, which
// ends the process, and returns what the body returned; a child ended by a
// signal fails the test and answers -1.
int inChildWithSizeSignalAtDefault(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    _exit(body());
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child's answer: 0 for success, 1 for FileTooBig with the file as it was,
// 2 for anything else.
int answer(const Result<void, FixFailure>& fixed, bool wrote) {
  if (fixed.ok()) return 0;
  const bool untouched = fixed.error().damage == WriteDamage::None && !wrote;
  return fixed.error().error == FixError::FileTooBig && untouched ? 1 : 2;
}

TEST_F(FixTest, NewContentPastTheSizeLimitIsRefusedBeforeAnyWrite) {
  struct LimitCase {
    std::size_t size;
    rlim_t limit;  // bytes a file may reach
    int want;      // the child's answer
  };
  const rlim_t header = kHashMit.size();
  const LimitCase kLimitCases[] = {
      {5000, 5000 + header, 0},      // fits exactly
      {5000, 5000 + header - 1, 1},  // one byte too many
      {5, 20, 1},                    // not even the header fits
      {6001, 6000, 1},               // already past the limit
  };
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(::testing::Message() << "size=" << c.size << " limit=" << c.limit);
    const std::string before = patterned(c.size);
    writeFile(path("limited"), before);
    const int got = inChildWithSizeSignalAtDefault([&] {
      rlimit limit{c.limit, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
      PlantedCalls planted;
      Planting planting(planted);
      TestAllocator allocator;
      Result<void, FixFailure> fixed =
          fix(allocator, open(path("limited").c_str(), O_RDWR), "py", "MIT", kLoggedCalls);
      const bool wrote = std::count(planted.log.begin(), planted.log.end(), "writev") != 0;
      return allocator.liveBlocks() == 0 ? answer(fixed, wrote) : 4;
    });
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(readFile(path("limited")) == (c.want == 0 ? kHashMit + before : before));
  }
}

TEST_F(FixTest, SizeSignalFromAWriteNeitherEndsTheProcessNorStaysPending) {
  // A write that reaches a limit lowered after the fix looked at it: the
  // kernel takes part, raises SIGXFSZ, and the next write fails with EFBIG.
  const std::string before = patterned(5000);
  writeFile(path("file"), before);
  const int got = inChildWithSizeSignalAtDefault([&] {
    PlantedCalls planted;
    int writes = 0;
    planted.writev = [&](int fd, const iovec* pieces, int count) -> ssize_t {
      if (++writes == 1) return writeAtMost(fd, pieces, count, 100);
      if (writes == 2) {
        raise(SIGXFSZ);
        errno = EFBIG;
        return -1;
      }
      return ::writev(fd, pieces, count);  // the restore
    };
    Planting planting(planted);
    TestAllocator allocator;
    const int fixed = answer(
        fix(allocator, open(path("file").c_str(), O_RDWR), "py", "MIT", kLoggedCalls), false);
    sigset_t blocked;
    sigset_t pending;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    sigpending(&pending);
    if (sigismember(&blocked, SIGXFSZ) == 1 || sigismember(&pending, SIGXFSZ) == 1) return 5;
    return fixed;
  });
  EXPECT_EQ(got, 1) << "FileTooBig, the old bytes back, the signal taken back";
  EXPECT_TRUE(readFile(path("file")) == before);
}

// --- Each system call's errors, by name. ---

struct ErrnoCase {
  std::string call;
  int error_number;
  std::string name;
};

const ErrnoCase kErrnoCases[] = {
    {"flock", EWOULDBLOCK, "FileBusy"},
    {"flock", ENOLCK, "SystemResources"},
    {"flock", EINVAL, "Unexpected"},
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
    if (c.call == "flock") planted.flock = failWith<int>(c.error_number);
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

TEST_F(FixTest, CallsInterruptedBySignalsAreRepeated) {
  // The first call of each kind fails with EINTR, as when a signal arrives
  // during it; the fix goes on as if it had not.
  for (const std::string call : {"flock", "read", "writev", "ftruncate"}) {
    SCOPED_TRACE("call=" + call);
    const std::string before = patterned(5000);
    const int fd = openWith(before);
    PlantedCalls planted;
    if (call == "flock") planted.flock = failOnceWith(EINTR, kSystemCalls.flock);
    if (call == "read") planted.read = failOnceWith(EINTR, kSystemCalls.read);
    if (call == "writev") planted.writev = failOnceWith(EINTR, kSystemCalls.writev);
    if (call == "ftruncate") planted.ftruncate = failOnceWith(EINTR, kSystemCalls.ftruncate);
    Planting planting(planted);
    TestAllocator allocator;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(outcome(fix(allocator, fd, "py", "MIT", kLoggedCalls)), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(std::count(planted.log.begin(), planted.log.end(), call), 2) << "not repeated";
    EXPECT_TRUE(readFile(path("file")) == kHashMit + before);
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
