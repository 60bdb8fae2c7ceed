#pragma once
// A row of cells that a view fills and then writes with WriteLine or WriteBuf.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/screen_driver.h"

// Wider than any terminal line: a menu bar or status line spans the whole width of the screen.
constexpr int maxViewWidth = 1024;

class TDrawBuffer {
 public:
  using Cell = platform::Cell;
  // Fills count cells from indent with ch in attr; attr 0 keeps the cells' attributes.
  void MoveChar(int indent, uint8_t ch, uint8_t attr, int count);
  // Copies str from indent; attr 0 keeps the cells' attributes. Returns the cells written.
  int MoveStr(int indent, std::string_view str, uint8_t attr);
  // Like MoveStr, but text between tildes takes the high byte of the colour pair `attrs`
  // (low byte: normal text); the tildes themselves are not shown.
  int MoveCStr(int indent, std::string_view str, uint16_t attrs);
  void PutChar(int indent, uint8_t ch);
  void PutAttribute(int indent, uint8_t attr);
  Cell& operator[](int i) { return cells_[i]; }
  const Cell& operator[](int i) const { return cells_[i]; }
  const Cell* Data() const { return cells_.data(); }

 private:
  std::array<Cell, maxViewWidth> cells_{};
};

// The length of a text as shown: tildes do not count.
int CStrLen(std::string_view str);
// The marked character of a text (between tildes), upper case; 0 when it has none.
char HotChar(std::string_view str);
