// Decoding of terminal bytes with hand-driven time: Esc against Alt+key, key sequences,
// characters in UTF-8 and single-byte sets, broken sequences, mouse reports and their timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/terminal_input.h"
#include "tmux_keys.h"

namespace {

using platform::InputEvent;
using platform::InputKind;
using platform::TerminalInput;

// One read: its bytes ("" for a read that found nothing) and its time.
struct Step {
  std::string bytes;
  uint64_t ms = 0;
};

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

std::vector<InputEvent> Decode(const std::vector<Step>& steps,
                               const TerminalInput::Setup& setup = TmuxKeys()) {
  TerminalInput input(setup);
  std::vector<InputEvent> out;
  for (const Step& s : steps) {
    input.Feed(s.bytes, s.ms);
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

void Check(const std::vector<Case>& cases, const TerminalInput::Setup& setup = TmuxKeys()) {
  for (const Case& c : cases) EXPECT_EQ(ShowAll(Decode(c.steps, setup)), ShowAll(c.want)) << c.name;
}

constexpr uint8_t kAlt = kb::AltShift, kCtrl = kb::CtrlShift, kShift = kb::LeftShift;
constexpr int kWait = TerminalInput::kSequenceWaitMs;
const InputEvent kLetterA = K(0x1E61), kAltX = K(kb::AltX, kAlt);

TEST(TerminalInput, EscapeIsToldFromAltKeyByWhatFollowsWithinTheWait) {
  Check({
      {"a lone Esc once its time is up", {{"\033", 0}, {"", kWait}}, {K(kb::Esc)}},
      {"Esc held until then", {{"\033", 0}, {"", kWait - 1}}, {}},
      {"Alt+letter", {{"\033s"}}, {K(kb::AltS, kAlt)}},
      {"Alt+letter over two reads", {{"\033", 0}, {"s", 10}}, {K(kb::AltS, kAlt)}},
      // Bytes the driver found waiting belong to what is open, however late it looked.
      {"only a read that found nothing ends the wait",
       {{"\033", 0}, {"s", 900}},
       {K(kb::AltS, kAlt)}},
      {"a key after the wait is a key of its own",
       {{"\033", 0}, {"", kWait}, {"s", kWait + 1}},
       {K(kb::Esc), K(0x1F73)}},
      {"Alt+Shift+letter", {{"\033X"}}, {kAltX}},
      {"Alt+digit", {{"\0331"}}, {K(kb::Alt1, kAlt)}},
      {"Esc twice", {{"\033\033", 0}, {"", kWait}}, {K(kb::Esc), K(kb::Esc)}},
      {"Esc and a key with no Alt code",
       {{"\033."}},
       {K(kb::Esc), K(platform::KeyCodeForChar('.'))}},
      {"Esc and Enter", {{"\033\r"}}, {K(kb::Esc), K(kb::Enter)}},
      {"Esc before a function key is Alt", {{"\033\033OQ"}}, {K(kb::AltF2, kAlt)}},
      {"Esc before a cursor key is Alt", {{"\033\033OD"}}, {K(0x9B00, kAlt)}},
      {"Esc before a mouse report",
       {{"\033\033[<0;1;1M"}},
       {K(kb::Esc), M(InputKind::MouseDown, 0, 0, 1)}},
      // An Esc that nothing after it can take as Alt is still a key of its own.
      {"Esc and a character beyond ASCII", {{"\033\xC3\x87"}}, {K(kb::Esc), K(0x80)}},
      {"Esc and keys of no interest",
       {{"\033\033[M\033\033[25~\033\033[I"}},
       {K(kb::Esc), K(kb::Esc), K(kb::Esc)}},
      {"Esc [ alone are Esc and a bracket", {{"\033[", 0}, {"", kWait}}, {K(kb::Esc), K(0x1A5B)}},
  });
  TerminalInput input(TmuxKeys());
  EXPECT_EQ(input.OpenSequenceWaitMs(), -1);
  input.Feed("\033", 0);
  EXPECT_EQ(input.OpenSequenceWaitMs(), kWait);
  input.Feed("", kWait);
  EXPECT_EQ(input.OpenSequenceWaitMs(), -1);
  input.Feed("\033[<0;1", 0);
  EXPECT_EQ(input.OpenSequenceWaitMs(), TerminalInput::kReportWaitMs);
}

TEST(TerminalInput, KeySequencesAndCharactersBecomePcKeyCodes) {
  Check({
      {"letters carry scan codes", {{"aZ"}}, {K(0x1E61), K(0x2C5A)}},
      {"Enter from CR, LF and the keypad",
       {{"\r\n\033OM"}},
       {K(kb::Enter), K(kb::Enter), K(kb::Enter)}},
      {"Backspace two ways", {{"\177\b"}}, {K(kb::Back), K(kb::Back)}},
      {"Tab and Shift+Tab", {{"\t\033[Z"}}, {K(kb::Tab), K(kb::ShiftTab, kShift)}},
      {"Ctrl+letter", {{"\001\032"}}, {K(0x1E01, kCtrl), K(0x2C1A, kCtrl)}},
      {"F1..F12",
       {{"\033OP\033[21~\033[23~\033[24~"}},
       {K(kb::F1), K(kb::F10), K(kb::F11), K(kb::F12)}},
      {"Shift, Ctrl and Alt with F keys",
       {{"\033[1;2P\033[21;2~\033[1;5P\033[1;3Q\033[18;3~\033[21;3~"}},
       {K(kb::ShiftF1, kShift), K(0x5D00, kShift), K(kb::CtrlF1, kCtrl), K(kb::AltF2, kAlt),
        K(kb::AltF7, kAlt), K(kb::AltF10, kAlt)}},
      {"cursor keys",
       {{"\033OA\033[6~\033[2~\033[3~\033[1~"}},
       {K(kb::Up), K(kb::PgDn), K(kb::Ins), K(kb::Del), K(kb::Home)}},
      {"Shift with cursor keys",
       {{"\033[1;2D\033[1;2A\033[1;2B"}},
       {K(kb::Left, kShift), K(kb::Up, kShift), K(kb::Down, kShift)}},
      {"extended names with Ctrl and Alt",
       {{"\033[1;5D\033[1;5C\033[1;5H\033[6;5~\033[1;3A\033[3;7~"}},
       {K(kb::CtrlLeft, kCtrl), K(kb::CtrlRight, kCtrl), K(kb::CtrlHome, kCtrl),
        K(kb::CtrlPgDn, kCtrl), K(0x9800, kAlt), K(0x9300, kCtrl | kAlt)}},
      {"keys of no interest and unknown sequences give nothing",
       {{"\033[I\033[M\033[25~\033[99~\033[1;9X\033[?1;2c"}},
       {}},
      {"a key sequence over two reads", {{"\033[2", 0}, {"1~", 3}}, {K(kb::F10)}},
      {"the start of a key sequence alone, once its time is up",
       {{"\033O", 0}, {"", kWait}},
       {K(kb::AltO, kAlt)}},
      {"code-page characters",
       {{"\xC3\x87\xE2\x96\x91\xC3\xA9\xC2\xB1"}},
       {K(0x80), K(0xB0), K(0x82), K(0xF1)}},
      {"characters outside the code page give nothing", {{"\xE4\xB8\xAD\xC3\xB8"}}, {}},
  });
}

// The letters a terminal in a UTF-8 locale sends arrive as themselves, never as Alt keys, and
// whatever cannot be decoded costs only its own bytes: the key after it always arrives.
TEST(TerminalInput, EveryKeyAfterACharacterOrABrokenSequenceArrives) {
  struct Prefix {
    const char* name;
    std::string bytes;
    std::vector<InputEvent> want;
  };
  const std::vector<Prefix> prefixes = {
      {"a a-acute", "\xC3\xA1", {K(0xA0)}},
      {"e-acute", "\xC3\xA9", {K(0x82)}},
      {"i-acute", "\xC3\xAD", {K(0xA1)}},
      {"o-acute", "\xC3\xB3", {K(0xA2)}},
      {"u-acute", "\xC3\xBA", {K(0xA3)}},
      {"o-stroke, outside the code page", "\xC3\xB8", {}},
      {"a CJK character", "\xE4\xB8\xAD", {}},
      {"a four-byte character", "\xF0\x9F\x98\x80", {}},
      {"a lone continuation byte", "\x80", {}},
      {"a Latin-1 e-acute", "\xE9", {}},
      {"an overlong two-byte form", "\xC0\xAF", {}},
      {"an overlong three-byte form", "\xE0\x80\xAF", {}},
      {"a surrogate", "\xED\xA0\x80", {}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {}},
      {"bytes that start nothing", "\xF5\xFE\xFF", {}},
      {"a lead with ninety letters after it", "\xC3" + std::string(90, 'b'),
       std::vector<InputEvent>(90, K(0x3062))},
      {"a three-byte character cut short", "\xE2\x96", {}},
      {"a four-byte character cut short", "\xF0\x9F\x98", {}},
      {"a mouse report cut short", "\033[<0;12", {}},
      {"a control sequence cut short", "\033[1;", {}},
      {"a key sequence cut short", "\033[2", {}},
  };
  // Keys that cannot continue any sequence (a letter would end an open control sequence).
  struct Following {
    std::string bytes;
    InputEvent event;
  };
  for (const Following& key : {Following{"\r", K(kb::Enter)}, Following{"\033x", kAltX}}) {
    for (const Prefix& p : prefixes) {
      std::vector<InputEvent> want = p.want;
      want.push_back(key.event);
      SCOPED_TRACE(p.name);
      EXPECT_EQ(ShowAll(Decode({{p.bytes + key.bytes}})), ShowAll(want)) << "in one read";
      // Apart, with the wait for the rest of a sequence run out in between.
      EXPECT_EQ(ShowAll(Decode({{p.bytes, 0}, {"", 50}, {key.bytes, 60}})), ShowAll(want))
          << "in two reads";
    }
  }
  Check({
      {"a character split over two reads", {{"\xC3", 0}, {"\xA1", 1}}, {K(0xA0)}},
      {"a character cut short is held for its wait", {{"\xE2\x96", 0}, {"", kWait - 1}}, {}},
  });
}

TEST(TerminalInput, ASingleByteCharacterSetHasNoUtf8AndItsFreeBytesAreAlt) {
  TerminalInput::Setup latin1 = TmuxKeys(), ascii = TmuxKeys();
  latin1.utf8 = ascii.utf8 = false;
  for (int b = 0xA0; b < 0x100; ++b) latin1.upper[b - 0x80] = static_cast<char32_t>(b);
  Check({{"its letters are characters", {{"\xE1\xE9\xF8"}}, {K(0xA0), K(0x82)}},
         {"a byte it leaves free",
          {{"\x85"
            "a"}},
          {kLetterA}},
         {"UTF-8 is not decoded", {{"\xC3\xA9"}}, {}}},
        latin1);
  // In plain ASCII every byte with the top bit set is free; those of the small letters are a
  // terminal's 8-bit Alt.
  Check({{"Alt+letters",
          {{"\xE1\xF3\xF8\xFA"}},
          {K(kb::AltA, kAlt), K(kb::AltS, kAlt), kAltX, K(kb::AltZ, kAlt)}},
         {"other free bytes are nothing",
          {{"\xA0\xB1\xC3\xD8\xE0\xFB\xFF"
            "a"}},
          {kLetterA}}},
        ascii);
}

TEST(TerminalInput, MouseReportsBecomePressDragReleaseAndWheel) {
  using IK = InputKind;
  InputEvent modified = M(IK::MouseDown, 4, 2, 1);
  modified.shift = kShift | kAlt | kCtrl;
  const std::string overlong = "\033[<0;" + std::string(40, '1') + ";1M";
  Check({
      {"press, drag, release of the left button, 1-based to 0-based",
       {{"\033[<0;11;6M\033[<32;12;6M\033[<0;12;6m"}},
       {M(IK::MouseDown, 10, 5, 1), M(IK::MouseMove, 11, 5, 1), M(IK::MouseUp, 11, 5, 0)}},
      {"middle and right buttons, release keeps what is still held",
       {{"\033[<2;1;1M\033[<1;1;1M\033[<2;1;1m\033[<1;1;1m"}},
       {M(IK::MouseDown, 0, 0, 2), M(IK::MouseDown, 0, 0, 6), M(IK::MouseUp, 0, 0, 4),
        M(IK::MouseUp, 0, 0, 0)}},
      {"wheel up and down; sideways is ignored",
       {{"\033[<64;3;4M\033[<65;3;4M\033[<66;3;4M"}},
       {Wheel(-1, 2, 3), Wheel(1, 2, 3)}},
      {"Shift, Alt and Ctrl", {{"\033[<28;5;3M"}}, {modified}},
      {"a report over three reads",
       {{"\033[", 0}, {"<0;5", 1}, {";3M", 2}},
       {M(IK::MouseDown, 4, 2, 1)}},
      {"a report cut short is dropped once its time is up",
       {{"\033[<0;1", 0},
        {"", TerminalInput::kReportWaitMs - 1},
        {"", TerminalInput::kReportWaitMs},
        {"a", 60}},
       {kLetterA}},
      {"a byte that cannot be in a report breaks it off and counts as typed",
       {{"\033[<0;1\r"}},
       {K(kb::Enter)}},
      {"an Esc that breaks off a report starts an Alt key",
       {{"\033[<0;1\033s"}},
       {K(kb::AltS, kAlt)}},
      {"malformed reports are dropped", {{"\033[<0;;1M\033[<5M\033[<1;2;3;4M"}}, {}},
      {"an overlong report is read to its end and dropped", {{overlong + "a"}}, {kLetterA}},
      {"also over many reads",
       {{"\033[<" + std::string(100, '1'), 0},
        {"1;1M"
         "a",
         1}},
       {kLetterA}},
      {"an overlong sequence that never ends is over once its time is up",
       {{"\033[" + std::string(100, '1'), 0}, {"", TerminalInput::kReportWaitMs}, {"1a", 60}},
       {K(0x0231), kLetterA}},
  });
}

// Descriptions that name the mouse report's start as a key (xterm's \e[<) or the old report's
// (\e[M) take nothing from the reports: a click is a click and types nothing.
TEST(TerminalInput, MouseReportsArriveWhateverTheDescriptionNamesForTheMouse) {
  using IK = InputKind;
  TerminalInput::Setup xterm = TmuxKeys(), both = TmuxKeys(), none;
  xterm.keys.push_back({"\033[<", "KEY_MOUSE"});
  both.keys.push_back({"\033[<", "KEY_MOUSE"});
  both.keys.push_back({"\033[<0", "KEY_MOUSE"});
  for (const auto& [name, setup] : {std::pair{"xterm's", xterm}, std::pair{"two entries", both},
                                    std::pair{"tmux's", TmuxKeys()}, std::pair{"none", none}}) {
    SCOPED_TRACE(name);
    Check({{"a click",
            {{"\033[<0;30;10M\033[<0;30;10m"}},
            {M(IK::MouseDown, 29, 9, 1), M(IK::MouseUp, 29, 9, 0)}},
           {"a click over three reads",
            {{"\033[<", 0}, {"0;30;10", 1}, {"M\033[<0;30;10m", 2}},
            {M(IK::MouseDown, 29, 9, 1), M(IK::MouseUp, 29, 9, 0)}},
           {"the start alone once its time is up types nothing",
            {{"\033[<", 0}, {"", TerminalInput::kReportWaitMs}, {"a", 60}},
            {kLetterA}},
           {"Alt+X right after a report",
            {{"\033[<0;1;1M\033x"}},
            {M(IK::MouseDown, 0, 0, 1), kAltX}}},
          setup);
  }
}

// A description that lacks a key, or names other bytes for it, is backed up by what
// xterm-compatible terminals and tmux send; its own binding of the same bytes to a key the
// program knows wins, one to a key of no use here gives way.
TEST(TerminalInput, XtermSequencesBackUpKeysTheDescriptionLacks) {
  // vt100's keys: F1..F4 and the keypad in SS3 forms, F5..F10 on the keypad's letters.
  TerminalInput::Setup vt100;
  vt100.keys = {{"\033OA", "KEY_UP"},    {"\033OB", "KEY_DOWN"},  {"\033OD", "KEY_LEFT"},
                {"\033OC", "KEY_RIGHT"}, {"\033OP", "KEY_F(1)"},  {"\033OQ", "KEY_F(2)"},
                {"\033Ot", "KEY_F(5)"},  {"\033Ox", "KEY_F(10)"}, {"\033OM", "KEY_ENTER"},
                {"\033[1~", "KEY_FIND"}, {"\033[Z", "kcbt2"},     {"\033[4~", "KEY_F(4)"}};
  const std::vector<Case> cases = {
      {"F1..F12",
       {{"\033OP\033OS\033[15~\033[17~\033[20~\033[21~\033[23~\033[24~"}},
       {K(kb::F1), K(0x3E00), K(0x3F00), K(0x4000), K(0x4300), K(kb::F10), K(kb::F11), K(kb::F12)}},
      {"old F1..F4", {{"\033[11~\033[14~"}}, {K(kb::F1), K(0x3E00)}},
      {"the description's own F10 too", {{"\033Ox"}}, {K(kb::F10)}},
      {"F keys with Shift, Ctrl, Ctrl+Shift and Alt",
       {{"\033[1;2P\033[21;2~\033[1;5P\033[15;6~\033[1;3Q\033[18;3~\033[21;3~"}},
       {K(kb::ShiftF1, kShift), K(0x5D00, kShift), K(kb::CtrlF1, kCtrl), K(0x6200, kCtrl | kShift),
        K(kb::AltF2, kAlt), K(kb::AltF7, kAlt), K(kb::AltF10, kAlt)}},
      {"F keys with combinations that have no PC code", {{"\033[21;4~\033[1;7P\033[1;8S"}}, {}},
      {"cursor keys in both modes",
       {{"\033[A\033[B\033[C\033[D\033OA\033[H\033OH\033[F\033OF\033[1~\033[7~\033[8~"}},
       {K(kb::Up), K(kb::Down), K(kb::Right), K(kb::Left), K(kb::Up), K(kb::Home), K(kb::Home),
        K(kb::End), K(kb::End), K(kb::Home), K(kb::Home), K(kb::End)}},
      {"the editing keys",
       {{"\033[2~\033[3~\033[5~\033[6~\033[Z"}},
       {K(kb::Ins), K(kb::Del), K(kb::PgUp), K(kb::PgDn), K(kb::ShiftTab, kShift)}},
      {"cursor keys with Shift, Alt and Ctrl",
       {{"\033[1;2A\033[1;3B\033[1;5D\033[1;5C\033[1;5H\033[1;5F\033[5;5~\033[3;7~"}},
       {K(kb::Up, kShift), K(0xA000, kAlt), K(kb::CtrlLeft, kCtrl), K(kb::CtrlRight, kCtrl),
        K(kb::CtrlHome, kCtrl), K(kb::CtrlEnd, kCtrl), K(kb::CtrlPgUp, kCtrl),
        K(0x9300, kCtrl | kAlt)}},
      {"Esc before one is Alt",
       {{"\033\033[21~\033\033[A"}},
       {K(kb::AltF10, kAlt), K(0x9800, kAlt)}},
      {"over two reads", {{"\033[2", 0}, {"1~", 3}}, {K(kb::F10)}},
      {"the description's binding of the same bytes wins", {{"\033[4~"}}, {K(0x3E00)}},
  };
  Check(cases, vt100);
  // Without any description the xterm sequences still arrive.
  std::vector<Case> xtermOnly = cases;
  std::erase_if(xtermOnly, [](const Case& c) {
    return std::string_view(c.name).starts_with("the description's");
  });
  Check(xtermOnly, TerminalInput::Setup{});
}

// Coordinates are refused before any arithmetic: below 1, beyond the screen, or beyond the
// decoder's range while the screen's size is not known.
TEST(TerminalInput, MouseReportsOfNoCellOnTheScreenAreDropped) {
  using IK = InputKind;
  struct Report {
    std::string params;
    bool kept;
  };
  const std::vector<Report> on80x25 = {
      {"0;-2147483648;1", false},
      {"0;1;-2147483648", false},
      {"0;0;1", false},
      {"0;1;0", false},
      {"0;-1;5", false},
      {"0;2147483647;1", false},
      {"0;1;2147483647", false},
      {"0;81;1", false},
      {"0;1;26", false},
      {"-2147483648;1;1", false},
      {"0;99999999999;1", false},
      {"0;80;25", true},
      {"0;1;1", true},
  };
  for (const Report& r : on80x25) {
    TerminalInput input(TmuxKeys());
    input.SetScreenSize(80, 25);
    input.Feed("\033[<" + r.params + "Ma", 0);
    std::vector<InputEvent> got;
    for (InputEvent e; input.Next(e);) got.push_back(e);
    std::vector<InputEvent> want;
    if (r.kept)
      want.push_back(
          M(IK::MouseDown, r.params == "0;1;1" ? 0 : 79, r.params == "0;1;1" ? 0 : 24, 1));
    want.push_back(kLetterA);
    EXPECT_EQ(ShowAll(got), ShowAll(want)) << r.params;
  }
  const std::string widest = std::to_string(TerminalInput::kMaxCells);
  Check({{"no size given: the decoder's range",
          {{"\033[<0;" + widest + ";" + widest + "M\033[<0;" + widest + "1;1M\033[<0;1;-2M"}},
          {M(IK::MouseDown, TerminalInput::kMaxCells - 1, TerminalInput::kMaxCells - 1, 1)}}});
}

TEST(TerminalInput, DoubleClickIsASecondPressOnTheSameCellWithin300Ms) {
  using IK = InputKind;
  auto click = [](const char* at, uint64_t ms) {
    std::string pos = at;
    return Step{"\033[<0;" + pos + "M\033[<0;" + pos + "m", ms};
  };
  InputEvent up = M(IK::MouseUp, 0, 0, 0);
  Check({
      {"within the time",
       {click("1;1", 1000), click("1;1", 1300)},
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 0, 0, 1, true), up}},
      {"too late",
       {click("1;1", 1000), click("1;1", 1301)},
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 0, 0, 1), up}},
      {"a third click starts anew",
       {click("1;1", 0), click("1;1", 100), click("1;1", 200)},
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 0, 0, 1, true), up,
        M(IK::MouseDown, 0, 0, 1), up}},
      {"another cell",
       {click("1;1", 0), click("2;1", 100)},
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 1, 0, 1), M(IK::MouseUp, 1, 0, 0)}},
      {"another button",
       {click("1;1", 0), {"\033[<2;1;1M", 100}},
       {M(IK::MouseDown, 0, 0, 1), up, M(IK::MouseDown, 0, 0, 2)}},
  });
}

}  // namespace
