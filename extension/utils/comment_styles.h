// How a one-line comment is written in each kind of file, looked up by the
// file's extension. All of it is constant data, complete at compile time.
#pragma once

#include <array>    // std::array
#include <cstddef>  // std::size_t
#include <cstdint>  // std::uint32_t
#include <span>     // std::span

#include "../byte_string.h"
#include "../result.h"

namespace trelvane {

enum class StyleError { UnrecognizedFileExtension };

// The comment syntax of the 25 file kinds that can be given a header line.
class CommentStyles {
 public:
  // The text that opens a one-line comment in files with extension `lang`
  // (no leading dot, case-sensitive); a view of constant text.
  [[nodiscard]] static constexpr Result<ByteString, StyleError> getPrefix(
      ByteString lang) noexcept {
    Result<Style, StyleError> style = styles.get(lang);
    if (!style.ok()) return style.error();
    return style.value().prefix;
  }

  // The text that closes that comment, empty for a line comment; fails for
  // exactly the keys getPrefix fails for.
  [[nodiscard]] static constexpr Result<ByteString, StyleError> getPostfix(
      ByteString lang) noexcept {
    Result<Style, StyleError> style = styles.get(lang);
    if (!style.ok()) return style.error();
    return style.value().postfix;
  }

  // The extensions, in storage order.
  [[nodiscard]] static constexpr std::span<const ByteString> keys() noexcept {
    return styles.kvs.keys;
  }

 private:
  struct Style {
    ByteString prefix;
    ByteString postfix;
  };

  static constexpr std::size_t kKinds = 25;
  static constexpr std::size_t kLongestKey = 6;

  // The table, its keys sorted by length, shortest first, so that a lookup
  // compares only the keys of its own length.
  struct StyleMap {
    struct KeyValues {
      std::array<ByteString, kKinds> keys;
      std::array<Style, kKinds> values;  // parallel to keys
      std::uint32_t len;
    };

    KeyValues kvs;
    // For each key length L: the position of the first key at least L long.
    std::array<std::uint32_t, kLongestKey + 1> len_indexes;
    std::uint32_t len_indexes_len;
    std::uint32_t min_len;
    std::uint32_t max_len;

    // The position of the entry whose key equals `key` byte for byte.
    [[nodiscard]] constexpr Result<std::uint32_t, StyleError> getIndex(
        ByteString key) const noexcept {
      // Two comparisons turn away every key no entry can equal.
      if (key.size() < min_len || key.size() > max_len) {
        return StyleError::UnrecognizedFileExtension;
      }
      for (std::uint32_t p = len_indexes[key.size()]; p < kvs.len; ++p) {
        // Past the keys of this length: none of them was equal.
        if (kvs.keys[p].size() != key.size()) break;
        if (kvs.keys[p] == key) return p;
      }
      return StyleError::UnrecognizedFileExtension;
    }

    [[nodiscard]] constexpr Result<Style, StyleError> get(ByteString key) const noexcept {
      Result<std::uint32_t, StyleError> index = getIndex(key);
      if (!index.ok()) return index.error();
      return kvs.values[index.value()];
    }
  };

  static constexpr Style kSlashes{"// ", ""};
  static constexpr Style kHash{"# ", ""};
  static constexpr Style kMarkup{"<!-- ", " -->"};
  static constexpr Style kBlock{"/* ", " */"};

  // Storage order: by key length, then as listed.
  static constexpr StyleMap styles{
      {
          {"h",   "c",   "kt",   "sh",   "py",   "cc",    "rs",    "js",  "ts",
           "go",  "kts", "jsx",  "tsx",  "cxx",  "vue",   "zig",   "hpp", "cpp",
           "css", "xml", "java", "bash", "html", "swift", "svelte"},
          {kSlashes, kSlashes, kSlashes, kHash,    kHash,    kSlashes, kSlashes, kSlashes, kSlashes,
           kSlashes, kSlashes, kSlashes, kSlashes, kSlashes, kMarkup,  kSlashes, kSlashes, kSlashes,
           kBlock,   kMarkup,  kSlashes, kHash,    kMarkup,  kSlashes, kMarkup},
          kKinds,
      },
      {0, 0, 2, 10, 20, 23, 24},
      kLongestKey + 1,
      1,
      kLongestKey,
  };

  // The layout a lookup relies on, checked against the keys themselves.
  static_assert(
      [] {
        const auto& keys = styles.kvs.keys;
        for (std::size_t i = 1; i < keys.size(); ++i) {
          if (keys[i].size() < keys[i - 1].size()) return false;
        }
        for (std::uint32_t length = 0; length <= styles.max_len; ++length) {
          std::uint32_t first = 0;
          while (first < keys.size() && keys[first].size() < length) ++first;
          if (styles.len_indexes[length] != first) return false;
        }
        return keys.front().size() == styles.min_len && keys.back().size() == styles.max_len;
      }(),
      "keys sorted by length, and len_indexes built from them");
};

}  // namespace trelvane
