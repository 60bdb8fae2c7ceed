#pragma once
// The taking apart of measurement lines (ParseMeasurementLine) in a header, so that a loop over
// the millions of lines of a file has it inline: a call returning a whole MeasurementLine
// costs as much again as the parsing itself.
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && defined(__x86_64__)
#define CITAC_SIXTEEN_BYTES 1
#include <emmintrin.h>
#endif

#include "readings/measurement_line.h"

namespace readings::line_parts {

constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Eight bytes from `p`, the first in the lowest byte, whatever the machine's byte order.
inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Whether the eight bytes of `w` are all digits: each has 3 in its high half, before and
// after adding 6 (a byte with a carry out of it is no digit itself).
constexpr bool EightDigits(uint64_t w) {
  return ((w & 0xF0F0F0F0F0F0F0F0) | (((w + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}

// "H:MM:SS" or "HH:MM:SS" at the start of `s`, followed by a blank: its length, else 0. The
// eight bytes are checked and converted together; a one-digit hour gets a leading zero. A
// second 60 (a leap second) is given as second 59 with `leap` set.
inline size_t StampLength(std::string_view s, int& seconds, bool& leap) {
  if (s.size() < 8) return 0;
  const char* p = s.data();
  uint64_t w = Load8(p);
  size_t length;
  if (p[1] == ':') {
    if (!IsBlank(p[7])) return 0;
    w = w << 8 | '0';
    length = 7;
  } else {
    if (s.size() < 9 || !IsBlank(p[8])) return 0;
    length = 8;
  }
  constexpr uint64_t kColons = 0x0000FF0000FF0000;
  if ((w & kColons) != 0x00003A00003A0000) return 0;
  w = (w & ~kColons) | 0x0000300000300000;
  if (!EightDigits(w)) return 0;
  // Bytes 0, 3 and 6 become the hour, the minute and the second.
  w -= 0x3030303030303030;
  w = w * 10 + (w >> 8);
  int hour = static_cast<int>(w & 0xFF), minute = static_cast<int>(w >> 24 & 0xFF),
      second = static_cast<int>(w >> 48 & 0xFF);
  if (hour > 23 || minute > 59 || second > 60) return 0;
  leap = second == 60;
  seconds = (hour * 60 + minute) * 60 + second - leap;
  return length;
}

// Powers of ten that a long double holds exactly (5^27 < 2^64).
constexpr int kExactPowers = 27;
constexpr long double PowerOfTen(int n) {
  long double p = 1;
  while (n-- > 0) p *= 10;
  return p;
}
struct PowerTable {
  long double p[kExactPowers + 1];
  long double inverse[kExactPowers + 1];  // rounded once
};
constexpr PowerTable MakePowers() {
  PowerTable t{};
  for (int i = 0; i <= kExactPowers; ++i) {
    t.p[i] = PowerOfTen(i);
    t.inverse[i] = 1 / t.p[i];
  }
  return t;
}
inline constexpr PowerTable kPowers = MakePowers();

// How many of the eight bytes of `chunk` (the first in the lowest byte) are digits before
// the first that is not. A byte with a carry out of it is no digit itself, and its carry only
// reaches bytes after it.
inline int LeadingDigits(uint64_t chunk) {
  uint64_t bad = ((chunk & 0xF0F0F0F0F0F0F0F0) ^ 0x3030303030303030) |
                 (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) ^ 0x3030303030303030);
  return bad ? std::countr_zero(bad) / 8 : 8;
}

// The number that eight digit values (0 to 9, the first in the lowest byte) denote.
constexpr uint64_t EightDigitValues(uint64_t w) {
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FF;
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFF;
  return (w * 10000 + (w >> 32)) & 0xFFFFFFFF;
}

// The number that the first `n` (1 to 8) digits of `chunk` denote, in three multiplications:
// the digits are moved to the top, zeros below them, then combined in pairs, fours, eights.
inline uint64_t DigitsValue(uint64_t chunk, int n) {
  chunk -= 0x3030303030303030;  // a borrow only reaches the bytes after the digits
  return EightDigitValues(chunk << 8 * (8 - n));
}

inline constexpr uint64_t kTens[9] = {1,      10,      100,      1000,     10000,
                                      100000, 1000000, 10000000, 100000000};

// Reads digits from `p` on into `mantissa`, up to eight at a time where eight bytes are left;
// returns where they end. A reading is a few digits, a point and a few more.
inline const char* Digits(const char* p, const char* end, uint64_t& mantissa) {
  uint64_t m = mantissa;  // in a register: a char read could otherwise alias it
  while (end - p >= 8) {
    uint64_t chunk = Load8(p);
    int n = LeadingDigits(chunk);
    if (n > 0) m = m * kTens[n] + DigitsValue(chunk, n);
    p += n;
    if (n < 8) {
      mantissa = m;
      return p;
    }
  }
  for (; p < end && IsDigit(*p); ++p) m = m * 10 + static_cast<uint64_t>(*p - '0');
  mantissa = m;
  return p;
}

// What a MeasurementLine holds, without its member initializers: set field by field, a line
// costs a few stores where the whole struct cleared at once costs a slow string instruction.
struct Parts {
  MeasurementLine::Kind kind;
  bool stamped;
  bool leap;      // the stamp's second is 60
  bool badStamp;  // a stamp's form with a date that does not exist
  bool iso;       // the stamp carries a date and an offset from UTC
  int64_t epoch;  // an ISO stamp's seconds since 1970-01-01T00:00:00Z
  bool exponent;
  bool decimal;
  int stampSeconds;
  int stampLength;
  int decimals;
  int digits;
  std::string_view text;
  int64_t mantissa;
  long double converted;

  long double Value() const { return decimal ? DecimalValue(mantissa, decimals) : converted; }
};

#if defined(CITAC_SIXTEEN_BYTES)
// Sixteen bytes of 0 then sixteen of 0xFF: loaded from offset k, the last k bytes set.
alignas(32) inline constexpr unsigned char kLastBytes[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Sixteen bytes of 0xFF then sixteen of 0: loaded from offset k, the first 16 − k bytes set.
alignas(32) inline constexpr unsigned char kFirstBytes[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// Sixteen digit values 0..9 (a byte each, the first the most significant) as one number: the
// digits combined side by side, in pairs, fours and eights, each step a multiply-add of
// neighbouring 16-bit lanes, a third of the steps of two eight-digit sums in 64 bits.
[[gnu::always_inline]] inline int64_t SixteenDigits(__m128i values) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i pairs =
      _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(values, zero), _mm_set1_epi32(0x0001000A)),
                      _mm_madd_epi16(_mm_unpackhi_epi8(values, zero), _mm_set1_epi32(0x0001000A)));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  const uint64_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
  const uint64_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  return static_cast<int64_t>(high * 100000000 + low);
}
#endif

// A text of 1 to 16 bytes that is digits with at most one point among them, at least one
// digit: its mantissa, decimals and digits, taken from all sixteen bytes at once with no branch
// on where the point is. A reading's length changes at every decade (9999999.98, 10000000.01),
// and a branch on it is guessed wrong every other line. The bytes from `floor` to `end` may be
// read; false, with `out` unchanged, for any other text (the general path takes it).
[[gnu::always_inline]] inline bool ShortDecimal(const char* begin, const char* end,
                                                const char* floor, Parts& out) {
#if defined(CITAC_SIXTEEN_BYTES)
  const int n = static_cast<int>(end - begin);
  __m128i v;  // the sixteen bytes that end at `end`
  if (end - floor >= 16) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  } else {
    char buffer[16] = {};
    std::memcpy(buffer + 16 - n, begin, static_cast<size_t>(n));
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer));
  }
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastBytes + n));
  const __m128i digit =
      _mm_and_si128(text, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
  // Bit i of each mask stands for byte i; the text is the top n bits.
  const unsigned inText = 0xFFFFu << (16 - n) & 0xFFFFu;
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(digit));
  const unsigned point =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) & inText;
  if ((digits | point) != inText || (point & (point - 1)) != 0 || digits == 0) return false;
  const unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')))) & inText;
  // The digits' values, zero elsewhere, then those before the point moved up into its place:
  // sixteen digits, the last in the highest byte.
  __m128i values = _mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')), digit);
  const int at = point ? std::countr_zero(point) : -1;
  const __m128i upTo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBytes + 15 - at));
  values =
      _mm_or_si128(_mm_andnot_si128(upTo, values), _mm_and_si128(upTo, _mm_slli_si128(values, 1)));
  // The zeros that lead: the text's bytes before its first digit that is not zero, but for
  // a point among them.
  const unsigned significant = digits & ~zeros;
  const unsigned before = (significant & (0u - significant)) - 1;  // all when none
  const int leading =
      std::countr_zero((before + 1) | 0x10000u) - (16 - n) - ((point & before) != 0 ? 1 : 0);
  const int written = n - (point != 0 ? 1 : 0);
  out.mantissa = SixteenDigits(values);
  out.decimals = point ? 15 - at : 0;
  out.digits = written - leading;
  out.decimal = true;
  return true;
