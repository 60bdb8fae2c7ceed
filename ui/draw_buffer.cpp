/*
 * Fills a row of character cells for views to draw, and measures texts with tilde markers. Writes
 * outside columns 0 to maxViewWidth - 1 are dropped, so callers may pass partly visible positions.
 * A zero attribute leaves a cell's colour as it was.
 */
#include "ui/draw_buffer.h"

#include <cctype>

namespace {

bool Inside(int i) {
  return i >= 0 && i < maxViewWidth;
}

}  // namespace

void TDrawBuffer::MoveChar(int indent, uint8_t ch, uint8_t attr, int count) {
  for (int i = indent; i < indent + count; ++i) {
    if (!Inside(i)) continue;
    cells_[i].ch = ch;
    if (attr) cells_[i].attr = attr;
  }
}

int TDrawBuffer::MoveStr(int indent, std::string_view str, uint8_t attr) {
  int written = 0;
  for (size_t k = 0; k < str.size(); ++k) {
    int i = indent + static_cast<int>(k);
    if (i >= maxViewWidth) break;
    if (i < 0) continue;
    cells_[i].ch = static_cast<uint8_t>(str[k]);
    if (attr) cells_[i].attr = attr;
    ++written;
  }
  return written;
}

// The low byte of attrs colours plain text, the high byte text between tildes: "~O~K" with 0x2F70
// gives O 0x2F and K 0x70, and returns 2. Characters left of column 0 advance the position but are
// not counted.
int TDrawBuffer::MoveCStr(int indent, std::string_view str, uint16_t attrs) {
  bool high = false;
  int i = indent, written = 0;
  for (char c : str) {
    if (c == '~') {
      high = !high;
      continue;
    }
    if (i >= maxViewWidth) break;
    if (i >= 0) {
      cells_[i].ch = static_cast<uint8_t>(c);
      uint8_t attr = high ? static_cast<uint8_t>(attrs >> 8) : static_cast<uint8_t>(attrs);
      if (attr) cells_[i].attr = attr;
      ++written;
    }
    ++i;
  }
  return written;
}

void TDrawBuffer::PutChar(int indent, uint8_t ch) {
  if (Inside(indent)) cells_[indent].ch = ch;
}

void TDrawBuffer::PutAttribute(int indent, uint8_t attr) {
  if (Inside(indent)) cells_[indent].attr = attr;
}

int CStrLen(std::string_view str) {
  int n = 0;
  for (char c : str)
    if (c != '~') ++n;
  return n;
}

char HotChar(std::string_view str) {
  const size_t p = str.find('~');
  // Without a tilde, or with nothing after the first one, there is no marked character and the
  // result is 0.
  if (p == std::string_view::npos || p + 1 >= str.size()) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(str[p + 1])));
}
