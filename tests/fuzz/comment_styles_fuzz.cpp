// Fuzzes the comment-style lookup with the whole input as the extension. The
// two lookups must agree on whether the extension is known, and a known one
// must give the prefix and postfix listed here for it, as views of constant
// text rather than of the input.
#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint8_t
#include <functional>   // std::less
#include <iterator>     // std::size
#include <string_view>  // std::string_view

#include "fuzz_support.h"
#include "utils/comment_styles.h"

namespace trelvane::fuzz {
namespace {

struct Known {
  ByteString extension;
  ByteString prefix;
  ByteString postfix;
};

constexpr Known kKnown[] = {
    {"c", "// ", ""},     {"h", "// ", ""},      {"cc", "// ", ""},     {"cpp", "// ", ""},
    {"cxx", "// ", ""},   {"hpp", "// ", ""},    {"go", "// ", ""},     {"rs", "// ", ""},
    {"js", "// ", ""},    {"jsx", "// ", ""},    {"ts", "// ", ""},     {"tsx", "// ", ""},
    {"java", "// ", ""},  {"kt", "// ", ""},     {"kts", "// ", ""},    {"swift", "// ", ""},
    {"zig", "// ", ""},   {"py", "# ", ""},      {"sh", "# ", ""},      {"bash", "# ", ""},
    {"css", "/* ", " */"}, {"html", "<!-- ", " -->"}, {"xml", "<!-- ", " -->"},
    {"vue", "<!-- ", " -->"}, {"svelte", "<!-- ", " -->"},
};
static_assert(std::size(kKnown) == 25);

const Known* lookUp(ByteString extension) {
  for (const Known& known : kKnown) {
    if (known.extension == extension) return &known;
  }
  return nullptr;
}

bool pointsInto(ByteString inner, ByteString outer) {
  const std::less<const char*> before;
  return !inner.empty() && !before(inner.data(), outer.data()) &&
         before(inner.data(), outer.data() + outer.size());
}

}  // namespace
}  // namespace trelvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelvane;
  using namespace trelvane::fuzz;
  const OwnedBytes owned(asBytes(data, size));
  const ByteString extension = owned.view();
  const Result<ByteString, StyleError> prefix = CommentStyles::getPrefix(extension);
  const Result<ByteString, StyleError> postfix = CommentStyles::getPostfix(extension);
  const Known* known = lookUp(extension);

  const bool agree =
      prefix.ok() == postfix.ok() && prefix.ok() == (known != nullptr) &&
      (known == nullptr ||
       (prefix.value() == known->prefix && postfix.value() == known->postfix &&
        !pointsInto(prefix.value(), extension) && !pointsInto(postfix.value(), extension)));
  if (!agree) {
    printEscaped("extension", extension);
    if (prefix.ok()) printEscaped("getPrefix", prefix.value());
    if (postfix.ok()) printEscaped("getPostfix", postfix.value());
    fail("getPrefix and getPostfix give the style of a known extension and fail together otherwise");
  }
  return 0;
}