#else
  (void)begin, (void)end, (void)floor, (void)out;
  return false;
#endif
}

// The reading of a common line: the last `length` (0 to 16) bytes before `end` are blanks,
// then digits with the point `scale` (0 to 15; 0: none) digits before `end`, at least one digit
// and no blank after them. Its mantissa, its digits (ShortDecimal's) and where its text starts,
// from the sixteen bytes before `end` (all readable) with no branch on where the text starts.
// False for any other text, which ShortDecimal or the general path then take.
[[gnu::always_inline]] inline bool PlacedDecimal(const char* end, int length, int scale,
                                                 int64_t& mantissa, int& digits,
                                                 const char*& begin) {
#if defined(CITAC_SIXTEEN_BYTES)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const __m128i isDigit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const unsigned region = 0xFFFFu << (16 - length) & 0xFFFFu;
  const unsigned digit = static_cast<unsigned>(_mm_movemask_epi8(isDigit)) & region;
  const unsigned point =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) & region;
  const unsigned blank =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))))) &
      region;
  // The number is the bytes of digits and points from the end down to the first that is
  // neither; every byte of the region below it a blank, its one point where the scale puts it.
  const int notNumber = std::countl_zero(~(digit | point) & 0xFFFFu);  // 16 + the number's bytes
  const unsigned number = 0x10000u - (1u << (32 - notNumber));
  const unsigned wantPoint = scale > 0 ? 1u << (15 - scale) : 0u;
  if (number == 0 || (region & ~number & ~blank) != 0 || (number & ~digit) != wantPoint)
    return false;
  const unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')))) & number;
  const unsigned significant = number & digit & ~zeros;
  // The digits from the first that is not zero on, but for the point after it (no popcount:
  // x86-64's baseline has none, and the library's costs as much as the rest).
  const int first = std::countr_zero(significant | 0x10000u);
  digits = 16 - first - ((wantPoint >> first) != 0 ? 1 : 0);
  begin = end - (notNumber - 16);
  // The digits' values, zero elsewhere, those before the point moved up into its place.
  __m128i values = _mm_and_si128(_mm_sub_epi8(v, _mm_set1_epi8('0')), isDigit);
  values = _mm_and_si128(
      values, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastBytes + (notNumber - 16))));
  const __m128i upTo =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBytes + (scale > 0 ? scale : 16)));
  values =
      _mm_or_si128(_mm_andnot_si128(upTo, values), _mm_and_si128(upTo, _mm_slli_si128(values, 1)));
  mantissa = SixteenDigits(values);
  return true;
