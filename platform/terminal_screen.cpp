// The terminal driver on ncursesw. ncurses keeps the terminal modes, knows the terminal's key
// sequences and diffs what it sends; we keep a copy of the shown cells so that only changed
// cells reach it, read the terminal's bytes ourselves and decode them (keys, SGR mouse reports
// with drags, characters), follow size changes, and keep a write-only way back out of full
// screen that works inside a signal handler.
#include "platform/terminal_screen.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/exit_guard.h"
#include "platform/terminal_input.h"

namespace platform {
namespace {

// Press, release and drag reports in the SGR encoding, and Alt keys as Esc and the key (mode
// 1036: an xterm otherwise sends Alt+O as the character with the top bit set). The user's
// own setting of 1036 is saved and restored; terminals without the modes ignore them.
constexpr const char* kModesOn = "\033[?1036s\033[?1036h\033[?1002h\033[?1006h";
constexpr const char* kModesOff = "\033[?1006l\033[?1002l\033[?1036r";
// Bytes taken from the terminal at a time; a paste is worked off in reads of this size.
constexpr size_t kReadSize = 4096;
// The key codes whose sequences the terminal library may know: its own and, above them, the
// ones it numbers for the terminal's extended capabilities.
constexpr int kLastKeyCode = KEY_MAX + 1024;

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
// Frames become + - |, the desktop's light shade a blank and the darker shades ':', so that a
// screen of shades stays readable; solid blocks (the large digits) stay solid.
wchar_t AsciiStandIn(char32_t c) {
  if (c < 0x80) return static_cast<wchar_t>(c);
  switch (c) {
    case 0x2500:
    case 0x2550:
      return L'-';
    case 0x2502:
    case 0x2551:
      return L'|';
    case 0x2591:  // light shade
    case 0x2580:  // upper half block: a button's shadow
    case 0x258C:  // half blocks: the sides of a history list's arrow
    case 0x2590:
      return L' ';
    case 0x2592:
    case 0x2593:
      return L':';
    case 0x2584:  // lower half block
      return L'_';
    case 0x25BA:
    case 0x2192:
      return L'>';
    case 0x25C4:
    case 0x2190:
      return L'<';
    case 0x25B2:
    case 0x2191:
      return L'^';
    case 0x25BC:
    case 0x2193:
      return L'v';
    case 0x2195:
      return L'|';
    case 0x2194:
      return L'-';
    case 0x25A0:
      return L'#';
    case 0x2022:
    case 0x25CB:
      return L'o';
    case 0x263A:
    case 0x263B:
      return L'@';
    case 0x221A:
      return L'v';
    default:
      break;
  }
  if (c >= 0x2500 && c <= 0x257F) return L'+';
  if (c >= 0x2580 && c <= 0x259F) return L'#';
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

// ---- size changes ------------------------------------------------------------------------

// SIGWINCH wakes the reader through a pipe, so that a wait for input ends at once.
int winchPipe[2] = {-1, -1};

void OnWindowChange(int) {
  int saved = errno;
  if (winchPipe[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = write(winchPipe[1], &b, 1);
  }
  errno = saved;
}

// Installed before ncurses starts, which then leaves size changes to us.
void WatchWindowChanges() {
  if (winchPipe[0] >= 0 || pipe2(winchPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnWindowChange;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// ---- what the terminal sends --------------------------------------------------------------

// The key sequences the terminal library knows for the current terminal, with its key names.
std::vector<TerminalInput::KeySequence> TerminalKeys() {
  std::vector<TerminalInput::KeySequence> keys;
  for (int code = KEY_MIN; code <= kLastKeyCode; ++code) {
    const char* name = keyname(code);
    for (int n = 0;; ++n) {
      char* bytes = keybound(code, n);
      if (!bytes) break;
      if (name) keys.push_back({bytes, name});
      std::free(bytes);
    }
  }
  return keys;
}

// How the locale's characters arrive: UTF-8, or one byte each.
TerminalInput::Setup InputSetup() {
  TerminalInput::Setup setup;
  setup.keys = TerminalKeys();
  setup.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!setup.utf8)
    for (int b = 0x80; b < 0x100; ++b) {
      wint_t w = btowc(b);
      setup.upper[b - 0x80] = w == WEOF ? 0 : static_cast<char32_t>(w);
    }
  return setup;
}

}  // namespace

std::string TerminalProblem(int inFd, int outFd, const char* term) {
  const std::string needsOne = " is not a terminal (the full screen needs one)";
  if (!isatty(inFd)) return (inFd == STDIN_FILENO ? "standard input" : "the input") + needsOne;
  if (!isatty(outFd)) return (outFd == STDOUT_FILENO ? "standard output" : "the output") + needsOne;
  constexpr const char* kSetTerm = "; set TERM to the terminal's type";
  const char* name = term ? term : std::getenv("TERM");
  if (!name || !*name) return std::string("cannot use the terminal: TERM is not set") + kSetTerm;
  const std::string which = std::string("cannot use the terminal (TERM=") + name + "): ";
  // Looked up on its own, so that nothing reaches the terminal before it is found fit.
  TERMINAL* saved = cur_term;
  int err = 0;
  if (setupterm(name, outFd, &err) != OK) {
    set_curterm(saved);
    return which + "its type is unknown" + kSetTerm;
  }
  const char* cup = tigetstr("cup");
  const bool placesCursor = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  del_curterm(set_curterm(saved));
  if (!placesCursor) return which + "it cannot place the cursor" + kSetTerm;
  return {};
}

void RestoreTerminal() {
  if (!restore.active.exchange(false)) return;
  WriteAll(restore.fd, restore.seq.data(), restore.seqLen);
  if (restore.haveModes) tcsetattr(restore.fd, TCSADRAIN, &restore.modes);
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
  int inFd = -1;
  bool inputGone = false;  // the terminal's input ended (hung up)
  bool resized = false;
  std::array<char, kReadSize> readBuffer{};
  std::unique_ptr<WriteMeter> meter;  // only while a benchmark counts
  uint64_t bytes = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  void Open(int inFdArg, int outFdArg, const char* term);
  void Close();
  // Runs an ncurses call and counts what it wrote.
  template <class F>
  auto Metered(F&& f) {
    if (!meter) return f();
    struct Count {
      Impl& self;
      uint64_t before;
      ~Count() { self.bytes += self.meter->Written() - before; }
    } count{*this, meter->Written()};
    return f();
  }
  void Put(int x, int y, Cell c);
  void Attributes(uint8_t attr, attr_t& attrs, short& pair);
  uint64_t NowMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  }
  // Waits up to waitMs for the terminal's bytes and takes what came (nothing on a time-out).
  std::string_view ReadSome(int waitMs);
  void TakeResize();
  void TakeSize();
};

void TerminalScreen::Impl::Open(int inFdArg, int outFdArg, const char* term) {
  static bool handlersInstalled = false;
  if (!handlersInstalled) {
    // Before ncurses starts, so that it leaves SIGINT and SIGTERM to the exit clean-ups.
    InstallExitSignalHandlers();
    AtExit(RestoreTerminal);
    handlersInstalled = true;
  }
  std::string problem = TerminalProblem(inFdArg, outFdArg, term);
  outFd = outFdArg;
  restore.haveModes = tcgetattr(outFd, &restore.modes) == 0;
  // Copies of our own for ncurses' streams, kept from child processes.
  int inDup = fcntl(inFdArg, F_DUPFD_CLOEXEC, 0), outDup = fcntl(outFd, F_DUPFD_CLOEXEC, 0);
  in = inDup >= 0 ? fdopen(inDup, "r") : nullptr;
  out = outDup >= 0 ? fdopen(outDup, "w") : nullptr;
  if (problem.empty() && in && out) {
    WatchWindowChanges();
    screen = newterm(term, out, in);
  }
  if (!screen) {
    // Nothing can be shown or typed: the caller says why, with the terminal as it was.
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    in = out = nullptr;
    if (problem.empty()) problem = "cannot use the terminal; set TERM to its type";
    throw TerminalUnavailable(problem);
  }
  inFd = fileno(in);
  set_term(screen);
  raw();
  noecho();
  nonl();
  meta(stdscr, TRUE);
  // The terminal is told to send its keypad's sequences, the ones its description names.
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  input = TerminalInput(InputSetup());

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
  std::memcpy(restore.seq.data(), kModesOff, std::strlen(kModesOff));
  restore.seqLen = std::strlen(kModesOff);
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) AppendCapability(cap);

  Metered([&] {
    WriteAll(outFd, kModesOn, std::strlen(kModesOn));
    return 0;
  });
  restore.active = true;
  TakeSize();
}

void TerminalScreen::Impl::Close() {
  if (!screen) return;
  if (restore.active.exchange(false)) {
    Metered([&] {
      WriteAll(outFd, kModesOff, std::strlen(kModesOff));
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
  input.SetScreenSize(cols, rows);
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

std::string_view TerminalScreen::Impl::ReadSome(int waitMs) {
  std::array<pollfd, 2> p = {{{inputGone ? -1 : inFd, POLLIN, 0}, {winchPipe[0], POLLIN, 0}}};
  if (poll(p.data(), p.size(), waitMs) <= 0) return {};
  if (p[1].revents & POLLIN) {
    char drain[64];
    while (read(winchPipe[0], drain, sizeof drain) > 0) {
    }
    resized = true;
  }
  if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return {};
  ssize_t n = read(inFd, readBuffer.data(), readBuffer.size());
  if (n > 0) return {readBuffer.data(), static_cast<size_t>(n)};
  // The end of the input (the terminal hung up): from now on only time passes, without spinning.
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) inputGone = true;
  return {};
}

void TerminalScreen::Impl::TakeResize() {
  resized = false;
  winsize ws{};
  if (ioctl(outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  TakeSize();
  clearok(curscr, TRUE);  // the terminal may have reflowed what it showed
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
    if (m.resized) {
      m.TakeResize();
      event = InputEvent{};
      event.kind = InputKind::Resize;
      return true;
    }
    if (m.input.Next(event)) return true;
    int open = m.input.OpenSequenceWaitMs();
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (open < 0 && left <= 0 && looked) return false;
    std::string_view bytes = m.ReadSome(open >= 0 ? open : std::max(left, 0));
    m.input.Feed(bytes, m.NowMs());
  }
}

void TerminalScreen::Bell() {
  impl_->Metered([] { return beep(); });
}

void TerminalScreen::CountBytes() {
  if (!impl_->meter) impl_->meter = std::make_unique<WriteMeter>();
}

uint64_t TerminalScreen::BytesWritten() const {
  return impl_->bytes;
}

}  // namespace platform
