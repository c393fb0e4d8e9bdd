// How a one-line comment is written in each kind of file, looked up by the
// file's extension. All of it is constant data, complete at compile time.
#pragma once

#include <array>        // std::array
#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint32_t
#include <optional>     // std::optional
#include <span>         // std::span

#include "../byte_string.h"
#include "../result.h"

namespace trelvane {

enum class StyleError { UnrecognizedFileExtension };

// A map from byte strings to V with its keys sorted by length, shortest
// first, so that a lookup compares only the keys of its own length.
template <class V, std::uint32_t Len, std::uint32_t IndexesLen>
struct StaticStringMap {
  struct KeyValues {
    std::array<ByteString, Len> keys;
    std::array<V, Len> values;  // parallel to keys
    std::uint32_t len;
  };

  KeyValues kvs;
  // For each key length L: the position of the first key at least L long.
  std::array<std::uint32_t, IndexesLen> len_indexes;
  std::uint32_t len_indexes_len;
  std::uint32_t min_len;
  std::uint32_t max_len;

  // The position of the entry whose key equals `key` byte for byte, or nothing.
  [[nodiscard]] constexpr std::optional<std::uint32_t> getIndex(
      ByteString key) const noexcept {
    // Two comparisons turn away every key no entry can equal.
    if (key.size() < min_len || key.size() > max_len) return std::nullopt;
    for (std::uint32_t p = len_indexes[key.size()]; p < kvs.len; ++p) {
      // Past the keys of this length: none of them was equal.
      if (kvs.keys[p].size() != key.size()) return std::nullopt;
      if (kvs.keys[p] == key) return p;
    }
    return std::nullopt;
  }

  // The value stored for `key`, or nothing.
  [[nodiscard]] constexpr std::optional<V> get(ByteString key) const noexcept {
    std::optional<std::uint32_t> index = getIndex(key);
    if (!index) return std::nullopt;
    return kvs.values[*index];
  }
};

namespace static_string_map {

template <class V>
struct Entry {
  ByteString key;
  V value;
};

// The length of the longest key.
template <class V, std::size_t N>
constexpr std::uint32_t maxKeyLen(const std::array<Entry<V>, N>& entries) {
  std::size_t longest = 0;
  for (const Entry<V>& entry : entries) {
    if (entry.key.size() > longest) longest = entry.key.size();
  }
  return static_cast<std::uint32_t>(longest);
}

// True when no key is shorter than the one before it.
template <class V, std::size_t N>
constexpr bool sortedByLength(const std::array<Entry<V>, N>& entries) {
  for (std::size_t i = 1; i < N; ++i) {
    if (entries[i].key.size() < entries[i - 1].key.size()) return false;
  }
  return true;
}

// The map over `entries`, which must already stand in storage order (sorted
// by key length); IndexesLen is the longest key length plus one.
template <std::uint32_t IndexesLen, class V, std::size_t N>
constexpr StaticStringMap<V, static_cast<std::uint32_t>(N), IndexesLen> make(
    const std::array<Entry<V>, N>& entries) {
  StaticStringMap<V, static_cast<std::uint32_t>(N), IndexesLen> map{};
  for (std::size_t i = 0; i < N; ++i) {
    map.kvs.keys[i] = entries[i].key;
    map.kvs.values[i] = entries[i].value;
  }
  map.kvs.len = static_cast<std::uint32_t>(N);
  map.len_indexes_len = IndexesLen;
  map.min_len = N == 0 ? 0 : static_cast<std::uint32_t>(entries[0].key.size());
  map.max_len = IndexesLen - 1;
  std::uint32_t position = 0;
  for (std::uint32_t length = 0; length < IndexesLen; ++length) {
    while (position < N && entries[position].key.size() < length) ++position;
    map.len_indexes[length] = position;
  }
  return map;
}

}  // namespace static_string_map

// The comment syntax of the 25 file kinds that can be given a header line.
class CommentStyles {
 public:
  // The text that opens a one-line comment in files with extension `lang`
  // (no leading dot, case-sensitive); a view of constant text.
  [[nodiscard]] static Result<ByteString, StyleError> getPrefix(
      ByteString lang) noexcept {
    std::optional<Style> style = styles.get(lang);
    if (!style) return StyleError::UnrecognizedFileExtension;
    return style->prefix;
  }

  // The text that closes that comment, empty for a line comment; fails for
  // exactly the keys getPrefix fails for.
  [[nodiscard]] static Result<ByteString, StyleError> getPostfix(
      ByteString lang) noexcept {
    std::optional<Style> style = styles.get(lang);
    if (!style) return StyleError::UnrecognizedFileExtension;
    return style->postfix;
  }

  // The extensions in storage order, for checking the table's layout.
  [[nodiscard]] static constexpr std::span<const ByteString> keys() noexcept {
    return styles.kvs.keys;
  }

 private:
  struct Style {
    ByteString prefix;
    ByteString postfix;
  };

  static constexpr Style kSlashes{"// ", ""};
  static constexpr Style kHash{"# ", ""};
  static constexpr Style kMarkup{"<!-- ", " -->"};
  static constexpr Style kBlock{"/* ", " */"};

  // Storage order: by key length, shortest first.
  static constexpr std::array<static_string_map::Entry<Style>, 25> kEntries{{
      {"h", kSlashes},     {"c", kSlashes},     {"kt", kSlashes},
      {"sh", kHash},       {"py", kHash},       {"cc", kSlashes},
      {"rs", kSlashes},    {"js", kSlashes},    {"ts", kSlashes},
      {"go", kSlashes},    {"kts", kSlashes},   {"jsx", kSlashes},
      {"tsx", kSlashes},   {"cxx", kSlashes},   {"vue", kMarkup},
      {"zig", kSlashes},   {"hpp", kSlashes},   {"cpp", kSlashes},
      {"css", kBlock},     {"xml", kMarkup},    {"java", kSlashes},
      {"bash", kHash},     {"html", kMarkup},   {"swift", kSlashes},
      {"svelte", kMarkup},
  }};
  static_assert(static_string_map::sortedByLength(kEntries),
                "a lookup stops at the first key of another length");

  static constexpr auto styles = static_string_map::make<
      static_string_map::maxKeyLen(kEntries) + 1>(kEntries);

  static_assert(styles.kvs.len == 25);
  static_assert(styles.len_indexes ==
                std::array<std::uint32_t, 7>{0, 0, 2, 10, 20, 23, 24});
  static_assert(styles.len_indexes_len == 7);
  static_assert(styles.min_len == 1);
  static_assert(styles.max_len == 6);
};

}  // namespace trelvane
