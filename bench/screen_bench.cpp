// The terminal driver on a pseudo-terminal at 80x25: bytes sent for an unchanged screen and
// for a small change, and the CPU time of an idle application.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>

#include <langinfo.h>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "platform/terminal_screen.h"
#include "ui/program.h"

namespace {

using platform::Cell;
constexpr int kCols = 80, kRows = 25;
constexpr double kIdleSeconds = 10;

// Reads the terminal's side of the pty all the time, so the driver's writes never block, and
// counts what arrives there.
class PtyReader {
 public:
  explicit PtyReader(int master) : master_(master), thread_([this] { Loop(); }) {}
  ~PtyReader() {
    stop_ = true;
    thread_.join();
  }
  // Waits until nothing more has come for a while, then tells how much came in all.
  uint64_t Settled() {
    uint64_t last = seen_;
    for (int quiet = 0; quiet < 5;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      uint64_t now = seen_;
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    return last;
  }

 private:
  void Loop() {
    char buf[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 250) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) seen_ += static_cast<uint64_t>(n);
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> seen_{0};
  std::thread thread_;
};

// A screen like the program's: menu bar, desktop, a framed window with a value, status line.
std::vector<Cell> TypicalScreen() {
  std::vector<Cell> cells(kCols * kRows, Cell{0xB1, 0x17});
  auto put = [&](int x, int y, const char* text, uint8_t attr) {
    for (; *text && x < kCols; ++text, ++x) cells[y * kCols + x] = Cell{uint8_t(*text), attr};
  };
  for (int x = 0; x < kCols; ++x) cells[x] = cells[(kRows - 1) * kCols + x] = Cell{' ', 0x70};
  put(1, 0, " \x01  Volba portu  Ovladani    Data na obrazovku    Soubor", 0x70);
  put(1, kRows - 1, "F1 Napoveda  F2 Frekvence  F3 Perioda  F10 Menu  Alt+X Exit", 0x70);
  for (int y = 5; y < 12; ++y)
    for (int x = 10; x < 60; ++x) cells[y * kCols + x] = Cell{' ', 0x1F};
  for (int x = 11; x < 59; ++x) cells[5 * kCols + x] = cells[11 * kCols + x] = Cell{0xCD, 0x1F};
  put(30, 8, "12.345678 kHz", 0x1E);
  return cells;
}

bool Utf8Locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
  return std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

}  // namespace

int main() {
  if (!Utf8Locale()) std::fprintf(stderr, "screen_bench: no UTF-8 locale, glyphs as ASCII\n");
  // The size must come from the pty, not from the environment.
  unsetenv("LINES");
  unsetenv("COLUMNS");
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kCols;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("screen_bench: openpty");
    return 1;
  }
  int status = 0;
  {
    PtyReader reader(master);
    platform::TerminalScreen screen(slave, slave, "xterm-256color");
    screen.CountBytes();
    if (screen.Columns() != kCols || screen.Rows() != kRows) {
      std::fprintf(stderr, "screen_bench: driver sees %dx%d\n", screen.Columns(), screen.Rows());
      return 1;
    }
    std::vector<Cell> cells = TypicalScreen();
    screen.SetCursor(0, 0, false);
    screen.Update(cells.data());
    reader.Settled();

    // Each figure is also checked against what reached the terminal's side of the pty.
    auto measure = [&](const char* what) {
      uint64_t before = screen.BytesWritten(), seenBefore = reader.Settled();
      screen.Update(cells.data());
      uint64_t bytes = screen.BytesWritten() - before, seen = reader.Settled() - seenBefore;
      if (bytes != seen) {
        std::fprintf(stderr, "screen_bench: %s: driver counted %llu bytes, pty saw %llu\n", what,
                     static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(seen));
        status = 1;
      }
      return bytes;
    };
    bench::Figure("unchanged_bytes", static_cast<double>(measure("unchanged")));

    // All ten characters of the value change, as a live readout's do; the worst of several.
    uint64_t worst = 0;
    const char* values[] = {"9876543210", "0123456789"};
    for (int round = 0; round < 8; ++round) {
      const char* v = values[round % 2];
      for (int i = 0; i < 10; ++i) cells[8 * kCols + 30 + i].ch = static_cast<uint8_t>(v[i]);
      worst = std::max(worst, measure("change"));
    }
    bench::Figure("change_bytes", static_cast<double>(worst));

    // The idle event loop: a framework application that gets no input at all.
    {
      TApplication app(screen);
      app.InitScreen();
      TEvent event;
      double cpuBefore = bench::CpuSeconds(), start = bench::NowMs();
      while (bench::NowMs() - start < kIdleSeconds * 1000) {
        app.GetEvent(event);
        if (event.what != evNothing) app.HandleEvent(event);
      }
      bench::Figure("idle_cpu_s", bench::CpuSeconds() - cpuBefore);
    }
  }
  close(slave);
  close(master);
  return status;
}
