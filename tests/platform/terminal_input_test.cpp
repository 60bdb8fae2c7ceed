// Decoding of terminal input with hand-driven time: Esc against Alt+key, key names, mouse
// reports and their timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/terminal_screen.h"

namespace {

using platform::InputEvent;
using platform::InputKind;
using platform::TerminalInput;
using Read = TerminalInput::Read;

// One read fed at a time (ms).
struct Step {
  Read read;
  uint64_t ms = 0;
};

Step Char(char32_t c, uint64_t ms = 0) {
  return {{Read::Char, c, {}}, ms};
}
Step Key(std::string_view name, uint64_t ms = 0) {
  return {{Read::Key, 0, name}, ms};
}
Step Nothing(uint64_t ms = 0) {
  return {{}, ms};
}

// The reads of an SGR mouse report "\033[<" + body, all at time ms.
std::vector<Step> Report(const std::string& body, uint64_t ms = 0) {
  std::vector<Step> steps = {Key(TerminalInput::kMouseReport, ms)};
  for (char c : body) steps.push_back(Char(static_cast<unsigned char>(c), ms));
  return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string Show(const InputEvent& e) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "kind %d key %04X shift %02X at %d,%d buttons %d%s wheel %d",
                static_cast<int>(e.kind), e.keyCode, e.shift, e.x, e.y, e.buttons,
                e.doubleClick ? " double" : "", e.wheel);
  return buf;
}

std::string ShowAll(const std::vector<InputEvent>& events) {
  std::string out;
  for (const InputEvent& e : events) out += Show(e) + "\n";
  return out;
}

std::vector<InputEvent> Decode(const std::vector<Step>& steps) {
  TerminalInput input;
  std::vector<InputEvent> out;
  for (const Step& s : steps) {
    input.Feed(s.read, s.ms);
    for (InputEvent e; input.Next(e);) out.push_back(e);
  }
  return out;
}

InputEvent K(uint16_t code, uint8_t shift = 0) {
  InputEvent e;
  e.keyCode = code;
  e.shift = shift;
  return e;
}

InputEvent M(InputKind kind, int x, int y, uint8_t buttons, bool dbl = false) {
  InputEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.buttons = buttons;
  e.doubleClick = dbl;
  return e;
}

InputEvent Resize() {
  InputEvent e;
  e.kind = InputKind::Resize;
  return e;
}

InputEvent Wheel(int dir, int x, int y) {
  InputEvent e = M(InputKind::MouseWheel, x, y, 0);
  e.wheel = dir;
  return e;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<InputEvent> want;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<InputEvent> got = Decode(c.steps);
    EXPECT_EQ(ShowAll(got), ShowAll(c.want)) << c.name;
  }
}

constexpr uint8_t kAlt = kb::AltShift, kCtrl = kb::CtrlShift, kShift = kb::LeftShift;

