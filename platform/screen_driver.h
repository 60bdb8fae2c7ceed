#pragma once
// The seam between the framework and a screen: a cell buffer goes out, input events come in.
#include <cstdint>
#include <string>

namespace platform {

// One screen cell: a character of the PC code page (437) and a PC text attribute
// (background in the high nibble, foreground in the low nibble).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

enum class ScreenMode { Color = 0, BlackWhite = 1, Monochrome = 2 };

enum class InputKind : uint8_t { Key, MouseDown, MouseUp, MouseMove, MouseWheel, Resize };

struct InputEvent {
  InputKind kind = InputKind::Key;
  uint16_t keyCode = 0;  // kb:: codes; plain characters carry their scan code too
  uint8_t shift = 0;     // kb::*Shift bits
  int x = 0, y = 0;      // mouse cell, from (0, 0)
  uint8_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle; for MouseUp the buttons still held
  bool doubleClick = false;
  int wheel = 0;  // -1 up, +1 down
};

inline InputEvent KeyEvent(uint16_t keyCode, uint8_t shift = 0) {
  InputEvent e;
  e.kind = InputKind::Key;
  e.keyCode = keyCode;
  e.shift = shift;
  return e;
}

class ScreenDriver {
 public:
  virtual ~ScreenDriver() = default;
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;
  virtual ScreenMode Mode() const = 0;
  // Shows Columns() x Rows() cells, row by row; only cells that changed since the last call
  // reach the device, so an unchanged screen costs nothing.
  virtual void Update(const Cell* cells) = 0;
  virtual void SetCursor(int x, int y, bool visible) = 0;
  // Takes the next input, waiting at most timeoutMs (0: look only). False when none came.
  virtual bool ReadInput(InputEvent& event, int timeoutMs) = 0;
};

// CP437 code to the Unicode code point shown for it (01h a smiling face, 219 a full block, ...).
char32_t Cp437ToUnicode(uint8_t ch);
// The UTF-8 text of a row of CP437 bytes.
std::string Cp437ToUtf8(const std::string& bytes);

}  // namespace platform
