// The terminal driver on ncursesw. ncurses keeps the terminal modes, decodes key sequences and
// diffs what it sends; we keep a copy of the shown cells so that only changed cells reach it,
// read mouse reports ourselves (SGR, with drags) and keep a write-only way back out of full
// screen that works inside a signal handler.
#include "platform/terminal_screen.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/exit_guard.h"
#include "platform/keys.h"

namespace platform {
namespace {

constexpr const char* kMouseOn = "\033[?1002h\033[?1006h";
constexpr const char* kMouseOff = "\033[?1006l\033[?1002l";
// The code ncurses gives for the start of an SGR mouse report once we define it.
constexpr int kSgrMouseKey = KEY_MAX + 1;
// How long the rest of a mouse report may take to arrive; it is sent in one piece.
constexpr int kReportWaitMs = 50;
constexpr size_t kMaxReportLength = 24;
constexpr int kEscDelayMs = 25;

// ---- key tables -------------------------------------------------------------------------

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
  bool resize = false;
};

// With `alt` (an Esc came just before) the key's Alt code where the PC has one.
DecodedKey DecodeKeyName(std::string_view name, bool alt) {
  if (name == "KEY_RESIZE") return {0, 0, false, true};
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

// The CP437 byte of a character typed on a terminal, 0 when the code page has none.
uint8_t Cp437FromUnicode(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<uint8_t>(ch);
  for (int b = 0x80; b < 0x100; ++b)
    if (Cp437ToUnicode(static_cast<uint8_t>(b)) == ch) return static_cast<uint8_t>(b);
  return 0;
}

// ---- output -----------------------------------------------------------------------------

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to the terminal's.
constexpr std::array<short, 8> kPcToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                              COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                              COLOR_YELLOW, COLOR_WHITE};

// Which PC colours read as a light background without colours (grey and the bright ones).
constexpr std::array<bool, 16> kLightColor = {false, false, false, false, false, false,
                                              false, true,  false, true,  true,  true,
                                              true,  true,  true,  true};

// A plain-text stand-in for a glyph on a terminal whose character set is not Unicode.
wchar_t AsciiStandIn(char32_t c) {
  if (c < 0x80) return static_cast<wchar_t>(c);
  if (c == 0x2500 || c == 0x2550) return L'-';
  if (c == 0x2502 || c == 0x2551) return L'|';
  if (c >= 0x2500 && c <= 0x257F) return L'+';
  if (c >= 0x2580 && c <= 0x259F) return L'#';
  if (c == 0x263A || c == 0x263B) return L'@';
  return L'?';
}

// Bytes the calling thread has written so far, from the kernel's I/O accounting. ncurses writes
// straight to the terminal's descriptor, never through a stream of ours, so this is where every
// byte it sends can be counted.
class WriteMeter {
 public:
  WriteMeter() {
    fd_ = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fd_ = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  }
  ~WriteMeter() {
    if (fd_ >= 0) close(fd_);
  }
  WriteMeter(const WriteMeter&) = delete;
  WriteMeter& operator=(const WriteMeter&) = delete;
  uint64_t Written() const {
    if (fd_ < 0) return 0;
    char buf[512];
    ssize_t n = pread(fd_, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = '\0';
    const char* p = std::strstr(buf, "wchar:");
    return p ? std::strtoull(p + 6, nullptr, 10) : 0;
  }

 private:
  int fd_ = -1;
};

// ---- the way back, usable from a signal handler ----------------------------------------

struct RestoreState {
  std::atomic<bool> active{false};
  int fd = -1;
  bool haveModes = false;
  termios modes{};
  std::array<char, 512> seq{};
  size_t seqLen = 0;
};
RestoreState restore;

void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Appends a terminfo string without its padding marks ($<5>), which only ncurses understands.
void AppendCapability(const char* capName) {
  const char* s = tigetstr(capName);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  for (; *s; ++s) {
    if (s[0] == '$' && s[1] == '<') {
      const char* close = std::strchr(s, '>');
      if (close) {
        s = close;
        continue;
      }
    }
    if (restore.seqLen < restore.seq.size()) restore.seq[restore.seqLen++] = *s;
  }
}

}  // namespace

void RestoreTerminal() {
  if (!restore.active.exchange(false)) return;
  WriteAll(restore.fd, restore.seq.data(), restore.seqLen);
  if (restore.haveModes) tcsetattr(restore.fd, TCSADRAIN, &restore.modes);
}

// ---- input decoding ---------------------------------------------------------------------

void TerminalInput::Key(uint16_t keyCode, uint8_t shift) {
  InputEvent e;
  e.kind = InputKind::Key;
  e.keyCode = keyCode;
  e.shift = shift;
  events_.push_back(e);
}

void TerminalInput::Character(char32_t ch) {
  if (ch == '\r' || ch == '\n') return Key(kb::Enter, 0);
  if (ch == '\t') return Key(kb::Tab, 0);
  if (ch == 8 || ch == 127) return Key(kb::Back, 0);
  if (ch >= 1 && ch <= 26) return Key(KeyCodeForChar(static_cast<uint8_t>(ch)), kb::CtrlShift);
  if (ch < 0x20) return;  // Ctrl+@, Ctrl+\ and the like: no code the program uses
  if (ch < 0x7F) return Key(KeyCodeForChar(static_cast<uint8_t>(ch)), 0);
  // A terminal in 8-bit meta mode sends Alt+letter with the high bit set.
  if (ch >= 0xE0 && ch <= 0xFA)
    if (uint16_t alt = AltCode(static_cast<char>(ch - 0x80))) return Key(alt, kb::AltShift);
  if (uint8_t b = Cp437FromUnicode(ch)) Key(b, 0);
}

void TerminalInput::NamedKey(std::string_view name, bool alt) {
  DecodedKey key = DecodeKeyName(name, alt);
  // An Esc that the key could not take as Alt was pressed on its own.
  if (alt && !key.altTaken) Key(kb::Esc, 0);
  if (key.resize) {
    InputEvent e;
    e.kind = InputKind::Resize;
    events_.push_back(e);
  } else if (key.code) {
    Key(key.code, key.shift);
  }
}

void TerminalInput::MouseReport(int b, int x, int y, bool release, uint64_t nowMs) {
  InputEvent e;
  e.x = std::max(x - 1, 0);
  e.y = std::max(y - 1, 0);
  e.shift = (b & 4 ? kb::LeftShift : 0) | (b & 8 ? kb::AltShift : 0) | (b & 16 ? kb::CtrlShift : 0);
  // Report button numbers: 0 left, 1 middle, 2 right, 3 none.
  static constexpr std::array<uint8_t, 4> kButtonBit = {0x01, 0x04, 0x02, 0x00};
  uint8_t button = kButtonBit[b & 3];
  if (b & 64) {
    if ((b & 3) > 1) return;  // sideways wheel
    e.kind = InputKind::MouseWheel;
    e.wheel = (b & 3) ? 1 : -1;
    e.buttons = held_;
  } else if (b & 32) {
    held_ |= button;
    e.kind = InputKind::MouseMove;
    e.buttons = held_;
  } else if (release) {
    held_ &= static_cast<uint8_t>(~button);
    e.kind = InputKind::MouseUp;
    e.buttons = held_;
  } else {
    if (!button) return;
    held_ |= button;
    e.kind = InputKind::MouseDown;
    e.buttons = held_;
    e.doubleClick = lastPress_.button == button && lastPress_.x == e.x && lastPress_.y == e.y &&
                    nowMs - lastPress_.ms <= kDoubleClickMs;
    // A third click starts a new pair instead of making another double click.
    lastPress_ = e.doubleClick ? Press{} : Press{button, e.x, e.y, nowMs};
  }
  events_.push_back(e);
}

void TerminalInput::MouseReportChar(char32_t ch, uint64_t nowMs) {
  if (ch == 'M' || ch == 'm') {
    inReport_ = false;
    std::array<int, 3> v{};
    std::string_view rest = report_;
    for (int i = 0; i < 3; ++i) {
      size_t end = i < 2 ? rest.find(';') : rest.size();
      if (end == std::string_view::npos || !ParseInt(rest.substr(0, end), v[i])) return;
      rest = i < 2 ? rest.substr(end + 1) : std::string_view{};
    }
    return MouseReport(v[0], v[1], v[2], ch == 'm', nowMs);
  }
  // An overlong report is read to its end and then dropped.
  if (report_.size() < kMaxReportLength)
    report_ += static_cast<char>(ch);
  else
    report_[0] = 'x';
}

void TerminalInput::Feed(const Read& read, uint64_t nowMs) {
  if (inReport_) {
    char32_t c = read.ch;
    if (read.kind == Read::Char && ((c >= '0' && c <= '9') || c == ';' || c == 'M' || c == 'm'))
      return MouseReportChar(c, nowMs);
    // The report broke off: what was gathered is dropped, what came instead is input.
    inReport_ = false;
    if (read.kind == Read::Nothing) return;
  }
  bool alt = escape_;
  escape_ = false;
  switch (read.kind) {
    case Read::Nothing:
      if (alt) Key(kb::Esc, 0);
      return;
    case Read::Char:
      if (read.ch == 27) {
        if (alt) Key(kb::Esc, 0);
        escape_ = true;
        return;
      }
      if (alt) {
        uint16_t code = read.ch < 0x80 ? AltCode(static_cast<char>(read.ch)) : kb::NoKey;
        if (code) return Key(code, kb::AltShift);
        Key(kb::Esc, 0);
      }
      return Character(read.ch);
    case Read::Key:
      if (read.keyName == kMouseReport) {
        if (alt) Key(kb::Esc, 0);
        inReport_ = true;
        report_.clear();
        return;
      }
      return NamedKey(read.keyName, alt);
  }
}

bool TerminalInput::Next(InputEvent& event) {
  if (events_.empty()) return false;
  event = events_.front();
  events_.pop_front();
  return true;
}

int TerminalInput::OpenSequenceWaitMs() const {
  if (inReport_) return kReportWaitMs;
  return escape_ ? 0 : -1;
}

// ---- the driver -------------------------------------------------------------------------

struct TerminalScreen::Impl {
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int outFd = -1;
  int cols = 80, rows = 25;
  ScreenMode mode = ScreenMode::Color;
  bool manyColors = false;            // colours 8-15 exist: no bold needed for bright ones
  std::array<wchar_t, 256> glyphs{};  // what each CP437 byte is shown as
  std::vector<Cell> shown;
  bool shownValid = false;
  int curX = -1, curY = -1;
  bool curVisible = true;
  std::array<short, 256> pairs{};  // colour pair of each attribute, 0 while not allocated
  short nextPair = 1;
  TerminalInput input;
  WriteMeter meter;
  uint64_t bytes = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  void Open(int inFd, int outFdArg, const char* term);
  void Close();
  // Runs an ncurses call and counts what it wrote.
  template <class F>
  auto Metered(F&& f) {
    uint64_t before = meter.Written();
    struct Count {
      Impl& self;
      uint64_t before;
      ~Count() { self.bytes += self.meter.Written() - before; }
    } count{*this, before};
    return f();
  }
  void Put(int x, int y, Cell c);
  void Attributes(uint8_t attr, attr_t& attrs, short& pair);
  uint64_t NowMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  }
  TerminalInput::Read ReadOne(int waitMs);
  void TakeSize();
};

