#include "number_text.h"

namespace trelvane {

NumberText NumberText::decimal(Int128 value) noexcept {
  NumberText text;
  // Negated as unsigned, so that the most negative value has a magnitude too.
  UInt128 magnitude = static_cast<UInt128>(value);
  text.prependDigits(value < 0 ? 0 - magnitude : magnitude, 10);
  if (value < 0) text.prepend('-');
  return text;
}

NumberText NumberText::hex(std::uint64_t value) noexcept {
  NumberText text;
  text.prependDigits(value, 16);
  return text;
}

void NumberText::prependDigits(UInt128 magnitude, unsigned base) noexcept {
  constexpr std::string_view kDigits = "0123456789abcdef";
  // A 128-bit division is a call into the compiler's support library; the
  // digits of a value that fits 64 bits, which is nearly every one, come from
  // the processor's own division.
  while (magnitude > UINT64_MAX) {
    prepend(kDigits[static_cast<std::size_t>(magnitude % base)]);
    magnitude /= base;
  }
  auto narrow = static_cast<std::uint64_t>(magnitude);
  do {
    prepend(kDigits[narrow % base]);
    narrow /= base;
  } while (narrow != 0);
}

}  // namespace trelvane
