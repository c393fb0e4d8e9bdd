#include "utils/comment_styles.h"

#include <gtest/gtest.h>

#include <algorithm>    // std::ranges::equal
#include <array>        // std::array
#include <string_view>  // std::string_view
#include <vector>       // std::vector

namespace trelvane {
namespace {

using namespace std::string_view_literals;

// The whole table in storage order: by length, then as listed. A key out of
// place would make lookups of its length stop early.
constexpr std::array kStorageOrder{
    "h"sv,   "c"sv,   "kt"sv,  "sh"sv,   "py"sv,   "cc"sv,   "rs"sv,
    "js"sv,  "ts"sv,  "go"sv,  "kts"sv,  "jsx"sv,  "tsx"sv,  "cxx"sv,
    "vue"sv, "zig"sv, "hpp"sv, "cpp"sv,  "css"sv,  "xml"sv,  "java"sv,
    "bash"sv, "html"sv, "swift"sv, "svelte"sv,
};
static_assert(std::ranges::equal(CommentStyles::keys(), kStorageOrder));

struct Case {
  std::string_view lang;
  bool found;
  std::string_view prefix;
  std::string_view postfix;
};

const Case kCases[] = {
    // One row per style, and each key length.
    {"py", true, "# ", ""},
    {"sh", true, "# ", ""},
    {"bash", true, "# ", ""},
    {"c", true, "// ", ""},
    {"h", true, "// ", ""},
    {"cpp", true, "// ", ""},
    {"swift", true, "// ", ""},
    {"go", true, "// ", ""},
    {"css", true, "/* ", " */"},
    {"html", true, "<!-- ", " -->"},
    {"xml", true, "<!-- ", " -->"},
    {"vue", true, "<!-- ", " -->"},
    {"svelte", true, "<!-- ", " -->"},
    // Case-sensitive.
    {"PY", false, "", ""},
    {"Py", false, "", ""},
    {"H", false, "", ""},
    {"HTML", false, "", ""},
    // Nothing stripped or trimmed.
    {".py", false, "", ""},
    {"py ", false, "", ""},
    {" py", false, "", ""},
    // Lengths outside 1 to 6, and a 7-byte key that starts like a 6-byte one.
    {"", false, "", ""},
    {"svelte1", false, "", ""},
    {"javascript", false, "", ""},
    // Right length, no such key: the scan must stop at the next length.
    {"txt", false, "", ""},
    {"md", false, "", ""},
    {"z", false, "", ""},
    {"zzzzz", false, "", ""},
    {"zzzzzz", false, "", ""},
    // A NUL byte is an ordinary byte.
    {std::string_view("py\0", 3), false, "", ""},
};

TEST(CommentStylesTest, LookupsByExtension) {
  for (const Case& c : kCases) {
    Result<ByteString, StyleError> prefix = CommentStyles::getPrefix(c.lang);
    Result<ByteString, StyleError> postfix = CommentStyles::getPostfix(c.lang);
    SCOPED_TRACE(::testing::Message() << "lang=\"" << c.lang << "\" found=" << c.found
                                      << " prefix=\"" << c.prefix << "\" postfix=\""
                                      << c.postfix << "\"");
    ASSERT_EQ(prefix.ok(), c.found);
    ASSERT_EQ(postfix.ok(), c.found);
    if (c.found) {
      EXPECT_EQ(prefix.value(), c.prefix);
      EXPECT_EQ(postfix.value(), c.postfix);
    } else {
      EXPECT_EQ(prefix.error(), StyleError::UnrecognizedFileExtension);
      EXPECT_EQ(postfix.error(), StyleError::UnrecognizedFileExtension);
    }
  }
}

// Each key, wherever it stands among its length, finds its style: the keys
// grouped by style, together the whole table.
TEST(CommentStylesTest, EveryKeyHasItsStyle) {
  struct Group {
    std::string_view prefix;
    std::string_view postfix;
    std::vector<std::string_view> keys;
  };
  const Group kGroups[] = {
      {"// ", "", {"h", "c", "kt", "cc", "rs", "js", "ts", "go", "kts", "jsx", "tsx",
                   "cxx", "zig", "hpp", "cpp", "java", "swift"}},
      {"# ", "", {"sh", "py", "bash"}},
      {"<!-- ", " -->", {"vue", "xml", "html", "svelte"}},
      {"/* ", " */", {"css"}},
  };
  std::size_t keys = 0;
  for (const Group& group : kGroups) {
    for (std::string_view key : group.keys) {
      Result<ByteString, StyleError> prefix = CommentStyles::getPrefix(key);
      Result<ByteString, StyleError> postfix = CommentStyles::getPostfix(key);
      ASSERT_TRUE(prefix.ok() && postfix.ok()) << "lang=\"" << key << "\"";
      EXPECT_EQ(prefix.value(), group.prefix) << "lang=\"" << key << "\"";
      EXPECT_EQ(postfix.value(), group.postfix) << "lang=\"" << key << "\"";
      ++keys;
    }
  }
  EXPECT_EQ(keys, kStorageOrder.size());
}

}  // namespace
}  // namespace trelvane
