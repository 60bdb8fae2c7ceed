/*
 * Turns arbitrary bytes into printable text: Shown steps through its input by the length
 * Utf8Length finds for each sequence, and escapes control characters and bytes where that length
 * is 0.
 */
#include "platform/utf8.h"

#include <cstdio>

namespace platform {

size_t Utf8Length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n;
  unsigned min;
  if (c < 0x80) return 1;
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
  // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0f, and code goes 2, 0x82,
  // 0x20AC.
  unsigned code = c & (0x7f >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (b(i) & 0x3f);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below 0x800.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return n;
}

std::string Shown(std::string_view text, size_t most) {
  std::string out;
  const size_t all = text.size();
  size_t taken = 0;
  auto escape = [&](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  while (taken < all && taken < most) {
    const std::string_view rest = text.substr(taken);
    const size_t n = Utf8Length(rest);
    const unsigned char c = static_cast<unsigned char>(rest[0]);
    // U+0080 to U+009F: C2 80 to C2 9F.
    const bool c1 = n == 2 && c == 0xc2 && static_cast<unsigned char>(rest[1]) < 0xa0;
    if (n == 0 || c < 0x20 || c == 0x7f || c1) {
      // A malformed sequence loses one byte only, so the next byte is tried as a fresh start.
      for (size_t i = 0; i < (n ? n : 1); ++i) escape(static_cast<unsigned char>(rest[i]));
      taken += n ? n : 1;
    } else if (c == '\\') {
      // Doubled, so that a backslash in the text cannot pass for an escape.
      out += "\\\\";
      ++taken;
    } else {
      if (taken + n > most) break;  // no sequence cut in two
      out.append(rest.substr(0, n));
      taken += n;
    }
  }
  if (taken < all) out += "... (" + std::to_string(all) + " bytes)";
  return out;
}

}  // namespace platform