void TerminalScreen::Impl::Open(int inFd, int outFdArg, const char* term) {
  static bool handlersInstalled = false;
  if (!handlersInstalled) {
    // Before ncurses starts, so that it leaves SIGINT and SIGTERM to the exit clean-ups.
    InstallExitSignalHandlers();
    AtExit(RestoreTerminal);
    handlersInstalled = true;
  }
  outFd = outFdArg;
  restore.haveModes = tcgetattr(outFd, &restore.modes) == 0;
  // Copies of our own for ncurses' streams, kept from child processes.
  int inDup = fcntl(inFd, F_DUPFD_CLOEXEC, 0), outDup = fcntl(outFd, F_DUPFD_CLOEXEC, 0);
  in = inDup >= 0 ? fdopen(inDup, "r") : nullptr;
  out = outDup >= 0 ? fdopen(outDup, "w") : nullptr;
  if (in && out) screen = newterm(term, out, in);
  if (!screen) {
    // Nothing can be shown or typed: end here, with the terminal as it was.
    const char* name = term ? term : std::getenv("TERM");
    std::fprintf(stderr, "%s: cannot use the terminal (TERM=%s); set TERM to its type\n",
                 program_invocation_short_name, name ? name : "");
    RunExitCleanups();
    std::fflush(nullptr);
    _exit(1);
  }
  set_term(screen);
  set_escdelay(kEscDelayMs);
  raw();
  noecho();
  nonl();
  meta(stdscr, TRUE);
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  define_key("\033[<", kSgrMouseKey);

  const char* noColor = std::getenv("NO_COLOR");
  if (noColor && *noColor) {
    mode = ScreenMode::BlackWhite;
  } else if (has_colors() && start_color() == OK) {
    mode = ScreenMode::Color;
    manyColors = COLORS >= 16;
  } else {
    mode = ScreenMode::Monochrome;
  }
  // Glyphs the locale's character set cannot carry get a plain-text stand-in.
  for (int b = 0; b < 256; ++b) {
    char32_t g = Cp437ToUnicode(static_cast<uint8_t>(b));
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    bool fits = g < 0x80 || std::wcrtomb(bytes, static_cast<wchar_t>(g), &state) != size_t(-1);
    glyphs[b] = fits ? static_cast<wchar_t>(g) : AsciiStandIn(g);
  }

  restore.fd = outFd;
  restore.seqLen = 0;
  std::memcpy(restore.seq.data(), kMouseOff, std::strlen(kMouseOff));
  restore.seqLen = std::strlen(kMouseOff);
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) AppendCapability(cap);

  Metered([&] {
    WriteAll(outFd, kMouseOn, std::strlen(kMouseOn));
    return 0;
  });
  restore.active = true;
  TakeSize();
}