#else
  (void)end, (void)length, (void)scale, (void)mantissa, (void)digits, (void)begin;
  return false;
#endif
}

// A decimal number, whole text: [+-] digits [. digits] [e [+-] digits], at least one digit
// in the mantissa.
inline bool ParseNumber(std::string_view s, Parts& out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* const first = p;
  uint64_t mantissa = 0;
  p = Digits(p, end, mantissa);
  const int whole = static_cast<int>(p - first);
  int decimals = 0;
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    p = Digits(p, end, mantissa);
    decimals = static_cast<int>(p - fraction);
  }
  const int written = whole + decimals;
  if (written == 0) return false;
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExp = false;
    if (p < end && (*p == '+' || *p == '-')) negativeExp = *p++ == '-';
    if (p == end || !IsDigit(*p)) return false;
    for (; p < end && IsDigit(*p); ++p)
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    if (negativeExp) exponent = -exponent;
    out.exponent = true;
  }
  if (p != end) return false;
  // The digits that carry: all but the zeros that lead.
  int leading = 0;
  for (const char* q = first; q < end && (*q == '0' || *q == '.'); ++q) leading += *q == '0';
  out.digits = written - leading;
  out.decimals = decimals;
  if (!out.exponent && written <= kMaxDecimalDigits) {
    out.decimal = true;
    out.mantissa = negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa);
    return true;
  }
  // Up to 19 digits the mantissa is exact, and within the exact powers of ten one product
  // or quotient with a power rounds it once, as the library would; else the library converts.
  const int scale = exponent - decimals;
  if (written <= 19 && scale >= -kExactPowers && scale <= kExactPowers) {
    long double value = static_cast<long double>(mantissa);
    if (scale < 0)
      value /= kPowers.p[-scale];
    else
      value *= kPowers.p[scale];
    out.converted = negative ? -value : value;
    return true;
  }
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  auto [stop, ec] = std::from_chars(begin, end, out.converted);
  return ec != std::errc::result_out_of_range && stop == end;
}

