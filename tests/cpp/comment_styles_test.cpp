#include "utils/comment_styles.h"

#include <gtest/gtest.h>

#include <algorithm>    // std::ranges::find_if
#include <string>       // std::string
#include <string_view>  // std::string_view

namespace trelvane {
namespace {

// Every kind of file that can be given a header line, with the line it gets
// for the target "MIT". The code's table must give exactly these.
struct HeaderLine {
  std::string_view extension;
  std::string_view line;
};

const HeaderLine kHeaderLines[] = {
    {"c", "// SPDX-License-Identifier: MIT\n"},
    {"h", "// SPDX-License-Identifier: MIT\n"},
    {"cc", "// SPDX-License-Identifier: MIT\n"},
    {"cpp", "// SPDX-License-Identifier: MIT\n"},
    {"cxx", "// SPDX-License-Identifier: MIT\n"},
    {"hpp", "// SPDX-License-Identifier: MIT\n"},
    {"rs", "// SPDX-License-Identifier: MIT\n"},
    {"go", "// SPDX-License-Identifier: MIT\n"},
    {"js", "// SPDX-License-Identifier: MIT\n"},
    {"jsx", "// SPDX-License-Identifier: MIT\n"},
    {"ts", "// SPDX-License-Identifier: MIT\n"},
    {"tsx", "// SPDX-License-Identifier: MIT\n"},
    {"java", "// SPDX-License-Identifier: MIT\n"},
    {"kt", "// SPDX-License-Identifier: MIT\n"},
    {"kts", "// SPDX-License-Identifier: MIT\n"},
    {"swift", "// SPDX-License-Identifier: MIT\n"},
    {"zig", "// SPDX-License-Identifier: MIT\n"},
    {"py", "# SPDX-License-Identifier: MIT\n"},
    {"sh", "# SPDX-License-Identifier: MIT\n"},
    {"bash", "# SPDX-License-Identifier: MIT\n"},
    {"css", "/* SPDX-License-Identifier: MIT */\n"},
    {"html", "<!-- SPDX-License-Identifier: MIT -->\n"},
    {"xml", "<!-- SPDX-License-Identifier: MIT -->\n"},
    {"vue", "<!-- SPDX-License-Identifier: MIT -->\n"},
    {"svelte", "<!-- SPDX-License-Identifier: MIT -->\n"},
};

TEST(CommentStylesTest, EachKindGetsItsHeaderLine) {
  for (const HeaderLine& row : kHeaderLines) {
    Result<ByteString, StyleError> prefix = CommentStyles::getPrefix(row.extension);
    Result<ByteString, StyleError> postfix = CommentStyles::getPostfix(row.extension);
    ASSERT_TRUE(prefix.ok() && postfix.ok()) << "extension=\"" << row.extension << "\"";
    const std::string line = std::string(prefix.value()) + "SPDX-License-Identifier: MIT" +
                             std::string(postfix.value()) + "\n";
    EXPECT_EQ(line, row.line) << "extension=\"" << row.extension << "\"";
  }
  // And no kind beyond these: every key of the code's table has its row.
  for (ByteString key : CommentStyles::keys()) {
    auto row = std::ranges::find_if(kHeaderLines,
                                    [key](const HeaderLine& r) { return r.extension == key; });
    EXPECT_NE(row, std::end(kHeaderLines)) << "extension=\"" << key << "\" has no row";
  }
}

// Keys that must find nothing, in either lookup.
const std::string_view kUnknown[] = {
    // Case-sensitive.
    "PY",
    "Py",
    "H",
    "HTML",
    // Nothing stripped or trimmed.
    ".py",
    "py ",
    " py",
    // Lengths outside 1 to 6, and a 7-byte key that starts like a 6-byte one.
    "",
    "svelte1",
    "javascript",
    // Right length, no such key: the scan must stop at the next length.
    "txt",
    "md",
    "z",
    "zzzzz",
    "zzzzzz",
    // A NUL byte is an ordinary byte.
    std::string_view("py\0", 3),
};

TEST(CommentStylesTest, OtherKeysAreUnrecognized) {
  for (std::string_view key : kUnknown) {
    Result<ByteString, StyleError> prefix = CommentStyles::getPrefix(key);
    Result<ByteString, StyleError> postfix = CommentStyles::getPostfix(key);
    ASSERT_FALSE(prefix.ok()) << "lang=\"" << key << "\"";
    ASSERT_FALSE(postfix.ok()) << "lang=\"" << key << "\"";
    EXPECT_EQ(prefix.error(), StyleError::UnrecognizedFileExtension);
    EXPECT_EQ(postfix.error(), StyleError::UnrecognizedFileExtension);
  }
}

}  // namespace
}  // namespace trelvane