TEST(TerminalInput, EscapeIsToldFromAltKeyByTheReadAfterIt) {
  Check({
      {"a lone Esc: nothing followed", {Char(27), Nothing()}, {K(kb::Esc)}},
      {"Esc held until the next read", {Char(27)}, {}},
      {"Alt+letter", {Char(27), Char('s')}, {K(kb::AltS, kAlt)}},
      {"Alt+Shift+letter", {Char(27), Char('X')}, {K(kb::AltX, kAlt)}},
      {"Alt+digit", {Char(27), Char('1')}, {K(kb::Alt1, kAlt)}},
      {"Esc twice", {Char(27), Char(27), Nothing()}, {K(kb::Esc), K(kb::Esc)}},
      {"Esc and a key with no Alt code",
       {Char(27), Char('.')},
       {K(kb::Esc), K(platform::KeyCodeForChar('.'))}},
      {"Esc and Enter", {Char(27), Char('\r')}, {K(kb::Esc), K(kb::Enter)}},
      {"Esc before a function key is Alt", {Char(27), Key("KEY_F(2)")}, {K(kb::AltF2, kAlt)}},
      {"Esc before a cursor key is Alt", {Char(27), Key("KEY_LEFT")}, {K(0x9B00, kAlt)}},
      {"Esc before a mouse report",
       Join({{Char(27)}, Report("0;1;1M")}),
       {K(kb::Esc), M(InputKind::MouseDown, 0, 0, 1)}},
      // An Esc that nothing after it can take as Alt is still a key of its own.
      {"Esc and a character beyond ASCII", {Char(27), Char(0xC7)}, {K(kb::Esc), K(0x80)}},
      {"Esc and key names of no interest",
       {Char(27), Key("KEY_MOUSE"), Char(27), Key("KEY_F(61)"), Char(27), Key("kxIN")},
       {K(kb::Esc), K(kb::Esc), K(kb::Esc)}},
      {"Esc and a resize", {Char(27), Key("KEY_RESIZE")}, {K(kb::Esc), Resize()}},
  });
  TerminalInput input;
  EXPECT_EQ(input.OpenSequenceWaitMs(), -1);
  input.Feed(Char(27).read, 0);
  EXPECT_EQ(input.OpenSequenceWaitMs(), 0) << "after Esc the driver must look without waiting";
}

TEST(TerminalInput, CharactersAndNamedKeysBecomePcKeyCodes) {
  Check({
      {"letters carry scan codes", {Char('a'), Char('Z')}, {K(0x1E61), K(0x2C5A)}},
      {"Enter from CR, LF and the keypad",
       {Char('\r'), Char('\n'), Key("KEY_ENTER")},
       {K(kb::Enter), K(kb::Enter), K(kb::Enter)}},
      {"Backspace three ways",
       {Char(127), Char(8), Key("KEY_BACKSPACE")},
       {K(kb::Back), K(kb::Back), K(kb::Back)}},
      {"Tab and Shift+Tab", {Char('\t'), Key("KEY_BTAB")}, {K(kb::Tab), K(kb::ShiftTab, kShift)}},
      {"Ctrl+letter", {Char(1), Char(26)}, {K(0x1E01, kCtrl), K(0x2C1A, kCtrl)}},
      {"8-bit meta letters are Alt",
       {Char(0xF3), Char(0xF8)},
       {K(kb::AltS, kAlt), K(kb::AltX, kAlt)}},
      {"other characters in the code page", {Char(0xC7), Char(0x2591)}, {K(0x80), K(0xB0)}},
      {"characters outside it are dropped", {Char(0x4E2D)}, {}},
      {"F1..F12",
       {Key("KEY_F(1)"), Key("KEY_F(10)"), Key("KEY_F(11)"), Key("KEY_F(12)")},
       {K(kb::F1), K(kb::F10), K(kb::F11), K(kb::F12)}},
      {"Shift, Ctrl and Alt with F keys",
       {Key("KEY_F(13)"), Key("KEY_F(22)"), Key("KEY_F(25)"), Key("KEY_F(50)"), Key("KEY_F(55)"),
        Key("KEY_F(58)")},
       {K(kb::ShiftF1, kShift), K(0x5D00, kShift), K(kb::CtrlF1, kCtrl), K(kb::AltF2, kAlt),
        K(kb::AltF7, kAlt), K(kb::AltF10, kAlt)}},
      {"cursor keys",
       {Key("KEY_UP"), Key("KEY_NPAGE"), Key("KEY_IC"), Key("KEY_DC"), Key("KEY_HOME")},
       {K(kb::Up), K(kb::PgDn), K(kb::Ins), K(kb::Del), K(kb::Home)}},
      {"Shift with cursor keys",
       {Key("KEY_SLEFT"), Key("KEY_SR"), Key("kDN")},
       {K(kb::Left, kShift), K(kb::Up, kShift), K(kb::Down, kShift)}},
      {"extended names with Ctrl and Alt",
       {Key("kLFT5"), Key("kRIT5"), Key("kHOM5"), Key("kNXT5"), Key("kUP3"), Key("kDC7")},
       {K(kb::CtrlLeft, kCtrl), K(kb::CtrlRight, kCtrl), K(kb::CtrlHome, kCtrl),
        K(kb::CtrlPgDn, kCtrl), K(0x9800, kAlt), K(0x9300, kCtrl | kAlt)}},
      {"names of no interest", {Key("kxIN"), Key("KEY_MOUSE"), Key("KEY_F(61)"), Key("")}, {}},
  });
  std::vector<InputEvent> resize = Decode({Key("KEY_RESIZE")});
  ASSERT_EQ(resize.size(), 1u);
  EXPECT_EQ(resize[0].kind, InputKind::Resize);
}