inline int TwoDigits(const char* p) {
  return IsDigit(p[0]) && IsDigit(p[1]) ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
}

// "2026-12-25T09:59:50+01:00" (or "...Z", or an offset "+0100") at the start of `s`, followed
// by a blank: its length, else 0. A second 60 is given as second 59 with `leap` set, its
// epoch that of the next minute's start; a date that does not exist (February 30) sets `bad`.
inline size_t IsoStampLength(std::string_view s, int& seconds, int64_t& epoch, bool& leap,
                             bool& bad) {
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return 0;
  const char* p = s.data();
  const int century = TwoDigits(p), year2 = TwoDigits(p + 2), month = TwoDigits(p + 5),
            day = TwoDigits(p + 8), hour = TwoDigits(p + 11), minute = TwoDigits(p + 14),
            second = TwoDigits(p + 17);
  if (century < 0 || year2 < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return 0;
  size_t n = 19;
  int offset = 0;
  if (s[n] == 'Z' || s[n] == 'z') {
    ++n;
  } else if (s[n] == '+' || s[n] == '-') {
    const int sign = s[n] == '-' ? -1 : 1;
    if (s.size() < n + 5) return 0;
    const int oh = TwoDigits(p + n + 1);
    size_t at = n + 3;
    if (s[at] == ':') ++at;
    if (s.size() < at + 2) return 0;
    const int om = TwoDigits(p + at);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return 0;
    offset = sign * (oh * 3600 + om * 60);
    n = at + 2;
  }
  if (n >= s.size() || !IsBlank(s[n])) return 0;
  const std::chrono::year_month_day date{std::chrono::year(century * 100 + year2),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  bad = !date.ok();
  leap = second == 60;
  seconds = (hour * 60 + minute) * 60 + second - leap;
  const int64_t days = bad ? 0 : std::chrono::sys_days(date).time_since_epoch().count();
  epoch = bad ? 0 : days * 86400 + seconds + leap - offset;
  return n;
}

inline void TakeApart(std::string_view line, Parts& out) {
  out.stamped = out.iso = out.exponent = out.decimal = out.leap = out.badStamp = false;
  out.epoch = 0;
  out.stampSeconds = out.stampLength = out.decimals = out.digits = 0;
  out.mantissa = 0;
  out.converted = 0;
  const char* p = line.data();
  const char* end = p + line.size();
  if (size_t n = StampLength(line, out.stampSeconds, out.leap)) {
    out.stamped = true;
    out.stampLength = static_cast<int>(n);
    p += n;
  } else if (line.size() >= 20 && line[4] == '-' &&
             (n = IsoStampLength(line, out.stampSeconds, out.epoch, out.leap, out.badStamp))) {
    out.stampLength = static_cast<int>(n);
    if (out.badStamp) {
      out.stampSeconds = 0;
      out.leap = false;
    } else {
      out.stamped = out.iso = true;
    }
    p += n;
  }
  if (end - p >= 4 && std::memcmp(p, "    ", 4) == 0) p += 4;  // after a stamp
  while (p < end && IsBlank(*p)) ++p;
  while (end > p && IsBlank(end[-1])) --end;
  out.text = std::string_view(p, static_cast<size_t>(end - p));
  if (p == end)
    out.kind =
        out.stamped || out.badStamp ? MeasurementLine::Kind::kOther : MeasurementLine::Kind::kBlank;
  else if (out.badStamp)
    out.kind = MeasurementLine::Kind::kOther;  // no time to place it at: a gap in the grid
  else
    out.kind = (out.text.size() <= 16 && ShortDecimal(p, end, line.data(), out)) ||
                       ParseNumber(out.text, out)
                   ? MeasurementLine::Kind::kReading
                   : MeasurementLine::Kind::kOther;
}

}  // namespace readings::line_parts
