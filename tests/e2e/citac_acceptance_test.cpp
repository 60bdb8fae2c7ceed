// The logging run and the viewer as the operator meets them in a real terminal: the usual road,
// a run that goes on behind other windows, and the counter, the file and the program failing
// while a run is on.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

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
  // Alt+O and `path`: its window in place of the dialog, with the path in its title.
  void OpenInViewer(const std::string& path, Ms timeout = e2e::kDefaultWait) {
    ASSERT_TRUE(S().Keys({"M-o"}));
    ASSERT_TRUE(S().WaitForText("Vyber souboru")) << S().Describe();
    ASSERT_TRUE(S().Text(path));
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(S().WaitFor(
        [](const Screen& s) { return ColumnOf(s, "[■]", 1) >= 0 && !s.Has("Vyber souboru"); },
        timeout))
        << S().Describe();
    EXPECT_TRUE(S().Last().Has(path)) << "the title\n" << S().Describe();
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

// At interval 3 in real time; the logging tests run interval 10 in virtual time.
TEST_F(Acceptance, StampedRunAtThreeSecondsWritesThreeLinesInOneFlush) {
  Start();
  const std::string file = File("road.mer");
  StartRun(File("road"), "3", true);
  // Nothing is written before the third reading, then its three lines at once.
  size_t before = 0;
  const auto until = std::chrono::steady_clock::now() + Ms(30'000);
  while (Requests() < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << Received() << S().Describe();
    before = std::max(before, FileLines(file).size());
    usleep(50'000);
  }
  EXPECT_EQ(before, 0u);
  ASSERT_TRUE(WaitForLines(file, 3, Ms(3000)));
  // The next group comes three readings later, nine seconds on.
  EXPECT_EQ(FileLines(file).size(), 3u);
  EndRun();
  const std::vector<std::string> lines = FileLines(file);
  ASSERT_GE(lines.size(), 3u);
  int previous = -1;
  for (const std::string& line : lines) {
    EXPECT_TRUE(e2e::IsStampedLine(line)) << line;
    int h = 0, m = 0, s = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:%d", &h, &m, &s), 3);
    const int at = h * 3600 + m * 60 + s;
    if (previous >= 0) {
      EXPECT_EQ((at - previous + 86400) % 86400, 3) << line;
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
  OpenInViewer(file);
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
  // Polled whole: a capture taken while the help is being cleared away shows half of each.
  EXPECT_TRUE(S().WaitFor([&](const Screen& s) { return s.rows == setup.rows; }))
      << "the setup as it was\n"
      << S().Describe();
  // The setup still starts from what was entered: a new run at 25 s with stamps.
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(S().WaitForText(kMonitorTitle)) << S().Describe();
  EndRun();
  const std::vector<std::string> lines = FileLines(file);
  for (const std::string& line : lines) EXPECT_TRUE(e2e::IsReading(line)) << line;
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

void PrintTo(const CounterFault& c, std::ostream* os) {
  *os << c.name;
}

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

TEST_F(Acceptance, SimulatorKilledAndItsLinkRemovedDuringARunEndsItWithTheLinkNotice) {
  Start();
  const std::string file = File("killed.mer");
  StartRun(file, "3");
  // Two readings buffered: a flush is due only after three.
  ASSERT_TRUE(WaitForRequests(2)) << S().Describe();
  usleep(500'000);
  ASSERT_EQ(FileLines(file).size(), 0u);
  ASSERT_EQ(kill(sim_.Pid(), SIGKILL), 0);
  ASSERT_EQ(unlink(link_.c_str()), 0);
  ASSERT_TRUE(S().WaitForText(kLinkNotice, kNoticeWait)) << S().Describe();
  EXPECT_EQ(FileLines(file).size(), 2u);
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(WaitForGone(kLinkNotice)) << S().Describe();
  EndRun();
  EXPECT_EQ(FileLines(file).size(), 2u);
  Quit();
}

// Makes a file unwritable, also for root; false when the file system cannot.
bool ReadOnly(const std::string& path, bool on) {
  if (geteuid() != 0) return chmod(path.c_str(), on ? 0444 : 0644) == 0;
  const std::string cmd =
      std::string("chattr ") + (on ? "+i " : "-i ") + e2e::ShellQuote(path) + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The output file failing during a run at two seconds, and mended again where it can be: the
// run ends at the flush with the file-access notice and the program goes on.
struct FileFault {
  const char* name;
  std::function<bool(const std::string& file)> fail;
  std::function<bool(const std::string& file)> mend;  // none: what was buffered is lost
};

void PrintTo(const FileFault& c, std::ostream* os) {
  *os << c.name;
}

class FileFaultDuringRun : public Acceptance, public ::testing::WithParamInterface<FileFault> {};

TEST_P(FileFaultDuringRun, EndsTheRunAtTheFlushWithTheFileNoticeAndLosesNothingOnceMended) {
  const FileFault& c = GetParam();
  Start();
  ASSERT_EQ(mkdir(File("out").c_str(), 0755), 0);
  const std::string file = File("out/run.mer");
  StartRun(file, "2");
  ASSERT_TRUE(WaitForLines(file, 2, Ms(8000))) << S().Describe();
  if (!c.fail(file)) GTEST_SKIP() << "this file system cannot make a file read-only for root";
  ASSERT_TRUE(S().WaitForText(kFileNotice, kNoticeWait)) << S().Describe();
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(WaitForGone(kFileNotice)) << S().Describe();
  const long asked = Requests();
  usleep(3'000'000);
  EXPECT_EQ(Requests(), asked) << "the run has ended";
  ASSERT_TRUE(S().Capture().Has(kMonitorTitle)) << S().Describe();
  if (c.mend) {
    ASSERT_TRUE(c.mend(file));
    EndRun();
    EXPECT_FALSE(S().Capture().Has(kFileNotice)) << S().Describe();
    Quit();
    EXPECT_EQ(static_cast<long>(FileLines(file).size()), asked) << "every reading is in";
  } else {
    // The button tries the buffered readings once more.
    ASSERT_TRUE(Click(e2e::kEndButton));
    ASSERT_TRUE(S().WaitForText(kFileNotice)) << S().Describe();
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(WaitForGone(kMonitorTitle)) << S().Describe();
    Quit();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileFaultDuringRun,
    ::testing::Values(FileFault{"directory_removed",
                                [](const std::string& file) {
                                  return std::filesystem::remove_all(
                                             std::filesystem::path(file).parent_path()) > 0;
                                },
                                nullptr},
                      FileFault{"made_read_only",
                                [](const std::string& f) { return ReadOnly(f, true); },
                                [](const std::string& f) { return ReadOnly(f, false); }},
                      // The file's name leads to a full disk for a while.
                      FileFault{"disk_full",
                                [](const std::string& f) {
                                  return rename(f.c_str(), (f + ".kept").c_str()) == 0 &&
                                         symlink("/dev/full", f.c_str()) == 0;
                                },
                                [](const std::string& f) {
                                  return rename((f + ".kept").c_str(), f.c_str()) == 0;
                                }}),
    [](const ::testing::TestParamInfo<FileFault>& info) { return info.param.name; });

// An end signal during a run: the buffered readings written, the terminal as it was.
class SignalDuringRun : public Acceptance, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringRun, WritesTheBufferedReadingsAndRestoresTheTerminal) {
  const int sig = GetParam();
  e2e::SimProcess::Options o;
  o.link = link_;
  o.record = record_;
  ASSERT_TRUE(sim_.Start(o)) << sim_.Error();
  // The shell reports how citac ended and what the terminal is left as.
  session_ = std::make_unique<e2e::TmuxSession>(std::vector<std::string>{
      "sh", "-c", "\"$0\" \"$@\"; echo \"citac ended $?\"; stty -a; exec sleep 60", CITAC_BIN,
      "--com1", link_, "--com2", dir_ + "/none"});
  ASSERT_TRUE(S().Ok()) << S().Error();
  ASSERT_TRUE(S().WaitForText("Alt+X Exit")) << S().Describe();
  const std::string file = File("signal.mer");
  StartRun(file, "3");
  ASSERT_TRUE(WaitForRequests(2)) << S().Describe();
  usleep(500'000);
  ASSERT_EQ(FileLines(file).size(), 0u);
  const std::string shell = S().Format("#{pane_pid}");
  std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
  pid_t citac = 0;
  ASSERT_TRUE(children >> citac);
  ASSERT_EQ(kill(citac, sig), 0);
  ASSERT_TRUE(S().WaitForText("citac ended " + std::to_string(128 + sig))) << S().Describe();
  ASSERT_TRUE(S().WaitForText("icanon")) << S().Describe();
  std::vector<std::string> words;
  for (const std::string& row : S().Last().rows) {
    std::istringstream in(row);
    for (std::string w; in >> w;) words.push_back(w);
  }
  for (const char* mode : {"icanon", "echo", "isig", "opost", "icrnl", "ixon"})
    EXPECT_EQ(std::count(words.begin(), words.end(), mode), 1) << mode << "\n" << S().Describe();
  EXPECT_EQ(S().Format("#{alternate_on}"), "0");
  EXPECT_EQ(S().Format("#{cursor_flag}"), "1") << "the cursor shows";
  EXPECT_EQ(FileLines(file).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(EndSignals, SignalDuringRun, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// Texts typed or pasted into the setup's interval line: a start at the interval the line's
// four characters convert to, or the interval notice.
TEST_F(Acceptance, IntervalLineTakesItsFourCharactersAndRefusesWhatDoesNotConvert) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string line;  // what the line shows then
    bool starts;
  };
  // The line opens with "1" marked: the first character typed replaces it.
  const std::vector<Case> cases = {
      {"a long paste of digits", std::string(5000, '2'), "2222", true},
      {"a long paste beyond the range", std::string(300, '7'), "7777", false},
      {"digits then letters", "12" + std::string(300, 'x'), "12xx", false},
      {"control characters alone", "\x01\x02\x05\x0b", "1   ", true},
      {"control characters among digits",
       "2\x01"
       "5\x02",
       "25  ", true},
      {"a letter of the code page", "\xc3\xa9", "\xc3\xa9   ", false},
      {"a letter outside the code page", "\xc5\xbe", "1   ", true},
      {"full-width digits", "\xef\xbc\x95\xef\xbc\x95", "1   ", true},
      {"a digit and a letter outside", "3\xd0\x96", "3   ", true},
  };
  Start();
  ChoosePort();
  ChooseFile(File("input"));
  ASSERT_TRUE(WaitForGone("Vyber souboru")) << S().Describe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(S().Keys({"M-m"}));
    ASSERT_TRUE(S().WaitForText(kSetupTitle)) << S().Describe();
    ASSERT_TRUE(S().Paste(c.bytes));
    // The line's four cells: the text, and the cursor after it.
    EXPECT_TRUE(S().WaitFor([&](const Screen& s) { return e2e::Cells(s, 65, 7, 4) == c.line; }))
        << S().Describe();
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(S().WaitFor([](const Screen& s) {
      return s.Has(kMonitorTitle) || s.Has(kIntervalNotice);
    })) << S().Describe();
    EXPECT_EQ(S().Last().Has(kMonitorTitle), c.starts) << S().Describe();
    if (S().Last().Has(kMonitorTitle)) {
      EndRun();
      continue;
    }
    ASSERT_TRUE(S().Keys({"Enter"}));
    ASSERT_TRUE(S().WaitForText(kSetupTitle)) << S().Describe();
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(WaitForGone(kSetupTitle)) << S().Describe();
  }
  Quit();
}

TEST_F(Acceptance, SparseFileOfAGigabyteOpensInTheViewerWithItsFirstLine) {
  Start();
  const std::string file = File("sparse.mer");
  { std::ofstream(file, std::ios::binary); }
  std::filesystem::resize_file(file, 1ull << 30);
  OpenInViewer(file, Ms(60'000));
  // One line of zero bytes, wider than the view.
  EXPECT_EQ(e2e::Cells(S().Last(), 1, 2, 78), std::string(78, ' ')) << S().Describe();
  EXPECT_EQ(e2e::Cells(S().Last(), 2, 23, 2), "◄■") << S().Describe();
  ASSERT_TRUE(S().Keys({"End"}));
  EXPECT_TRUE(S().WaitFor([](const Screen& s) { return e2e::Cells(s, 76, 23, 2) == "■►"; }))
      << "scrolled to the 255th character\n"
      << S().Describe();
  Quit();
}

}  // namespace
