/*
 * Reads the typed text in one left-to-right scan: blanks, sign, base prefix, digits. Zero can
 * serve as the error result because IntervalValid refuses it anyway.
 */
#include "logging/interval.h"

#include <limits>

namespace logging {
namespace {

int DigitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (base == 16 && c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else if (base == 16 && c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  return d < base ? d : -1;
}

}  // namespace

int16_t ConvertInterval(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return 0;
  // Digits only make it larger: past this it is out of range for good.
  constexpr long limit = -long{std::numeric_limits<int16_t>::min()};
  long magnitude = 0;
  for (; i < text.size(); ++i) {
    int d = DigitValue(text[i], base);
    if (d < 0) return 0;
    magnitude = magnitude * base + d;
    // Tested after each digit, so magnitude never passes 32768 * 16 + 15 and cannot overflow,
    // however long the text.
    if (magnitude > limit) return 0;
  }
  long value = negative ? -magnitude : magnitude;
  // The loop lets 32768 through for the sake of "-32768"; without the minus it is refused here.
  if (value > std::numeric_limits<int16_t>::max()) return 0;
  return static_cast<int16_t>(value);
}

}  // namespace logging