void TerminalScreen::Impl::Close() {
  if (!screen) return;
  if (restore.active.exchange(false)) {
    Metered([&] {
      WriteAll(outFd, kMouseOff, std::strlen(kMouseOff));
      curs_set(1);
      return endwin();
    });
  }
  delscreen(screen);
  screen = nullptr;
  std::fclose(in);
  std::fclose(out);
}

void TerminalScreen::Impl::TakeSize() {
  cols = std::max(COLS, 1);
  rows = std::max(LINES, 1);
  shown.assign(static_cast<size_t>(cols) * rows, Cell{});
  shownValid = false;
}

void TerminalScreen::Impl::Attributes(uint8_t attr, attr_t& attrs, short& pair) {
  int fg = attr & 0x0F, bg = attr >> 4;
  attrs = A_NORMAL;
  pair = 0;
  if (mode != ScreenMode::Color) {
    if (fg & 8) attrs |= A_BOLD;
    if (kLightColor[bg]) attrs |= A_REVERSE;
    // The monochrome display shows blue-on-black as underlined text.
    if (mode == ScreenMode::Monochrome && (fg & 7) == 1 && bg == 0) attrs |= A_UNDERLINE;
    return;
  }
  short cf = kPcToCurses[fg & 7], cb = kPcToCurses[bg & 7];
  if (manyColors) {
    if (fg & 8) cf += 8;
    if (bg & 8) cb += 8;
  } else if (fg & 8) {
    attrs |= A_BOLD;
  }
  if (cf == COLOR_WHITE && cb == COLOR_BLACK) return;  // pair 0 is grey on black already
  int key = cb << 4 | cf;
  if (pairs[key] == 0 && nextPair < COLOR_PAIRS && init_pair(nextPair, cf, cb) == OK)
    pairs[key] = nextPair++;
  pair = pairs[key];
}