TEST(TerminalInput, MouseReportsBecomePressDragReleaseAndWheel) {
  using IK = InputKind;
  InputEvent modified = M(IK::MouseDown, 4, 2, 1);
  modified.shift = kShift | kAlt | kCtrl;
  Check({
      {"press, drag, release of the left button, 1-based to 0-based",
       Join({Report("0;11;6M"), Report("32;12;6M"), Report("0;12;6m")}),
       {M(IK::MouseDown, 10, 5, 1), M(IK::MouseMove, 11, 5, 1), M(IK::MouseUp, 11, 5, 0)}},
      {"middle and right buttons, release keeps what is still held",
       Join({Report("2;1;1M"), Report("1;1;1M"), Report("2;1;1m"), Report("1;1;1m")}),
       {M(IK::MouseDown, 0, 0, 2), M(IK::MouseDown, 0, 0, 6), M(IK::MouseUp, 0, 0, 4),
        M(IK::MouseUp, 0, 0, 0)}},
      {"wheel up and down; sideways is ignored",
       Join({Report("64;3;4M"), Report("65;3;4M"), Report("66;3;4M")}),
       {Wheel(-1, 2, 3), Wheel(1, 2, 3)}},
      {"Shift, Alt and Ctrl", Report("28;5;3M"), {modified}},
      {"a report cut short is dropped", Join({Report("0;1"), {Nothing(), Char('a')}}), {K(0x1E61)}},
      {"a character that cannot be in a report ends it and counts as typed",
       Report("0;1x"),
       {K(0x2D78)}},
      {"an Esc that breaks off a report starts an Alt key",
       Join({Report("0;1"), {Char(27), Char('s')}}),
       {K(kb::AltS, kAlt)}},
      {"a malformed report is dropped", Join({Report("0;;1M"), Report("5M")}), {}},
      {"an overlong report is read to its end and dropped",
       Join({Report("0;" + std::string(40, '1') + ";1M"), {Char('a')}}),
       {K(0x1E61)}},
  });
}

TEST(TerminalInput, DoubleClickIsASecondPressOnTheSameCellWithin300Ms) {
  using IK = InputKind;
  auto click = [](const char* at, uint64_t ms) {
    std::string pos = at;
    return Join({Report("0;" + pos + "M", ms), Report("0;" + pos + "m", ms)});
  };
  InputEvent up = M(IK::MouseUp, 0, 0, 0);
  Check({
      {"within the time",
       Join({click("1;1", 1000), click("1;1", 1300)}),
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 0, 0, 1, true), up}},
      {"too late",
       Join({click("1;1", 1000), click("1;1", 1301)}),
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 0, 0, 1), up}},
      {"a third click starts anew",
       Join({click("1;1", 0), click("1;1", 100), click("1;1", 200)}),
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 0, 0, 1, true), up,
        M(IK::MouseDown, 0, 0, 1), up}},
      {"another cell",
       Join({click("1;1", 0), click("2;1", 100)}),
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 1, 0, 1), M(IK::MouseUp, 1, 0, 0)}},
      {"another button",
       Join({click("1;1", 0), Report("2;1;1M", 100)}),
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 0, 0, 2)}},
  });
}

}  // namespace
