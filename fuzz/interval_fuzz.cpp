// The interval conversion on any text against a plain reading of its rule: leading blanks, an
// optional sign, decimal digits or "$" and hexadecimal digits to the end; anything else, and any
// value outside 16 bits, is 0. Only 1 to 3000 is a valid interval.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "logging/interval.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

int Reference(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text)
    if (DigitOf(c) >= base) return 0;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // 32768 has five decimal digits, $8000 four hexadecimal ones: more is out of range.
  if (text.size() > (base == 10 ? 5u : 4u)) return 0;
  long value = 0;
  for (char c : text) value = value * base + DigitOf(c);
  if (negative) value = -value;
  return value < -32768 || value > 32767 ? 0 : static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int expected = Reference(text);
  const int16_t got = logging::ConvertInterval(text);
  Require(got == expected);
  Require(logging::IntervalValid(got) == (expected >= 1 && expected <= 3000));
  return 0;
}
