// Terminal input: key sequences from the terminal's description, Esc and Alt+key, SGR mouse
// reports, UTF-8 or a single-byte character set, each into the PC's key codes and mouse events.
#include "platform/terminal_input.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/keys.h"

namespace platform {
namespace {

constexpr char kEsc = '\x1B';
// The longest control sequence kept whole; a longer one is dropped to its end unread.
constexpr size_t kMaxControlSequence = 32;

// ---- key names ----------------------------------------------------------------------------

struct NamedKeyCode {
  std::string_view name;
  uint16_t code;
  uint8_t shift;
};

constexpr std::array<NamedKeyCode, 28> kNamedKeys = {{
    {"KEY_UP", kb::Up, 0},
    {"KEY_DOWN", kb::Down, 0},
    {"KEY_LEFT", kb::Left, 0},
    {"KEY_RIGHT", kb::Right, 0},
    {"KEY_HOME", kb::Home, 0},
    {"KEY_END", kb::End, 0},
    {"KEY_PPAGE", kb::PgUp, 0},
    {"KEY_NPAGE", kb::PgDn, 0},
    {"KEY_IC", kb::Ins, 0},
    {"KEY_DC", kb::Del, 0},
    {"KEY_BACKSPACE", kb::Back, 0},
    {"KEY_ENTER", kb::Enter, 0},
    {"KEY_BTAB", kb::ShiftTab, kb::LeftShift},
    // The keypad's corners where the terminal sends them as keypad keys.
    {"KEY_A1", kb::Home, 0},
    {"KEY_A3", kb::PgUp, 0},
    {"KEY_C1", kb::End, 0},
    {"KEY_C3", kb::PgDn, 0},
    {"KEY_B2", 0x4C00, 0},
    {"KEY_SLEFT", kb::Left, kb::LeftShift},
    {"KEY_SRIGHT", kb::Right, kb::LeftShift},
    {"KEY_SR", kb::Up, kb::LeftShift},
    {"KEY_SF", kb::Down, kb::LeftShift},
    {"KEY_SHOME", kb::Home, kb::LeftShift},
    {"KEY_SEND", kb::End, kb::LeftShift},
    {"KEY_SPREVIOUS", kb::PgUp, kb::LeftShift},
    {"KEY_SNEXT", kb::PgDn, kb::LeftShift},
    {"KEY_SIC", kb::Ins, kb::LeftShift},
    {"KEY_SDC", kb::Del, kb::LeftShift},
}};

// Cursor keys as the terminal's extended capabilities name them (kLFT5 is Ctrl+Left), with the
// PC's codes for them alone, with Ctrl and with Alt.
struct CursorKey {
  std::string_view name;
  uint16_t plain, ctrl, alt;
};
constexpr std::array<CursorKey, 10> kCursorKeys = {{
    {"UP", kb::Up, 0x8D00, 0x9800},
    {"DN", kb::Down, 0x9100, 0xA000},
    {"LFT", kb::Left, kb::CtrlLeft, 0x9B00},
    {"RIT", kb::Right, kb::CtrlRight, 0x9D00},
    {"HOM", kb::Home, kb::CtrlHome, 0x9700},
    {"END", kb::End, kb::CtrlEnd, 0x9F00},
    {"PRV", kb::PgUp, kb::CtrlPgUp, 0x9900},
    {"NXT", kb::PgDn, kb::CtrlPgDn, 0xA100},
    {"IC", kb::Ins, 0x9200, 0xA200},
    {"DC", kb::Del, 0x9300, 0xA300},
}};

// Scan codes of F1..F12 alone, with Shift, Ctrl and Alt.
constexpr std::array<std::array<uint8_t, 12>, 4> kFunctionScan = {{
    {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86},
    {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88},
    {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A},
    {0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C},
}};
enum FunctionGroup { kPlain = 0, kShift = 1, kCtrl = 2, kAlt = 3 };

bool ParseInt(std::string_view text, int& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// A key name decoded: the PC's key code (0 for a name of no interest) and shift bits.
struct DecodedKey {
  uint16_t code = 0;
  uint8_t shift = 0;
  bool altTaken = false;  // the Esc just before became this key's Alt
};

// With `alt` (an Esc came just before) the key's Alt code where the PC has one.
DecodedKey DecodeKeyName(std::string_view name, bool alt) {
  constexpr std::string_view fPrefix = "KEY_F(";
  if (name.starts_with(fPrefix) && name.ends_with(")")) {
    int n = 0;
    if (!ParseInt(name.substr(fPrefix.size(), name.size() - fPrefix.size() - 1), n)) return {};
    if (n < 1 || n > 60) return {};
    int group = (n - 1) / 12, k = (n - 1) % 12;
    // Shift adds 12, Ctrl 24, Ctrl+Shift 36, Alt 48: Ctrl+Shift counts as Ctrl.
    static constexpr std::array<FunctionGroup, 5> kGroups = {kPlain, kShift, kCtrl, kCtrl, kAlt};
    static constexpr std::array<uint8_t, 5> kShifts = {0, kb::LeftShift, kb::CtrlShift,
                                                       kb::CtrlShift | kb::LeftShift, kb::AltShift};
    FunctionGroup g = kGroups[group];
    uint8_t shift = kShifts[group];
    bool altTaken = alt && g == kPlain;
    if (altTaken) g = kAlt, shift = kb::AltShift;
    return {static_cast<uint16_t>(kFunctionScan[g][k] << 8), shift, altTaken};
  }
  for (const NamedKeyCode& k : kNamedKeys) {
    if (k.name != name) continue;
    if (alt && k.shift == 0)
      for (const CursorKey& c : kCursorKeys)
        if (c.plain == k.code) return {c.alt, kb::AltShift, true};
    return {k.code, k.shift};
  }
  // Extended capability names: k + key + xterm's modifier digit (2 Shift, 3 Alt, 5 Ctrl, ...).
  if (name.size() < 3 || name[0] != 'k') return {};
  std::string_view rest = name.substr(1);
  int modifier = 2;  // kUP, kDN without a digit are Shift+Up, Shift+Down
  if (rest.back() >= '2' && rest.back() <= '8') {
    modifier = rest.back() - '0';
    rest.remove_suffix(1);
  }
  for (const CursorKey& c : kCursorKeys) {
    if (c.name != rest) continue;
    int bits = modifier - 1;  // 1 Shift, 2 Alt, 4 Ctrl
    if (alt) bits |= 2;
    uint8_t shift = (bits & 1 ? kb::LeftShift : 0) | (bits & 2 ? kb::AltShift : 0) |
                    (bits & 4 ? kb::CtrlShift : 0);
    uint16_t code = bits & 4 ? c.ctrl : bits & 2 ? c.alt : c.plain;
    return {code, shift, alt};
  }
  return {};
}

// ---- what xterm-compatible terminals send ----------------------------------------------------

// Terminals and multiplexers send these whatever TERM says: they back up a description that
// lacks a key (vt100 has no F10 at \e[21~) or names another sequence for it. The description
// keeps the bytes it binds to a key the program knows; a name it knows of no use here (linux's
// kcbt2 at \e[Z, vt220's Find at \e[1~) gives way.
constexpr std::string_view kMouseReportStart = "\x1B[<";

// Keys sent as CSI or SS3 and a final letter; with modifiers CSI 1 ; m and the letter.
struct LetterKey {
  char letter;
  std::string_view name;      // unmodified
  std::string_view modified;  // the extended name without its digit
  int function = 0;           // F1..F4: its number
};
constexpr std::array<LetterKey, 10> kLetterKeys = {{
    {'A', "KEY_UP", "UP"},
    {'B', "KEY_DOWN", "DN"},
    {'C', "KEY_RIGHT", "RIT"},
    {'D', "KEY_LEFT", "LFT"},
    {'H', "KEY_HOME", "HOM"},
    {'F', "KEY_END", "END"},
    {'P', "KEY_F(1)", "", 1},
    {'Q', "KEY_F(2)", "", 2},
    {'R', "KEY_F(3)", "", 3},
    {'S', "KEY_F(4)", "", 4},
}};

// Keys sent as CSI number ~; with modifiers CSI number ; m ~.
struct TildeKey {
  int number;
  std::string_view name;      // unmodified
  std::string_view modified;  // the extended name without its digit
  int function = 0;           // an F key: its number
};
constexpr std::array<TildeKey, 20> kTildeKeys = {{
    {1, "KEY_HOME", "HOM"},    {2, "KEY_IC", "IC"},       {3, "KEY_DC", "DC"},
    {4, "KEY_END", "END"},     {5, "KEY_PPAGE", "PRV"},   {6, "KEY_NPAGE", "NXT"},
    {7, "KEY_HOME", "HOM"},    {8, "KEY_END", "END"},     {11, "KEY_F(1)", "", 1},
    {12, "KEY_F(2)", "", 2},   {13, "KEY_F(3)", "", 3},   {14, "KEY_F(4)", "", 4},
    {15, "KEY_F(5)", "", 5},   {17, "KEY_F(6)", "", 6},   {18, "KEY_F(7)", "", 7},
    {19, "KEY_F(8)", "", 8},   {20, "KEY_F(9)", "", 9},   {21, "KEY_F(10)", "", 10},
    {23, "KEY_F(11)", "", 11}, {24, "KEY_F(12)", "", 12},
}};

// The name of a key with xterm's modifier digit m (2 Shift, 3 Alt, 5 Ctrl, 6 Ctrl+Shift ...);
// empty for an F key with a combination the terminal library has no number for.
std::string ModifiedName(std::string_view modified, int function, int m) {
  if (function) {
    constexpr std::array<int, 9> kOffset = {-1, -1, 12, 48, -1, 24, 36, -1, -1};
    if (kOffset[m] < 0) return {};
    return "KEY_F(" + std::to_string(function + kOffset[m]) + ")";
  }
  return "k" + std::string(modified) + std::to_string(m);
}

// Each key's sequences, plain and with the modifiers 2..8.
std::vector<TerminalInput::KeySequence> XtermKeys() {
  std::vector<TerminalInput::KeySequence> keys;
  for (const LetterKey& k : kLetterKeys) {
    keys.push_back({std::string("\x1B[") + k.letter, std::string(k.name)});
    keys.push_back({std::string("\x1BO") + k.letter, std::string(k.name)});
    for (int m = 2; m <= 8; ++m)
      if (std::string name = ModifiedName(k.modified, k.function, m); !name.empty())
        keys.push_back({"\x1B[1;" + std::to_string(m) + k.letter, name});
  }
  for (const TildeKey& k : kTildeKeys) {
    const std::string number = std::to_string(k.number);
    keys.push_back({"\x1B[" + number + "~", std::string(k.name)});
    for (int m = 2; m <= 8; ++m)
      if (std::string name = ModifiedName(k.modified, k.function, m); !name.empty())
        keys.push_back({"\x1B[" + number + ";" + std::to_string(m) + "~", name});
  }
  keys.push_back({"\x1B[Z", "KEY_BTAB"});
  return keys;
}

// The CP437 byte of a character typed on a terminal, 0 when the code page has none.
uint8_t Cp437FromUnicode(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<uint8_t>(ch);
  for (int b = 0x80; b < 0x100; ++b)
    if (Cp437ToUnicode(static_cast<uint8_t>(b)) == ch) return static_cast<uint8_t>(b);
  return 0;
}

// ---- UTF-8 --------------------------------------------------------------------------------

// What a lead byte starts: the sequence's length (0: the byte cannot start one), the bits it
// carries and the range its second byte must be in (no overlong forms, no surrogates, nothing
// above U+10FFFF).
struct Utf8Lead {
  uint8_t length = 0, bits = 0, low = 0x80, high = 0xBF;
};

Utf8Lead LeadOf(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, static_cast<uint8_t>(b & 0x1F)};
  if (b == 0xE0) return {3, 0x00, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x0D, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, static_cast<uint8_t>(b & 0x0F)};
  if (b == 0xF0) return {4, 0x00, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x04, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4, static_cast<uint8_t>(b & 0x07)};
  return {};
}

}  // namespace

TerminalInput::TerminalInput() : TerminalInput(Setup{}) {}

TerminalInput::TerminalInput(Setup setup) : setup_(std::move(setup)) {
  // Single bytes are characters; only sequences that start with Esc are told apart here. An
  // entry for the mouse (xterm's description names the SGR report's start as a key) would eat
  // every report's first bytes: reports are decoded whatever the description says.
  std::erase_if(setup_.keys, [](const KeySequence& k) {
    return k.bytes.size() < 2 || k.bytes[0] != kEsc || k.name == "KEY_MOUSE" ||
           k.bytes.starts_with(kMouseReportStart) || kMouseReportStart.starts_with(k.bytes);
  });
  std::vector<KeySequence> xterm = XtermKeys();
  auto byBytes = [](const KeySequence& a, const KeySequence& b) { return a.bytes < b.bytes; };
  std::sort(xterm.begin(), xterm.end(), byBytes);
  auto inXterm = [&](const KeySequence& k) {
    return std::binary_search(xterm.begin(), xterm.end(), k, byBytes);
  };
  std::erase_if(setup_.keys, [&](const KeySequence& k) {
    return DecodeKeyName(k.name, false).code == 0 && inXterm(k);
  });
  std::stable_sort(setup_.keys.begin(), setup_.keys.end(), byBytes);
  const size_t own = setup_.keys.size();
  for (KeySequence& k : xterm)
    if (!std::binary_search(setup_.keys.begin(), setup_.keys.begin() + own, k, byBytes))
      setup_.keys.push_back(std::move(k));
  std::stable_sort(setup_.keys.begin(), setup_.keys.end(), byBytes);
  for (const KeySequence& k : setup_.keys) longestKey_ = std::max(longestKey_, k.bytes.size());
}

// ---- events -------------------------------------------------------------------------------

void TerminalInput::Key(uint16_t keyCode, uint8_t shift) {
  events_.push_back(KeyEvent(keyCode, shift));
}

void TerminalInput::Character(char32_t ch) {
  if (ch == '\r' || ch == '\n') return Key(kb::Enter, 0);
  if (ch == '\t') return Key(kb::Tab, 0);
  if (ch == 8 || ch == 127) return Key(kb::Back, 0);
  if (ch >= 1 && ch <= 26) return Key(KeyCodeForChar(static_cast<uint8_t>(ch)), kb::CtrlShift);
  if (ch < 0x20) return;  // Ctrl+@, Ctrl+\ and the like: no code the program uses
  if (ch < 0x7F) return Key(KeyCodeForChar(static_cast<uint8_t>(ch)), 0);
  if (uint8_t b = Cp437FromUnicode(ch)) Key(b, 0);
}

void TerminalInput::NamedKey(std::string_view name, bool alt) {
  DecodedKey key = DecodeKeyName(name, alt);
  // An Esc that the key could not take as Alt was pressed on its own.
  if (alt && !key.altTaken) Key(kb::Esc, 0);
  if (key.code) Key(key.code, key.shift);
}

void TerminalInput::SetScreenSize(int cols, int rows) {
  cols_ = std::clamp(cols, 1, kMaxCells);
  rows_ = std::clamp(rows, 1, kMaxCells);
}

void TerminalInput::MouseReport(std::string_view params, bool release, uint64_t nowMs) {
  std::array<int, 3> v{};
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? params.find(';') : params.size();
    if (end == std::string_view::npos || !ParseInt(params.substr(0, end), v[i])) return;
    params = i < 2 ? params.substr(end + 1) : std::string_view{};
  }
  // A report of no cell on the screen (a terminal's bug, or bytes that only look like one) is
  // refused before anything is computed from it.
  if (v[0] < 0 || v[1] < 1 || v[1] > cols_ || v[2] < 1 || v[2] > rows_) return;
  const int b = v[0];
  InputEvent e;
  e.x = v[1] - 1;
  e.y = v[2] - 1;
  e.shift = (b & 4 ? kb::LeftShift : 0) | (b & 8 ? kb::AltShift : 0) | (b & 16 ? kb::CtrlShift : 0);
  // Report button numbers: 0 left, 1 middle, 2 right, 3 none.
  static constexpr std::array<uint8_t, 4> kButtonBit = {0x01, 0x04, 0x02, 0x00};
  uint8_t button = kButtonBit[b & 3];
  if (b & 64) {
    if ((b & 3) > 1) return;  // sideways wheel
    e.kind = InputKind::MouseWheel;
    e.wheel = (b & 3) ? 1 : -1;
    e.buttons = buttons_;
  } else if (b & 32) {
    buttons_ |= button;
    e.kind = InputKind::MouseMove;
    e.buttons = buttons_;
  } else if (release) {
    buttons_ &= static_cast<uint8_t>(~button);
    e.kind = InputKind::MouseUp;
    e.buttons = buttons_;
  } else {
    if (!button) return;
    buttons_ |= button;
    e.kind = InputKind::MouseDown;
    e.buttons = buttons_;
    e.doubleClick = lastPress_.button == button && lastPress_.x == e.x && lastPress_.y == e.y &&
                    nowMs - lastPress_.ms <= kDoubleClickMs;
    // A third click starts a new pair instead of making another double click.
    lastPress_ = e.doubleClick ? Press{} : Press{button, e.x, e.y, nowMs};
  }
  events_.push_back(e);
}

