/*
 * Builds the JSON text of one reading. ReadingPayload passes every text field through JsonString,
 * which escapes it and replaces malformed UTF-8, and adds the value a second time as a bare number
 * when JsonNumber can rewrite it in JSON's grammar. The rewriting works on the characters and
 * never goes through a double, so no digit is rounded.
 */
#include "publish/reading_payload.h"

#include <cstdio>

namespace publish {

namespace {

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when there is none.
size_t Utf8Length(std::string_view s) {
  // Bytes are compared as unsigned because char may be signed. `s` must not be empty, as its first
  // byte is read at once.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n;
  unsigned min;
  if (c < 0x80) return 1;
  // 0xc0 and 0xc1 could only begin overlong forms of ASCII, and leads above 0xf4 only codes beyond
  // 0x10ffff.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  // The shift leaves the lead byte's payload bits: 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes. c3 a9
  // gives 3, then 3 << 6 | 0x29 = 0xe9.
  unsigned code = c & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (b(i) & 0x3f);
  }
  // `min` catches overlong forms: e0 80 af decodes to 0x2f, below 0x800. Surrogate codes are not
  // valid in UTF-8 either.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::string IsoTime(const LocalTime& t) {
  // The sign is printed apart from the magnitude, so -90 minutes becomes "-01:30" and an offset of
  // -30 keeps its minus.
  const int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return buf;
}

std::optional<std::string> JsonNumber(std::string_view value) {
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  // At least one character is left after the trim, so value[0] below exists.
  value = value.substr(first, value.find_last_not_of(' ') - first + 1);
  std::string out;
  size_t i = 0;
  if (value[i] == '+' || value[i] == '-') {
    if (value[i] == '-') out += '-';
    ++i;
  }
  std::string whole, fraction;
  while (i < value.size() && Digit(value[i])) whole += value[i++];
  if (i < value.size() && value[i] == '.') {
    ++i;
    while (i < value.size() && Digit(value[i])) fraction += value[i++];
  }
  // Digits on one side of the point are enough: ".5" becomes "0.5" and "5." becomes "5", but a
  // lone sign or point is no number.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  std::string exponent;
  if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
    ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) exponent += value[i++];
    const size_t digits = i;
    while (i < value.size() && Digit(value[i])) exponent += value[i++];
    if (i == digits) return std::nullopt;
  }
  // Leftover text refuses the whole value, as in "1.2.3" or "12 V".
  if (i != value.size()) return std::nullopt;
  // JSON forbids leading zeros, so "+007.50" becomes "7.50"; an empty or all-zero whole part
  // becomes a single "0".
  const size_t nonZero = whole.find_first_not_of('0');
  out += nonZero == std::string::npos ? "0" : whole.substr(nonZero);
  if (!fraction.empty()) out += '.' + fraction;
  if (!exponent.empty()) out += 'e' + exponent;
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const size_t n = Utf8Length(text);
    if (n == 0) {
      // Only one byte is skipped, so decoding picks up again at the next valid sequence; a broken
      // sequence of several bytes can yield several replacements.
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out + '"';
}

std::string ReadingPayload(std::string_view isoTime, std::string_view value, std::string_view port,
                           std::string_view host) {
  // The number goes in without quotes, which works because JsonNumber returns either text in
  // JSON's number form or nothing, written as null.
  const std::optional<std::string> number = JsonNumber(value);
  return "{\"time\":" + JsonString(isoTime) + ",\"value\":" + JsonString(value) +
         ",\"number\":" + (number ? *number : "null") + ",\"port\":" + JsonString(port) +
         ",\"host\":" + JsonString(host) + "}";
}

}  // namespace publish
