// Fuzzes the comment-style lookup with the whole input as the extension. The
// two lookups must agree on whether the extension is known, know exactly the
// table's own keys, and answer with views of constant text, never of the
// input.
#include <algorithm>   // std::ranges::find
#include <cstddef>     // std::size_t
#include <cstdint>     // std::uint8_t
#include <functional>  // std::less

#include "fuzz_support.h"
#include "utils/comment_styles.h"

namespace trelvane::fuzz {
namespace {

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
  const auto keys = CommentStyles::keys();
  const bool is_key = std::ranges::find(keys, extension) != keys.end();

  const bool agree =
      prefix.ok() == postfix.ok() && prefix.ok() == is_key &&
      (!is_key || (!prefix.value().empty() && !pointsInto(prefix.value(), extension) &&
                   !pointsInto(postfix.value(), extension)));
  if (!agree) {
    printEscaped("extension", extension);
    if (prefix.ok()) printEscaped("getPrefix", prefix.value());
    if (postfix.ok()) printEscaped("getPostfix", postfix.value());
    fail("getPrefix and getPostfix answer for exactly the table's keys, with constant text");
  }
  return 0;
}