// ---- decoding -----------------------------------------------------------------------------

const TerminalInput::KeySequence* TerminalInput::LongestKey(std::string_view rest) const {
  auto less = [](const KeySequence& k, std::string_view s) { return k.bytes < s; };
  for (size_t n = std::min(rest.size(), longestKey_); n >= 2; --n) {
    std::string_view head = rest.substr(0, n);
    auto it = std::lower_bound(setup_.keys.begin(), setup_.keys.end(), head, less);
    if (it != setup_.keys.end() && it->bytes == head) return &*it;
  }
  return nullptr;
}

// Whether `rest` is the start of a longer key sequence, so that more bytes may make it one.
bool TerminalInput::KeyMayFollow(std::string_view rest) const {
  if (rest.size() >= longestKey_) return false;
  auto less = [](const KeySequence& k, std::string_view s) { return k.bytes < s; };
  for (auto it = std::lower_bound(setup_.keys.begin(), setup_.keys.end(), rest, less);
       it != setup_.keys.end() && it->bytes.starts_with(rest); ++it)
    if (it->bytes.size() > rest.size()) return true;
  return false;
}

size_t TerminalInput::ControlSequence(std::string_view rest, bool final, uint64_t nowMs) {
  // Esc [, parameter and intermediate bytes, one final byte.
  size_t i = 2;
  while (i < rest.size() && rest[i] >= 0x20 && rest[i] <= 0x3F) ++i;
  const bool open = i == rest.size();
  if (open && !final) {
    if (i <= kMaxControlSequence) return 0;
    skipping_ = true;
    return i;
  }
  const uint8_t f = open ? 0 : static_cast<uint8_t>(rest[i]);
  if (open || f < 0x40 || f > 0x7E) {
    // Cut short or broken off. Esc [ alone were two keys; anything longer was a sequence and
    // is dropped, and what broke it off is decoded afresh.
    if (i > 2) return i;
    Key(kb::Esc, 0);
    return 1;
  }
  std::string_view params = rest.substr(2, i - 2);
  if (params.starts_with('<') && (f == 'M' || f == 'm'))
    MouseReport(params.substr(1), f == 'm', nowMs);
  // Any other is a key the terminal's description does not name: nothing.
  return i + 1;
}