void TerminalScreen::Impl::Put(int x, int y, Cell c) {
  wchar_t text[2] = {glyphs[c.ch], L'\0'};
  attr_t attrs;
  short pair;
  Attributes(c.attr, attrs, pair);
  cchar_t cc;
  setcchar(&cc, text, attrs, pair, nullptr);
  // The last cell of the screen reports an error (the cursor cannot advance) but is shown.
  mvwadd_wch(stdscr, y, x, &cc);
}

TerminalInput::Read TerminalScreen::Impl::ReadOne(int waitMs) {
  wtimeout(stdscr, waitMs);
  wint_t ch = 0;
  auto begin = std::chrono::steady_clock::now();
  int r = Metered([&] { return wget_wch(stdscr, &ch); });
  TerminalInput::Read read;
  if (r == ERR && waitMs > 0) {
    // Input that is readable yet gives nothing is at its end (not a terminal, or gone): wait
    // out the time instead of coming straight back, which would spin.
    int spent = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - begin)
                                     .count());
    pollfd p{fileno(in), POLLIN, 0};
    if (spent < waitMs && poll(&p, 1, 0) > 0) poll(nullptr, 0, waitMs - spent);
  }
  if (r == OK) {
    read.kind = TerminalInput::Read::Char;
    read.ch = static_cast<char32_t>(ch);
  } else if (r == KEY_CODE_YES) {
    read.kind = TerminalInput::Read::Key;
    if (static_cast<int>(ch) == kSgrMouseKey) {
      read.keyName = TerminalInput::kMouseReport;
    } else if (const char* name = keyname(static_cast<int>(ch))) {
      read.keyName = name;
    }
  }
  return read;
}

