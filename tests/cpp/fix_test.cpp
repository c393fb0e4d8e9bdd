#include "utils/fix.h"

#include <fcntl.h>         // open()
#include <signal.h>        // signal(), SIGXFSZ
#include <sys/resource.h>  // setrlimit(), RLIMIT_FSIZE
#include <sys/wait.h>      // waitpid()
#include <unistd.h>        // close(), fork(), _exit(), pipe(), read(), truncate()

#include <gtest/gtest.h>

#include <array>        // std::array
#include <cstdlib>      // mkdtemp()
#include <filesystem>   // std::filesystem::remove_all
#include <fstream>      // std::ifstream, std::ofstream
#include <functional>   // std::function
#include <iterator>     // std::istreambuf_iterator
#include <optional>     // std::optional
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <utility>      // std::exchange
#include <vector>       // std::vector

#include "test_allocator.h"

namespace trelvane {
namespace {

using trelvane::testing::TestAllocator;

// The error's name, "" for success: what the tables below compare.
std::string outcome(std::optional<FixError> error) {
  return error ? std::string(name(*error)) : std::string();
}

std::string header(std::string_view prefix, std::string_view target,
                   std::string_view postfix) {
  std::string line(prefix);
  line += "SPDX-License-Identifier: ";
  line += target;
  line += postfix;
  line += '\n';
  return line;
}

// Bytes that differ from their neighbours, so a shifted or reordered copy shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + i % 89);
  return bytes;
}

// Hands every request to a TestAllocator, keeps the sizes asked for, and
// runs `on_first_request` inside the first request: after the file's size
// was taken and before the file is read.
class RecordingAllocator final : public Allocator {
 public:
  explicit RecordingAllocator(int refuse_request = 0) : inner(refuse_request) {}

  void* allocate(std::size_t size, std::size_t alignment) noexcept override {
    sizes.push_back(size);
    if (on_first_request) std::exchange(on_first_request, nullptr)();
    return inner.allocate(size, alignment);
  }
  void release(void* block, std::size_t size, std::size_t alignment) noexcept override {
    inner.release(block, size, alignment);
  }

  TestAllocator inner;
  std::vector<std::size_t> sizes;
  std::function<void()> on_first_request;
};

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

  // As the check run calls it: right after its own read of the file's start.
  static std::optional<FixError> fix(Allocator& allocator, int fd, std::string_view extension,
                                     std::string_view target = "MIT") {
    std::array<char, 256> start{};
    [[maybe_unused]] ssize_t ignored = read(fd, start.data(), start.size());
    Arguments args;
    args.target_license = target;
    return addLicenseHeader(allocator, args, fd, extension);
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
  const std::string mit_hash = header("# ", "MIT", "");
  const std::string bom_xml = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<a/>";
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
      {"sh", "MIT", "#!/bin/sh\necho hi\n", "", mit_hash + "#!/bin/sh\necho hi\n"},
      {"py", "MIT", "a = 1\r\nb = 2\r\n", "", mit_hash + "a = 1\r\nb = 2\r\n"},
      {"xml", "MIT", bom_xml, "", header("<!-- ", "MIT", " -->") + bom_xml},
      {"py", "MIT", "# SPDX-License-Identifier: Apache-2.0\nx\n", "",
       mit_hash + "# SPDX-License-Identifier: Apache-2.0\nx\n"},
      {"c", "MIT", std::string("a\0b", 3), "", header("// ", "MIT", "") + std::string("a\0b", 3)},
      {"py", "MIT", "", "", mit_hash},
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
    const std::string file = path("case");
    writeFile(file, c.before);
    RecordingAllocator allocator;
    EXPECT_EQ(outcome(fix(allocator, openFile(file, O_RDWR), c.extension, c.target)), c.error);
    EXPECT_EQ(readFile(file), c.after);
    EXPECT_TRUE(allocator.sizes.empty()) << "a small file needs no block";
  }
}

// --- The content buffer: the frame up to 4096 bytes, else one exact block. ---

struct SizeCase {
  std::size_t size;
  std::string extension;
  int refuse_request;
  std::string error;
  std::vector<std::size_t> requests;  // sizes asked of the allocator, in order
};

const SizeCase kSizeCases[] = {
    {4096, "py", 0, "", {}},
    {4097, "py", 0, "", {4097}},
    {1 << 20, "py", 0, "", {1 << 20}},
    // The block is freed on failure roads too.
    {4097, "txt", 0, "UnrecognizedFileExtension", {4097}},
    {4097, "py", 1, "OutOfMemory", {4097}},
};

TEST_F(FixTest, LargeFileTakesOneBlockOfItsSize) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(::testing::Message() << "size=" << c.size << " extension=\"" << c.extension
                                      << "\" refuse_request=" << c.refuse_request
                                      << " error=\"" << c.error << "\"");
    const std::string file = path("sized");
    const std::string before = patterned(c.size);
    writeFile(file, before);
    RecordingAllocator allocator(c.refuse_request);
    EXPECT_EQ(outcome(fix(allocator, openFile(file, O_RDWR), c.extension)), c.error);
    const std::string after = readFile(file);
    EXPECT_TRUE(after == (c.error.empty() ? header("# ", "MIT", "") + before : before))
        << "the file holds " << after.size() << " bytes";
    EXPECT_EQ(allocator.sizes, c.requests);
    EXPECT_EQ(allocator.inner.liveBlocks(), 0U);
    EXPECT_EQ(allocator.inner.badReleases(), 0);
  }
}