size_t TerminalInput::Escape(std::string_view rest, bool final, uint64_t nowMs) {
  if (!final && KeyMayFollow(rest)) return 0;
  if (const KeySequence* k = LongestKey(rest)) {
    NamedKey(k->name, false);
    return k->bytes.size();
  }
  if (rest.size() == 1) {
    if (!final) return 0;
    Key(kb::Esc, 0);
    return 1;
  }
  const uint8_t next = static_cast<uint8_t>(rest[1]);
  if (next == '[') return ControlSequence(rest, final, nowMs);
  if (next == kEsc) {
    // Esc before a key sequence is that key with Alt.
    std::string_view inner = rest.substr(1);
    if (!final && KeyMayFollow(inner)) return 0;
    if (const KeySequence* k = LongestKey(inner)) {
      NamedKey(k->name, true);
      return 1 + k->bytes.size();
    }
  } else if (next < 0x80) {
    if (uint16_t code = AltCode(static_cast<char>(next))) {
      Key(code, kb::AltShift);
      return 2;
    }
  }
  // An Esc nothing after it can take as Alt is a key of its own.
  Key(kb::Esc, 0);
  return 1;
}

size_t TerminalInput::Utf8(std::string_view rest, bool final) {
  const Utf8Lead lead = LeadOf(static_cast<uint8_t>(rest[0]));
  if (lead.length == 0) return 1;  // a byte that starts nothing: dropped
  char32_t ch = lead.bits;
  for (size_t i = 1; i < lead.length; ++i) {
    if (i == rest.size()) return final ? i : 0;  // cut short: dropped once nothing more comes
    const uint8_t c = static_cast<uint8_t>(rest[i]);
    const uint8_t low = i == 1 ? lead.low : 0x80, high = i == 1 ? lead.high : 0xBF;
    // Not a continuation: the bytes before it were the whole (broken) sequence.
    if (c < low || c > high) return i;
    ch = ch << 6 | (c & 0x3F);
  }
  Character(ch);
  return lead.length;
}

