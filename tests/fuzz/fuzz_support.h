// What the fuzz targets share: carving one input into separate byte strings
// and stopping loudly when a property fails.
#pragma once

#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint8_t
#include <cstdio>       // std::fprintf
#include <cstdlib>      // std::abort
#include <cstring>      // std::memcpy
#include <memory>       // std::unique_ptr
#include <string_view>  // std::string_view
#include <vector>       // std::vector

#include "byte_string.h"

namespace trelvane::fuzz {

// A copy of some input bytes in a heap block of exactly their size, so that
// AddressSanitizer catches a read one byte past the end, which a view into
// the fuzzer's own buffer would hide behind the next piece.
class OwnedBytes {
 public:
  explicit OwnedBytes(ByteString bytes)
      : data_(std::make_unique<char[]>(bytes.size())), size_(bytes.size()) {
    if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
  }

  ByteString view() const noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

inline ByteString asBytes(const std::uint8_t* data, std::size_t size) noexcept {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `input` between NUL bytes, each in its own block; n NUL bytes
// give n + 1 pieces.
inline std::vector<OwnedBytes> splitOnNul(ByteString input) {
  std::vector<OwnedBytes> pieces;
  for (;;) {
    const std::size_t cut = input.find('\0');
    pieces.emplace_back(input.substr(0, cut));
    if (cut == ByteString::npos) return pieces;
    input.remove_prefix(cut + 1);
  }
}

// Writes `text` with its bytes escaped, so that a failure names its input.
inline void printEscaped(const char* label, ByteString text) {
  std::fprintf(stderr, "  %s = \"", label);
  for (char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x20 && value < 0x7f && byte != '"' && byte != '\\') {
      std::fputc(byte, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", value);
    }
  }
  std::fprintf(stderr, "\"\n");
}

// Reports a broken property and stops the fuzzer, which keeps the input.
[[noreturn]] inline void fail(const char* property) {
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

}  // namespace trelvane::fuzz
