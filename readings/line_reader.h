#pragma once
// Splits text into lines the way the platform's text files are read back: a line ends at CR, at
// CR LF or at a lone LF; byte 26 ends the text as the end of the file does; a line keeps its
// first 255 characters and the rest of it, up to its line end, is skipped. Fed chunks of any
// size, so a line end split between two chunks (CR | LF) still counts once.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace readings {

constexpr size_t kMaxLineChars = 255;
constexpr char kEndOfText = 26;

constexpr bool IsLineBreak(char c) {
  return c == '\r' || c == '\n' || c == kEndOfText;
}

// The first CR, LF or byte 26 in [p, end), else end.
inline const char* FindLineBreak(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: the bytes up to 26 are candidates, checked one by one (a text
  // has few control characters other than its line ends).
  const __m128i top = _mm_set1_epi8(kEndOfText);
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, top), top)));
    for (; mask; mask &= mask - 1) {
      const char* c = p + __builtin_ctz(mask);
      if (IsLineBreak(*c)) return c;
    }
  }
#endif
  for (; p < end; ++p)
    if (IsLineBreak(*p)) return p;
  return end;
}

class LineReader {
 public:
  // Hands every line that ends in `chunk` to `line(std::string_view)`, at most 255 characters,
  // valid only during the call. Returns false once the text has ended at byte 26; what follows
  // it, in this chunk or later ones, is ignored.
  template <class Sink>
  bool Feed(std::string_view chunk, Sink&& line) {
    if (ended_) return false;
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    if (afterCr_ && p < end) {
      afterCr_ = false;
      if (*p == '\n') ++p;
    }
    while (p < end) {
      const char* brk = FindLineBreak(p, end);
      if (brk == end) {
        Keep(p, end);
        break;
      }
      const char c = *brk;
      if (partLen_ == 0) {
        cut_ = static_cast<size_t>(brk - p) > kMaxLineChars;
        if (c != kEndOfText || brk > p)
          line(std::string_view(p, std::min<size_t>(brk - p, kMaxLineChars)));
      } else {
        Keep(p, brk);
        cut_ = over_;
        line(std::string_view(part_.data(), partLen_));
        partLen_ = 0;
        over_ = false;
      }
      if (c == kEndOfText) {
        ended_ = true;
        return false;
      }
      p = brk + 1;
      if (c == '\r') {
        if (p == end)
          afterCr_ = true;
        else if (*p == '\n')
          ++p;
      }
    }
    return true;
  }

  // The input is over: hands on its last line when that has characters but no line end.
  template <class Sink>
  void Finish(Sink&& line) {
    cut_ = over_;
    if (partLen_ > 0 && !ended_) line(std::string_view(part_.data(), partLen_));
    partLen_ = 0;
    over_ = false;
    afterCr_ = false;
  }

  // Whether byte 26 has ended the text.
  bool Ended() const { return ended_; }
  // Whether the next byte fed starts a line: none of one kept, no LF to drop.
  bool AtLineStart() const { return partLen_ == 0 && !afterCr_ && !ended_; }
  // Whether the line being handed on was longer than 255 characters.
  bool LastCut() const { return cut_; }

 private:
  // Keeps the start of a line that goes on in the next chunk, up to 255 characters.
  void Keep(const char* p, const char* end) {
    size_t n = std::min<size_t>(end - p, kMaxLineChars - partLen_);
    over_ = over_ || n < static_cast<size_t>(end - p);
    std::memcpy(part_.data() + partLen_, p, n);
    partLen_ += n;
  }

  std::array<char, kMaxLineChars> part_;
  size_t partLen_ = 0;
  bool afterCr_ = false;  // the chunk before ended with CR: an LF opening this one belongs to it
  bool ended_ = false;
  bool over_ = false;  // the line kept so far goes beyond what is kept
  bool cut_ = false;
};

}  // namespace readings