size_t TerminalInput::Step(std::string_view rest, bool final, uint64_t nowMs) {
  const uint8_t b = static_cast<uint8_t>(rest[0]);
  if (b == kEsc) return Escape(rest, final, nowMs);
  if (b < 0x80) {
    Character(b);
    return 1;
  }
  if (setup_.utf8) return Utf8(rest, final);
  if (char32_t ch = setup_.upper[b - 0x80]) {
    Character(ch);
  } else if (b >= 0xE1 && b <= 0xFA) {
    // A byte the character set leaves free: a terminal that sets the top bit of a letter for Alt.
    Key(AltCode(static_cast<char>(b - 0x80)), kb::AltShift);
  }
  return 1;
}

void TerminalInput::Decode(bool final, uint64_t nowMs) {
  size_t pos = 0;
  while (pos < held_.size()) {
    std::string_view rest = std::string_view(held_).substr(pos);
    if (skipping_) {
      const uint8_t b = static_cast<uint8_t>(rest[0]);
      if (b >= 0x20 && b <= 0x7E) {
        ++pos;
        skipping_ = b < 0x40;  // a final byte ends it
      } else {
        skipping_ = false;  // broken off: this byte is decoded afresh
      }
      continue;
    }
    size_t used = Step(rest, final, nowMs);
    if (used == 0) break;
    pos += used;
  }
  held_.erase(0, pos);
}

void TerminalInput::Feed(std::string_view bytes, uint64_t nowMs) {
  if (!bytes.empty()) {
    held_.append(bytes);
    heldMs_ = nowMs;
    Decode(false, nowMs);
    return;
  }
  int wait = OpenSequenceWaitMs();
  if (wait >= 0 && nowMs >= heldMs_ + static_cast<uint64_t>(wait)) {
    Decode(true, nowMs);
    skipping_ = false;
  }
}

bool TerminalInput::Next(InputEvent& event) {
  if (events_.empty()) return false;
  event = events_.front();
  events_.pop_front();
  return true;
}

int TerminalInput::OpenSequenceWaitMs() const {
  if (held_.empty() && !skipping_) return -1;
  return skipping_ || held_.starts_with(kMouseReportStart) ? kReportWaitMs : kSequenceWaitMs;
}

}  // namespace platform
