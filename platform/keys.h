#pragma once
// PC keyboard codes: scan code in the high byte, character in the low byte.
// The terminal driver produces them, the framework and the program compare them.
#include <cstdint>

namespace kb {
constexpr uint16_t NoKey = 0x0000;
constexpr uint16_t Esc = 0x011B;
constexpr uint16_t Back = 0x0E08;
constexpr uint16_t Tab = 0x0F09;
constexpr uint16_t ShiftTab = 0x0F00;
constexpr uint16_t Enter = 0x1C0D;
constexpr uint16_t Space = 0x3920;

constexpr uint16_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00;
constexpr uint16_t F6 = 0x4000, F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400;
constexpr uint16_t ShiftF1 = 0x5400;  // Shift+F1..F10: 5400h..5D00h
constexpr uint16_t CtrlF1 = 0x5E00;   // Ctrl+F1..F10: 5E00h..6700h
constexpr uint16_t AltF1 = 0x6800, AltF2 = 0x6900, AltF3 = 0x6A00, AltF4 = 0x6B00;
constexpr uint16_t AltF5 = 0x6C00, AltF6 = 0x6D00, AltF7 = 0x6E00, AltF8 = 0x6F00;
constexpr uint16_t AltF9 = 0x7000, AltF10 = 0x7100;
constexpr uint16_t F11 = 0x8500, F12 = 0x8600;

constexpr uint16_t Home = 0x4700, Up = 0x4800, PgUp = 0x4900, Left = 0x4B00, Right = 0x4D00;
constexpr uint16_t End = 0x4F00, Down = 0x5000, PgDn = 0x5100, Ins = 0x5200, Del = 0x5300;
constexpr uint16_t CtrlLeft = 0x7300, CtrlRight = 0x7400, CtrlEnd = 0x7500, CtrlPgDn = 0x7600;
constexpr uint16_t CtrlHome = 0x7700, CtrlPgUp = 0x8400;

constexpr uint16_t AltQ = 0x1000, AltW = 0x1100, AltE = 0x1200, AltR = 0x1300, AltT = 0x1400;
constexpr uint16_t AltY = 0x1500, AltU = 0x1600, AltI = 0x1700, AltO = 0x1800, AltP = 0x1900;
constexpr uint16_t AltA = 0x1E00, AltS = 0x1F00, AltD = 0x2000, AltF = 0x2100, AltG = 0x2200;
constexpr uint16_t AltH = 0x2300, AltJ = 0x2400, AltK = 0x2500, AltL = 0x2600;
constexpr uint16_t AltZ = 0x2C00, AltX = 0x2D00, AltC = 0x2E00, AltV = 0x2F00, AltB = 0x3000;
constexpr uint16_t AltN = 0x3100, AltM = 0x3200;
constexpr uint16_t Alt1 = 0x7800;  // Alt+1..Alt+9: 7800h..8000h, Alt+0 8100h

// Shift-state bits that go with a key or mouse event.
constexpr uint8_t RightShift = 0x01, LeftShift = 0x02, CtrlShift = 0x04, AltShift = 0x08;
}  // namespace kb

namespace platform {
// Scan code of a letter key 'a'..'z', for building codes of plain and Alt+letter keys.
uint8_t LetterScanCode(char letter);
// The Alt+key code for a letter or digit, NoKey when there is none.
uint16_t AltCode(char c);
// The character an Alt+key code stands for (lower-case letter or digit), 0 when none.
char AltChar(uint16_t keyCode);
// The full key code for a plain ASCII character typed on the keyboard (scan code included).
uint16_t KeyCodeForChar(uint8_t ch);
}  // namespace platform
