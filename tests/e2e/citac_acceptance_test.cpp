// The logging run and the viewer as the operator meets them in a real terminal: the usual road,
// a run that goes on behind other windows, and the counter, the file and the program failing
// while a run is on.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::ColumnOf;
using e2e::FileLines;
using e2e::kMonitorTitle;
using e2e::kSetupTitle;
using e2e::Ms;
using e2e::Screen;
using e2e::WaitForLines;

constexpr const char* kLinkNotice = "Nastala chyba v komunikaci s";
constexpr const char* kFileNotice = "Nastal problem s pristupem";
constexpr const char* kIntervalNotice = "Zadani casu neni";
constexpr Ms kNoticeWait{30'000};

class Acceptance : public CitacTest {
 protected:
  // From the start: COM 1, a new file, the setup with `interval` (and stamps), the monitor.
  void StartRun(const std::string& file, const std::string& interval, bool stamps = false) {
    ChoosePort();
    ChooseFile(file);
    ASSERT_TRUE(WaitForGone("Vyber souboru")) << S().Describe();
    ASSERT_TRUE(S().Keys({"M-m"}));
    ASSERT_TRUE(S().WaitForText(kSetupTitle)) << S().Describe();
    ASSERT_TRUE(S().Text(interval));
    if (stamps) {
      ASSERT_TRUE(S().Keys({"Tab", "Space"}));
    }
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(S().WaitForText(kMonitorTitle)) << S().Describe();
  }
  // Readings asked for so far: each begins with one "M".
  long Requests() const {
    const std::string r = Received();
    return std::count(r.begin(), r.end(), 'M');
  }
  bool WaitForRequests(long n, Ms timeout = Ms(20'000)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (Requests() < n && std::chrono::steady_clock::now() < until) usleep(10'000);
    return Requests() >= n;
  }
  // Esc in the monitor: the run goes on without it.
  void LeaveMonitor() {
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(WaitForGone(kMonitorTitle)) << S().Describe();
  }
  // Alt+X, and the program has ended of itself.
  void Quit() {
    ASSERT_TRUE(S().Keys({"M-x"}));
    e2e::PaneState state;
    ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();
    EXPECT_EQ(state.status, 0);
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
      if (entry.path() != record_) std::filesystem::remove_all(entry.path(), ec);
    CitacTest::TearDown();
  }
};

TEST_F(Acceptance, StampedRunAtTenSecondsWritesTenLinesInOneFlush) {
  Start();
  const std::string file = File("road.mer");
  StartRun(File("road"), "10", true);
  // Nothing is written before the tenth reading, then its ten lines at once.
  size_t before = 0;
  const auto until = std::chrono::steady_clock::now() + Ms(110'000);
  while (Requests() < 10) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << Received() << S().Describe();
    before = std::max(before, FileLines(file).size());
    usleep(50'000);
  }
  EXPECT_EQ(before, 0u);
  ASSERT_TRUE(WaitForLines(file, 10, Ms(3000)));
  EndRun();
  const std::vector<std::string> lines = FileLines(file);
  ASSERT_EQ(lines.size(), 10u);
  const std::regex stamped(R"((1?[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]    \d+\.\d+)");
  int previous = -1;
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    int h = 0, m = 0, s = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:%d", &h, &m, &s), 3);
    const int at = h * 3600 + m * 60 + s;
    if (previous >= 0) {
      EXPECT_EQ((at - previous + 86400) % 86400, 10) << line;
    }
    previous = at;
  }
  Quit();
}

TEST_F(Acceptance, RunWithoutItsMonitorKeepsWritingWhileTheViewerShowsTheFile) {
  Start();
  const std::string file = File("behind.mer");
  StartRun(file, "1");
  ASSERT_TRUE(WaitForLines(file, 2, Ms(5000))) << S().Describe();
  LeaveMonitor();
  ASSERT_TRUE(S().Keys({"M-o"}));
  ASSERT_TRUE(S().WaitForText("Vyber souboru")) << S().Describe();
  ASSERT_TRUE(S().Text(file));
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(S().WaitForText(file)) << "the window's title\n" << S().Describe();
  const std::vector<std::string> shown = FileLines(file);
  ASSERT_GE(shown.size(), 2u);
  // The window shows the lines the file held when it was read, from the first.
  EXPECT_EQ(e2e::Cells(S().Last(), 1, 2, static_cast<int>(shown[0].size())), shown[0])
      << S().Describe();
  EXPECT_EQ(e2e::Cells(S().Last(), 1, 3, static_cast<int>(shown[1].size())), shown[1])
      << S().Describe();
  ASSERT_TRUE(WaitForLines(file, shown.size() + 3, Ms(6000))) << "the run goes on";
  const std::vector<std::string> later = FileLines(file);
  EXPECT_EQ(std::vector<std::string>(later.begin(), later.begin() + shown.size()), shown);
  Quit();
}

TEST_F(Acceptance, HelpFromTheSetupDuringARunLetsTheReadingsComeAndReturnsToTheSetupUnchanged) {
  Start();
  const std::string file = File("help.mer");
  StartRun(file, "1");
  ASSERT_TRUE(WaitForLines(file, 1, Ms(5000))) << S().Describe();
  LeaveMonitor();
  // A new port choice enables the setup while the run goes on.
  ChoosePort();
  ASSERT_TRUE(S().Keys({"M-m"}));
  ASSERT_TRUE(S().WaitForText(kSetupTitle)) << S().Describe();
  ASSERT_TRUE(S().Text("25"));
  ASSERT_TRUE(S().Keys({"Tab", "Space"}));
  ASSERT_TRUE(S().WaitForText("[X] Pripojit")) << S().Describe();
  const Screen setup = S().Capture();
  ASSERT_TRUE(S().Keys({"F1"}));
  ASSERT_TRUE(S().WaitForText(" Help ")) << S().Describe();
  const size_t atHelp = FileLines(file).size();
  ASSERT_TRUE(WaitForLines(file, atHelp + 2, Ms(5000))) << "readings come while help is open";
  ASSERT_TRUE(S().Capture().Has(" Help ")) << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone(" Help ")) << S().Describe();
  EXPECT_EQ(S().Last().rows, setup.rows) << "the setup as it was\n" << S().Describe();
  // The setup still starts from what was entered: a new run at 25 s with stamps.
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(S().WaitForText(kMonitorTitle)) << S().Describe();
  EndRun();
  const std::vector<std::string> lines = FileLines(file);
  const std::regex plain(R"(\d+\.\d+)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, plain)) << line;
  Quit();
}

// A counter that fails while a run at three seconds is on; the readings it gave before are in
// the file.
struct CounterFault {
  const char* name;
  std::vector<std::string> faults;
  bool notice;  // the run ends with the link-error notice
  int lines;    // written by the end of the run: -1 for "as many as asked for"
};

class FaultDuringRun : public Acceptance, public ::testing::WithParamInterface<CounterFault> {};

TEST_P(FaultDuringRun, EndsWithItsNoticeOrGoesOnAndKeepsWhatCameBefore) {
  const CounterFault& c = GetParam();
  Start(c.faults);
  const std::string file = File("fault.mer");
  StartRun(file, "3");
  if (c.notice) {
    ASSERT_TRUE(S().WaitForText(kLinkNotice, kNoticeWait)) << Received() << S().Describe();
    EXPECT_EQ(FileLines(file).size(), static_cast<size_t>(c.lines)) << Received();
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(WaitForGone(kLinkNotice)) << S().Describe();
    // The monitor stays for its button; no further reading is asked for.
    const long asked = Requests();
    usleep(4'000'000);
    EXPECT_EQ(Requests(), asked);
    EXPECT_TRUE(S().Capture().Has(kMonitorTitle)) << S().Describe();
    EndRun();
  } else {
    ASSERT_TRUE(WaitForLines(file, 3, Ms(15'000))) << Received() << S().Describe();
    EXPECT_FALSE(S().Capture().Has(kLinkNotice)) << S().Describe();
    EndRun();
    EXPECT_EQ(static_cast<long>(FileLines(file).size()), Requests()) << "every reading written";
  }
  for (const std::string& line : FileLines(file)) {
    EXPECT_LE(line.size(), 10u) << line;
    EXPECT_FALSE(line.empty());
  }
  Quit();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultDuringRun,
    ::testing::Values(CounterFault{"silent", {"silent"}, true, 0},
                      CounterFault{"no_echo", {"no-echo"}, true, 0},
                      CounterFault{"garbage", {"garbage"}, true, 0},
                      CounterFault{"babble", {"babble"}, true, 0},
                      CounterFault{"die_after_two", {"die-after=2"}, true, 2},
                      CounterFault{"hangup_after_two", {"hangup-after=2"}, true, 2},
                      CounterFault{"long_value", {"long-value"}, false, -1},
                      CounterFault{"slow_reply", {"slow-reply=5000"}, true, 0}),
    [](const ::testing::TestParamInfo<CounterFault>& info) { return info.param.name; });

}  // namespace