// --- A file that changes between taking its size and reading it. ---

struct ChangeCase {
  std::size_t size;
  std::size_t appended;                  // bytes added at the end
  std::optional<std::size_t> cut_to;     // or: the file cut to this length
  int refuse_request;
  std::string error;
};

const ChangeCase kChangeCases[] = {
    {5000, 3000, std::nullopt, 0, ""},
    {4097, 1, std::nullopt, 0, ""},
    {5000, 200000, std::nullopt, 0, ""},  // grows the buffer several times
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
    RecordingAllocator allocator(c.refuse_request);
    allocator.on_first_request = [&] {
      if (c.cut_to) {
        ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(*c.cut_to)), 0);
      } else {
        appendToFile(file, std::string_view(content).substr(c.size));
      }
    };
    EXPECT_EQ(outcome(fix(allocator, openFile(file, O_RDWR), "py")), c.error);
    const std::string after = readFile(file);
    EXPECT_TRUE(after == (c.error.empty() ? header("# ", "MIT", "") + content : content))
        << "the file holds " << after.size() << " bytes";
    ASSERT_FALSE(allocator.sizes.empty());
    EXPECT_EQ(allocator.sizes.front(), c.size) << "the first block has the size taken";
    EXPECT_EQ(allocator.inner.liveBlocks(), 0U);
    EXPECT_EQ(allocator.inner.badReleases(), 0);
  }
}

// --- Failures named from real descriptors. ---

struct DescriptorCase {
  std::string what;
  std::function<int(FixTest&)> open;
  std::string extension;
  std::string error;
  std::string standard_error;
};

std::vector<DescriptorCase> descriptorCases() {
  return {
      {"pipe",
       [](FixTest& t) {
         std::array<int, 2> ends{};
         if (pipe(ends.data()) != 0) return -1;
         t.keep(ends[1]);
         // Something for the check run's own read to take.
         if (write(ends[1], "x\n", 2) != 2) return -1;
         return t.keep(ends[0]);
       },
       "py", "Unseekable", ""},
      {"file opened read-only",
       [](FixTest& t) {
         FixTest::writeFile(t.path("read_only"), "x\n");
         return t.openFile(t.path("read_only"), O_RDONLY);
       },
       "py", "NotOpenForWriting", ""},
      // The read fails before the style is looked up.
      {"file opened write-only",
       [](FixTest& t) {
         FixTest::writeFile(t.path("write_only"), "x\n");
         return t.openFile(t.path("write_only"), O_WRONLY);
       },
       "txt", "NotOpenForReading", ""},
      // Not empty, so that its reported size is not 0 and a read is made.
      {"directory",
       [](FixTest& t) {
         FixTest::writeFile(t.path("entry"), "x\n");
         return t.openFile(t.dir_, O_RDONLY | O_DIRECTORY);
       },
       "txt", "IsDir", ""},
      // A character device reports size 0 and seeks to 0, so nothing is
      // read (reads would give zeros without end); the header's write fails.
      {"/dev/full", [](FixTest& t) { return t.openFile("/dev/full", O_RDWR); }, "py",
       "NoSpaceLeft", ""},
      // statx's table does not list EBADF.
      {"no descriptor", [](FixTest&) { return -1; }, "py", "Unexpected",
       "unexpected errno: 9\n"},
  };
}

TEST_F(FixTest, NamesFailuresOfTheDescriptor) {
  for (const DescriptorCase& c : descriptorCases()) {
    SCOPED_TRACE("what=\"" + c.what + "\" extension=\"" + c.extension + "\" error=\"" + c.error +
                 "\" standard_error=\"" + c.standard_error + "\"");
    const int fd = c.open(*this);
    ASSERT_TRUE(fd >= 0 || c.what == "no descriptor");
    // A second block would mean reading past the reported size; refusing it
    // makes a device read without end fail the row instead of eating memory.
    RecordingAllocator allocator(2);
    ::testing::internal::CaptureStderr();
    std::optional<FixError> error = fix(allocator, fd, c.extension);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.standard_error);
    EXPECT_EQ(outcome(error), c.error);
    EXPECT_EQ(allocator.inner.liveBlocks(), 0U);
  }
  EXPECT_EQ(readFile(path("read_only")), "x\n");
  EXPECT_EQ(readFile(path("write_only")), "x\n");
}

// --- A write that fails part-way puts the old content back. ---

struct LimitCase {
  std::size_t size;
  rlim_t limit;  // bytes a file may reach
};

const LimitCase kLimitCases[] = {
    {5000, 5010},  // the header fits, the content is cut short
    {5, 20},       // the header itself is cut short
};

// The child's exit code: 0 for success, else the error's number plus one,
// or one of these two.
constexpr int kLeaked = 255;
constexpr int kNoLimit = 254;

TEST_F(FixTest, FailedWriteLeavesFileAsItWas) {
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
      std::optional<FixError> error = fix(allocator, open(file.c_str(), O_RDWR), "py");
      _exit(allocator.liveBlocks() != 0 ? kLeaked : error ? 1 + static_cast<int>(*error) : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status=" << status;
    ASSERT_GT(WEXITSTATUS(status), 0) << "the fix succeeded under the limit";
    ASSERT_LT(WEXITSTATUS(status), kNoLimit) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(name(static_cast<FixError>(WEXITSTATUS(status) - 1)), "FileTooBig");
    EXPECT_TRUE(readFile(file) == before) << "the file changed";
  }
}

}  // namespace
}  // namespace trelvane
