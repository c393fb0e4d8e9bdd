// The report writer over a fake writev: buffering, short and interrupted
// writes, and failures that are dropped without stopping the writer.
#include "report_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace trelvane {
namespace {

// What the fake descriptor received, and how it misbehaves.
struct FakeDescriptor {
  std::string received;
  std::vector<std::size_t> calls;  // bytes asked for in each call
  std::size_t max_per_call = SIZE_MAX;
  int interrupt_next = 0;  // calls that fail with EINTR before any succeeds
  int fail_next = 0;       // calls that fail with EBADF
};
FakeDescriptor fake;

ssize_t fakeWritev(int /*fd*/, const iovec* pieces, int count) {
  std::size_t asked = 0;
  for (int i = 0; i < count; ++i) asked += pieces[i].iov_len;
  fake.calls.push_back(asked);
  if (fake.interrupt_next > 0) {
    --fake.interrupt_next;
    errno = EINTR;
    return -1;
  }
  if (fake.fail_next > 0) {
    --fake.fail_next;
    errno = EBADF;
    return -1;
  }
  std::size_t budget = fake.max_per_call;
  for (int i = 0; i < count && budget > 0; ++i) {
    std::size_t take = std::min(budget, pieces[i].iov_len);
    fake.received.append(static_cast<const char*>(pieces[i].iov_base), take);
    budget -= take;
  }
  return static_cast<ssize_t>(std::min(asked, fake.max_per_call));
}

class ReportWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { fake = FakeDescriptor{}; }
};

TEST_F(ReportWriterTest, HoldsLinesUntilFlush) {
  {
    ReportWriter writer(1, fakeWritev);
    writer.print("a", std::string_view("b"), 7u, "\n");
    writer.print(true, " ", false, "\n");
    EXPECT_TRUE(fake.calls.empty());
  }
  EXPECT_EQ(fake.received, "ab7\ntrue false\n");
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(ReportWriterTest, WritesWhenTheBufferFillsAndKeepsOrder) {
  std::string expected;
  {
    ReportWriter writer(1, fakeWritev);
    for (int line = 0; line < 300; ++line) {
      std::string text = "line " + std::to_string(line) + "\n";
      writer.print(text);
      expected += text;
    }
    // A piece larger than the buffer goes out right after what is held.
    std::string large(ReportWriter::kBufferSize + 10, 'x');
    writer.print(large, "end\n");
    expected += large + "end\n";
  }
  EXPECT_EQ(fake.received, expected);
  for (std::size_t asked : fake.calls) EXPECT_LE(asked, 2 * ReportWriter::kBufferSize + 10);
}

TEST_F(ReportWriterTest, ContinuesShortWritesAndRepeatsInterruptedOnes) {
  fake.max_per_call = 3;
  fake.interrupt_next = 2;
  std::string large(5000, 'y');
  {
    ReportWriter writer(1, fakeWritev);
    writer.print("header\n", large, "tail\n");
  }
  EXPECT_EQ(fake.received, "header\n" + large + "tail\n");
}

TEST_F(ReportWriterTest, DropsWhatAFailedWriteHeldAndGoesOn) {
  {
    ReportWriter writer(1, fakeWritev);
    writer.print("lost\n");
    fake.fail_next = 1;
    writer.flush();
    writer.print("kept\n");
  }
  EXPECT_EQ(fake.received, "kept\n");
}

TEST_F(ReportWriterTest, WritesNumbersInDecimal) {
  __extension__ const Int128 kMin = static_cast<Int128>(static_cast<unsigned __int128>(1) << 127);
  {
    ReportWriter writer(1, fakeWritev);
    writer.print(0, " ", -1, " ", INT64_MIN, " ", UINT64_MAX, " ", kMin, " ",
                 static_cast<Int128>(-1'500'000) / 1'000'000);
  }
  EXPECT_EQ(fake.received,
            "0 -1 -9223372036854775808 18446744073709551615 "
            "-170141183460469231731687303715884105728 -1");
}

}  // namespace
}  // namespace trelvane
