// The short vectorised decimal parser of measurement lines against the portable one on any
// text of 1 to 16 bytes: what the short one takes, the portable one takes alike (mantissa,
// decimals, digits); a text of digits with at most one point it must take. The text lies
// after a few bytes that may be read and must not count, so that both of its loads are used.
// The common line's parser (PlacedDecimal) on the same bytes, blanks before the text and the
// scale of its point given: what it takes, ShortDecimal takes alike from where the blanks end,
// and a plain decimal of that scale it takes.
//
// Input: one byte for how many bytes lie before the text (0 to 16), then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "readings/measurement_line_parts.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Digits with at most one point among them, at least one digit.
bool PlainDecimal(std::string_view s) {
  int points = 0, digits = 0;
  for (char c : s) {
    if (c == '.')
      ++points;
    else if (c >= '0' && c <= '9')
      ++digits;
    else
      return false;
  }
  return points <= 1 && digits > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t before = data[0] % 17;
  const size_t n = std::min<size_t>(size - 1, 16);
  // Digits before the text: a parser that counted them would be caught.
  std::vector<char> buffer(before, '9');
  buffer.insert(buffer.end(), data + 1, data + 1 + n);
  const char* begin = buffer.data() + before;
  const char* end = begin + n;
  const std::string_view text(begin, n);

  using readings::line_parts::Parts;
  Parts fast{}, portable{};
  const bool took = readings::line_parts::ShortDecimal(begin, end, buffer.data(), fast);
#if defined(CITAC_SIXTEEN_BYTES)
  Require(took == PlainDecimal(text));
#endif
  // The same text after blanks, in sixteen readable bytes, at each scale.
  for (size_t blanks = 0; blanks + n <= 16; blanks += 3) {
    char line[32];
    std::memset(line, '9', 16);
    char* const placedEnd = line + 16;
    char* const placedBegin = placedEnd - n;
    std::memcpy(placedBegin, begin, n);
    for (size_t b = 0; b < blanks; ++b) placedBegin[-1 - static_cast<long>(b)] = b % 2 ? '\t' : ' ';
    const int length = static_cast<int>(n + blanks);
    for (int scale = 0; scale <= 15; ++scale) {
      int64_t m = 0;
      int digits = 0;
      const char* from = nullptr;
      if (!readings::line_parts::PlacedDecimal(placedEnd, length, scale, m, digits, from)) {
#if defined(CITAC_SIXTEEN_BYTES)
        // A plain decimal of this scale right after the blanks must be taken.
        Require(!(took && fast.decimals == scale && (scale > 0 || text.find('.') == text.npos)));
#endif
        continue;
      }
      // Blanks up to where it starts (the text's own may be among them), ShortDecimal's
      // reading from there on.
      Require(from >= placedEnd - length && from < placedEnd);
      for (const char* q = placedEnd - length; q < from; ++q) Require(*q == ' ' || *q == '\t');
      Parts whole{};
      Require(readings::line_parts::ShortDecimal(from, placedEnd, line, whole));
      Require(m == whole.mantissa && digits == whole.digits && scale == whole.decimals);
      Require(!took || from == placedBegin);
    }
  }
  if (!took) return 0;
  Require(readings::line_parts::ParseNumber(text, portable));
  Require(portable.decimal && fast.decimal);
  Require(fast.mantissa == portable.mantissa);
  Require(fast.decimals == portable.decimals);
  Require(fast.digits == portable.digits);
  return 0;
}