TerminalScreen::TerminalScreen() : impl_(std::make_unique<Impl>()) {
  impl_->Open(STDIN_FILENO, STDOUT_FILENO, nullptr);
}

TerminalScreen::TerminalScreen(int inFd, int outFd, const char* term)
    : impl_(std::make_unique<Impl>()) {
  impl_->Open(inFd, outFd, term);
}

TerminalScreen::~TerminalScreen() {
  impl_->Close();
}

int TerminalScreen::Columns() const {
  return impl_->cols;
}
int TerminalScreen::Rows() const {
  return impl_->rows;
}
ScreenMode TerminalScreen::Mode() const {
  return impl_->mode;
}

void TerminalScreen::Update(const Cell* cells) {
  Impl& m = *impl_;
  // Whole rows are compared first: most updates change nothing or a few rows.
  static_assert(sizeof(Cell) == 2, "cells are compared as bytes");
  auto same = [&](size_t from, size_t count) {
    return m.shownValid && std::memcmp(&m.shown[from], cells + from, count * sizeof(Cell)) == 0;
  };
  if (same(0, m.shown.size())) return;
  const size_t cols = static_cast<size_t>(m.cols);
  for (int y = 0; y < m.rows; ++y) {
    size_t row = static_cast<size_t>(y) * cols;
    if (same(row, cols)) continue;
    for (size_t x = 0; x < cols; ++x) {
      if (m.shownValid && m.shown[row + x] == cells[row + x]) continue;
      m.shown[row + x] = cells[row + x];
      m.Put(static_cast<int>(x), y, cells[row + x]);
    }
  }
  m.shownValid = true;
  wmove(stdscr, std::clamp(m.curY, 0, m.rows - 1), std::clamp(m.curX, 0, m.cols - 1));
  m.Metered([] {
    wnoutrefresh(stdscr);
    return doupdate();
  });
}

void TerminalScreen::SetCursor(int x, int y, bool visible) {
  Impl& m = *impl_;
  bool moved = x != m.curX || y != m.curY;
  bool shownChanged = visible != m.curVisible;
  if (!moved && !shownChanged) return;
  m.curX = x;
  m.curY = y;
  m.curVisible = visible;
  // A hidden cursor may stay wherever drawing left it: no moves are sent for it.
  leaveok(stdscr, visible ? FALSE : TRUE);
  m.Metered([&] {
    if (shownChanged) curs_set(visible ? 1 : 0);
    if (visible) {
      wmove(stdscr, std::clamp(y, 0, m.rows - 1), std::clamp(x, 0, m.cols - 1));
      wnoutrefresh(stdscr);
      doupdate();
    }
    return 0;
  });
}

bool TerminalScreen::ReadInput(InputEvent& event, int timeoutMs) {
  Impl& m = *impl_;
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (bool looked = false;; looked = true) {
    if (m.input.Next(event)) {
      if (event.kind == InputKind::Resize) {
        m.TakeSize();
        clearok(curscr, TRUE);  // the terminal may have reflowed what it showed
      }
      return true;
    }
    int open = m.input.OpenSequenceWaitMs();
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (open < 0 && left <= 0 && looked) return false;
    m.input.Feed(m.ReadOne(open >= 0 ? open : std::max(left, 0)), m.NowMs());
  }
}

void TerminalScreen::Bell() {
  impl_->Metered([] { return beep(); });
}

uint64_t TerminalScreen::BytesWritten() const {
  return impl_->bytes;
}

}  // namespace platform
