#pragma once
// citac in tmux, talking to citac-sim over a real pseudo-terminal on COM1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tmux_harness.h"

namespace e2e {

// The characters of a UTF-8 text, one cell each.
inline std::vector<std::string> Characters(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// The first column on row y where `text` stands, -1 when it does not.
inline int ColumnOf(const Screen& s, std::string_view text, int y) {
  const std::vector<std::string> chars = Characters(text);
  for (int x = 0; x < 80; ++x) {
    size_t i = 0;
    while (i < chars.size() && s.CharAt(x + static_cast<int>(i), y) == chars[i]) ++i;
    if (i == chars.size()) return x;
  }
  return -1;
}

// The characters of `w` cells from (x, y).
inline std::string Cells(const Screen& s, int x, int y, int w) {
  std::string out;
  for (int i = 0; i < w; ++i) out += s.CharAt(x + i, y);
  return out;
}

constexpr const char* kSetupTitle = "ZADEJTE PARAMETRY UKLADANI";
constexpr const char* kMonitorTitle = "MERENI A UKLADANI DAT";
constexpr const char* kEndButton = "UKONCIT MERENI A UKLADANI";

// The lines of a measurement file without their CR LF; a last one without it is marked.
inline std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

inline bool WaitForLines(const std::string& path, size_t n, Ms timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (FileLines(path).size() >= n) return true;
    usleep(20'000);
  }
  return false;
}

constexpr const char* kReadoutTitle = "PRO UKONCENI STISKNETE LIBOVOLNOU KLAVESU";
constexpr const char* kLinkError = "Nastala chyba v komunikaci s";

// The text from (x, y) up to the first blank, at most `w` cells.
inline std::string Word(const Screen& s, int x, int y, int w) {
  std::string cells = Cells(s, x, y, w);
  return cells.substr(0, cells.find(' '));
}

// The value of the normal readout in an 80 x 25 terminal: column 20, row 2 of the 55 x 5
// window centred at (12, 10).
inline std::string Value(const Screen& s) {
  return Word(s, 32, 12, 34);
}

// A number with a decimal point: digits on both sides, an optional minus in front.
inline bool IsReading(const std::string& v) {
  auto digits = [&](size_t from) {
    size_t to = from;
    while (to < v.size() && v[to] >= '0' && v[to] <= '9') ++to;
    return to;
  };
  size_t start = !v.empty() && v[0] == '-' ? 1 : 0;
  size_t point = digits(start);
  return point > start && point < v.size() && v[point] == '.' && digits(point + 1) == v.size() &&
         v.size() > point + 1;
}

// A stamped measurement line: H:MM:SS (hour 0 to 23 without a leading zero), four blanks and
// a reading.
inline bool IsStampedLine(const std::string& line) {
  auto two = [&](size_t at, char top) {
    return at + 1 < line.size() && line[at] >= '0' && line[at] <= top && line[at + 1] >= '0' &&
           line[at + 1] <= '9';
  };
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2) return false;
  int hour = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    hour = hour * 10 + (line[i] - '0');
  }
  if (hour > 23 || (colon == 2 && line[0] == '0')) return false;
  return two(colon + 1, '5') && line.compare(colon + 3, 1, ":") == 0 && two(colon + 4, '5') &&
         line.compare(colon + 6, 4, "    ") == 0 && IsReading(line.substr(colon + 10));
}

// What the enlarged readout's eight glyphs show in an 80 x 25 terminal (the 69 x 12 window
// centred at (5, 6), the first glyph at (9, 9), one every 8 columns): digits, '-', a blank
// for an unlit position, '.' after a lit decimal point, '?' for another pattern.
inline std::string LargeText(const Screen& s) {
  static constexpr std::pair<uint8_t, char> kDigits[] = {
      {0x3F, '0'}, {0x06, '1'}, {0x5B, '2'}, {0x4F, '3'}, {0x66, '4'}, {0x6D, '5'},
      {0x7D, '6'}, {0x07, '7'}, {0x7F, '8'}, {0x6F, '9'}, {0x40, '-'}, {0x00, ' '}};
  const std::string lower = "\u2584", full = "\u2588";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    const int x = 9 + 8 * i, y = 9;
    auto lit = [&](int dx, int dy, const std::string& ch) {
      return s.CharAt(x + dx, y + dy) == ch;
    };
    // One cell of each segment that no other segment shares: a, b, c, d, e, f, g.
    const uint8_t code = (lit(2, 0, lower) ? 0x01 : 0) | (lit(4, 1, full) ? 0x02 : 0) |
                         (lit(4, 3, full) ? 0x04 : 0) | (lit(2, 4, lower) ? 0x08 : 0) |
                         (lit(0, 3, full) ? 0x10 : 0) | (lit(0, 1, full) ? 0x20 : 0) |
                         (lit(2, 2, lower) ? 0x40 : 0);
    char ch = '?';
    for (auto [c, d] : kDigits)
      if (c == code) ch = d;
    out += ch;
    if (lit(6, 4, lower)) out += '.';
  }
  return out;
}

