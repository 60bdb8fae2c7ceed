/*
 * Translates between characters and PC key codes using two scan code tables. Letters have their
 * own table, which the Alt and Ctrl combinations share; their places in the printable table are
 * zero and are never used for a code.
 */
#include "platform/keys.h"

#include <array>
#include <cctype>

namespace platform {
namespace {

// Scan codes of the letter keys a..z on the PC keyboard.
constexpr std::array<uint8_t, 26> kLetterScan = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
                                                 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31,
                                                 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16,
                                                 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Scan codes of the printable ASCII characters 20h..7Eh (US layout), letters aside.
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34,
    0x35,                                                        // ' '../
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // 0..9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                    // :..@
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // A..Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                            // [..`
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // a..z
    0x1A, 0x2B, 0x1B, 0x29,                                                        // {..~
};

}  // namespace

// No letter has scan code 0, so 0 safely means "not a letter"; AltCode relies on that.
uint8_t LetterScanCode(char letter) {
  int c = std::tolower(static_cast<unsigned char>(letter));
  return c >= 'a' && c <= 'z' ? kLetterScan[c - 'a'] : 0;
}

// Alt codes have a zero low byte: 'a' gives 1E00h, '3' gives 7800h + 200h = 7A00h.
uint16_t AltCode(char c) {
  if (uint8_t scan = LetterScanCode(c)) return static_cast<uint16_t>(scan << 8);
  if (c >= '1' && c <= '9') return static_cast<uint16_t>(kb::Alt1 + ((c - '1') << 8));
  if (c == '0') return 0x8100;
  return kb::NoKey;
}

// A nonzero low byte means the key typed a character, so it is no Alt code. 7A00h gives '1' + 2 =
// '3'.
char AltChar(uint16_t keyCode) {
  if (keyCode & 0xFF) return 0;
  uint8_t scan = keyCode >> 8;
  for (int i = 0; i < 26; ++i)
    if (kLetterScan[i] == scan) return static_cast<char>('a' + i);
  if (scan >= 0x78 && scan <= 0x80) return static_cast<char>('1' + (scan - 0x78));
  if (scan == 0x81) return '0';
  return 0;
}

uint16_t KeyCodeForChar(uint8_t ch) {
  uint8_t scan = 0;
  if (std::isalpha(ch))
    scan = LetterScanCode(static_cast<char>(ch));
  else if (ch >= 0x20 && ch <= 0x7E)
    scan = kPrintableScan[ch - 0x20];
  else if (ch == '\r')
    return kb::Enter;
  else if (ch == '\t')
    return kb::Tab;
  else if (ch == 8)
    return kb::Back;
  else if (ch == 27)
    return kb::Esc;
  else if (ch >= 1 && ch <= 26)  // Ctrl+letter
    scan = kLetterScan[ch - 1];
  // 'a' becomes 1E61h and Ctrl+A 1E01h; a byte no branch covers keeps scan code 0.
  return static_cast<uint16_t>(scan << 8 | ch);
}

}  // namespace platform