// The enlarged readout's text without the blanks of unlit positions in front.
inline std::string LargeValue(const Screen& s) {
  std::string text = LargeText(s);
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

class CitacTest : public ::testing::Test {
 protected:
  void TearDown() override {
    session_.reset();
    sim_.Stop();
  }

  // Starts the simulator (with `faults`) and citac on it; waits for the first screen. Under a
  // shell, citac is not tmux's own child: tmux continues a stopped child at once, a grandchild
  // stays stopped.
  void Start(std::vector<std::string> faults = {}, bool underShell = false) {
    StartSim(std::move(faults));
    Launch({"--com1", link_, "--com2", dir_ + "/none"}, underShell);
  }
  void StartSim(std::vector<std::string> faults = {}) {
    SimProcess::Options sim;
    sim.link = link_;
    sim.record = record_;
    sim.faults = std::move(faults);
    ASSERT_TRUE(sim_.Start(sim)) << sim_.Error();
  }
  // citac with `args` alone, no simulator started for it.
  void Launch(std::vector<std::string> args, bool underShell = false, SessionOptions options = {}) {
    std::vector<std::string> argv = {CITAC_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    if (underShell) argv.insert(argv.begin(), {"sh", "-c", "\"$0\" \"$@\"; exit $?"});
    session_ = std::make_unique<TmuxSession>(argv, std::move(options));
    ASSERT_TRUE(session_->Ok()) << session_->Error();
    ASSERT_TRUE(session_->WaitForText("Alt+X Exit")) << session_->Describe();
  }
  // Esc closes the link-error notice (or a readout); the readout closes with it. The notice
  // hides the readout's title, so both must be gone before the next key.
  void CloseReadoutNotice() {
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(S().WaitFor([](const Screen& s) {
      return !s.Has(kReadoutTitle) && !s.Has(kLinkError) && s.Has("Alt+X Exit");
    })) << S().Describe();
  }
  // Alt+X ends the program, still answering keys, with code 0.
  void ExpectCleanExit() {
    ASSERT_TRUE(S().Keys({"M-x"}));
    PaneState state;
    ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();
    EXPECT_EQ(state.status, 0) << S().Describe();
    EXPECT_EQ(state.signal, 0) << S().Describe();
  }

  TmuxSession& S() { return *session_; }

  bool WaitForGone(std::string_view text) {
    return S().WaitFor([&](const Screen& s) { return !s.Has(text); });
  }
  // Clicks the first cell of `text`, on row y when given.
  bool Click(std::string_view text, int y = -1) {
    const Screen& s = S().Capture();
    for (int row = 0; row < static_cast<int>(s.rows.size()); ++row) {
      if (y >= 0 && row != y) continue;
      int x = ColumnOf(s, text, row);
      if (x >= 0) return S().MousePress(x, row) && S().MouseRelease(x, row);
    }
    ADD_FAILURE() << "no \"" << text << "\" to click on\n" << S().Describe();
    return false;
  }
  // Opens a menu by its title and chooses an item, both by mouse.
  void Choose(std::string_view title, std::string_view item) {
    ASSERT_TRUE(Click(title, 0));
    ASSERT_TRUE(S().WaitForText(item)) << S().Describe();
    ASSERT_TRUE(Click(item));
  }
  // F2 shows like F1 once the port commands are enabled.
  static bool StatusF2Enabled(const Screen& s) {
    int f1 = ColumnOf(s, "F1", 24), f2 = ColumnOf(s, "F2", 24);
    return f1 >= 0 && f2 >= 0 && s.StyleAt(f1, 24) == s.StyleAt(f2, 24);
  }
  void ChoosePort() {
    Choose("Volba portu", "COM 1");
    ASSERT_TRUE(S().WaitFor(StatusF2Enabled, kDefaultWait, true)) << S().Describe();
  }
  // Alt+S and `path` typed into the file dialog.
  void ChooseFile(const std::string& path) {
    ASSERT_TRUE(S().Keys({"M-s"}));
    ASSERT_TRUE(S().WaitForText("Vyber souboru")) << S().Describe();
    ASSERT_TRUE(S().Text(path));
    ASSERT_TRUE(S().Keys({"Enter"}));
  }
  // COM1, then a logging run into the new `file` at `interval` (the setup's own "1" when
  // empty), with stamps or not, up to its monitor.
  void StartRun(const std::string& file, const std::string& interval, bool stamps = false) {
    ChoosePort();
    ChooseFile(file);
    ASSERT_TRUE(WaitForGone("Vyber souboru")) << S().Describe();
    ASSERT_TRUE(S().Keys({"M-m"}));
    ASSERT_TRUE(S().WaitForText(kSetupTitle)) << S().Describe();
    if (!interval.empty()) {
      ASSERT_TRUE(S().Text(interval));
    }
    if (stamps) {
      ASSERT_TRUE(S().Keys({"Tab", "Space"}));
    }
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(S().WaitForText(kMonitorTitle)) << S().Describe();
  }
  // The monitor's button.
  void EndRun() {
    ASSERT_TRUE(Click(kEndButton));
    ASSERT_TRUE(WaitForGone(kMonitorTitle)) << S().Describe();
  }
  // How often citac-sim received `byte` so far.
  size_t ReceivedCount(char byte) const {
    std::string got = Received();
    return static_cast<size_t>(std::count(got.begin(), got.end(), byte));
  }
  // The bytes citac-sim received so far.
  std::string Received() const {
    std::ifstream in(record_);
    std::string bytes, hex;
    unsigned long ms;
    while (in >> ms >> hex) bytes += static_cast<char>(std::stoul(hex, nullptr, 16));
    return bytes;
  }
  bool WaitForReceived(const std::string& bytes) {
    for (int i = 0; i < 500; ++i) {
      if (Received() == bytes) return true;
      usleep(10000);
    }
    return false;
  }

  // The simulator and the program in a scratch folder, ended and removed on teardown.
  TempDir scratch_{"citac-e2e"};
  const std::string dir_ = scratch_.path(), link_ = dir_ + "/counter", record_ = dir_ + "/record";
  SimProcess sim_;
  std::unique_ptr<TmuxSession> session_;
};

}  // namespace e2e
