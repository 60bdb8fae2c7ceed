// The live readouts in a real terminal against citac-sim.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "citac_session.h"

namespace {

using e2e::Cells;
using e2e::CitacTest;
using e2e::Ms;
using e2e::PaneState;
using e2e::Screen;

using e2e::IsReading;
using e2e::Value;

// Drives the live readouts from the keyboard and judges them by the cells on the screen. The tests
// start the simulator and the program, choose the port, without which the readout keys are not
// expected to work, then open a readout, wait for a picture that meets a condition and close it
// with a key. Faults given to `Start` make the counter silent, slow or streaming, and the bytes
// the simulator recorded show which keys reached it.
constexpr const char* kTitle = e2e::kReadoutTitle;

// The one child of `parent`, -1 when there is none.
int ChildOf(int parent) {
  // `pgrep -P` prints one pid per line and only the first is read. With no child there is no
  // output, `fscanf` converts nothing and the result is -1.
  FILE* p = popen(("pgrep -P " + std::to_string(parent)).c_str(), "r");
  if (!p) return -1;
  int pid = -1;
  if (std::fscanf(p, "%d", &pid) != 1) pid = -1;
  pclose(p);
  return pid;
}

TEST_F(CitacTest, NormalReadoutShowsTheSimulatorsValueAndFollowsIt) {
  Start();
  ChoosePort();
  ASSERT_TRUE(S().Keys({"F8"}));
  ASSERT_TRUE(S().WaitFor([](const Screen& s) { return s.Has(kTitle) && IsReading(Value(s)); }))
      << S().Describe();
  std::string first = Value(S().Last());
  // The new text must be a reading as well as different, so a blank or half-drawn value does not
  // pass as drift.
  ASSERT_TRUE(S().WaitFor([&](const Screen& s) {
    std::string v = Value(s);
    return IsReading(v) && v != first;
  })) << "the value should follow the counter's drift from "
      << first << "\n"
      << S().Describe();
  ASSERT_TRUE(S().Keys({"Enter"}));
  EXPECT_TRUE(WaitForGone(kTitle)) << S().Describe();
}

TEST_F(CitacTest, EnlargedReadoutShowsTheDigitsAsBlockGlyphs) {
  Start();
  ChoosePort();
  ASSERT_TRUE(S().Keys({"F9"}));
  // The 69 x 12 window is centred at (5, 6); the first glyph starts at (9, 9). The frequency
  // reads 1000.05..., so it is a one: segments b and c in the glyph's column 4.
  ASSERT_TRUE(S().WaitFor([](const Screen& s) {
    return s.Has(kTitle) && s.CharAt(13, 9) == "\u2584" && s.CharAt(13, 13) == "\u2588";
  })) << S().Describe();
  const Screen& s = S().Last();
  for (int y = 10; y <= 13; ++y) EXPECT_EQ(s.CharAt(13, y), "\u2588") << y;
  // The four columns left of the lit one stay blank: none of a, d, e, f or g is lit.
  for (int y = 9; y <= 13; ++y) EXPECT_EQ(Cells(s, 9, y, 4), "    ") << y;
  // The second digit is a zero: a over b..f, no g.
  EXPECT_EQ(Cells(s, 17, 9, 5), "\u2584\u2584\u2584\u2584\u2584");
  EXPECT_EQ(Cells(s, 17, 11, 5), "\u2588   \u2588");
  // The bottom row holds e and c at the edges with d between them. The glyph starts at column 17,
  // one step of 8 after the first at 9.
  EXPECT_EQ(Cells(s, 17, 13, 5), "\u2588\u2584\u2584\u2584\u2588");
  ASSERT_TRUE(S().Keys({"Space"}));
  EXPECT_TRUE(WaitForGone(kTitle)) << S().Describe();
}

TEST_F(CitacTest, SilentCounterGivesTheLinkErrorNotice) {
  Start({"silent"});
  ChoosePort();
  ASSERT_TRUE(S().Keys({"F8"}));
  ASSERT_TRUE(S().WaitForText("Nastala chyba v komunikaci s")) << S().Describe();
  EXPECT_TRUE(S().Last().Has("     spravne zapojeny."));
  ASSERT_TRUE(S().Keys({"Escape"}));
  EXPECT_TRUE(S().WaitFor([](const Screen& s) { return !s.Has(kTitle) && !s.Has("Nastala"); }))
      << S().Describe();
}

TEST_F(CitacTest, AnyKeyAlsoAFunctionKeyOnlyEndsTheReadout) {
  Start();
  ChoosePort();
  // A function key, the shortcut of the file dialog and the menu key: each would have a visible or
  // recorded effect if the readout passed it on.
  for (const char* key : {"F2", "M-s", "F10"}) {
    ASSERT_TRUE(S().Keys({"F8"}));
    ASSERT_TRUE(S().WaitFor([](const Screen& s) { return IsReading(Value(s)); })) << S().Describe();
    ASSERT_TRUE(S().Keys({key}));
    ASSERT_TRUE(WaitForGone(kTitle)) << key << "\n" << S().Describe();
  }
  // Nothing of those keys reached the program: the next function key is the first selection
  // the counter sees, and no file dialog or menu is open.
  ASSERT_TRUE(S().Keys({"F3"}));
  ASSERT_TRUE(S().WaitFor([&](const Screen&) {
    std::string got = Received();
    // The size check comes first because `size() - 2` would wrap around on a shorter record.
    return got.size() >= 2 && got.substr(got.size() - 2) == "S2";
  })) << Received();
  std::string got = Received();
  // The first 'S' must also be the last one: an earlier selection, such as one from F2, would put
  // it before `size() - 2`.
  EXPECT_EQ(got.find('S'), got.size() - 2) << got;
  EXPECT_FALSE(S().Capture().Has("Info"));
}

TEST_F(CitacTest, TheWindowShowsAtOnceAgainstASlowCounter) {
  Start({"slow-reply=400"});
  ChoosePort();
  for (const char* key : {"F8", "F9"}) {
    ASSERT_TRUE(S().Keys({key}));
    // The short limit replaces the default wait, so a window held back until the slow reply would
    // miss it.
    EXPECT_TRUE(S().WaitForText(kTitle, Ms(100))) << key << " shows nothing yet\n"
                                                  << S().Describe();
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(WaitForGone(kTitle)) << key << "\n" << S().Describe();
  }
}

TEST_F(CitacTest, ANewTerminalSizeDuringAReadoutRedrawsTheScreenAndTheReadoutGoesOn) {
  struct Case {
    int cols, rows;
  };
  Start();
  ChoosePort();
  ASSERT_TRUE(S().Keys({"F8"}));
  ASSERT_TRUE(S().WaitFor([](const Screen& s) { return IsReading(Value(s)); })) << S().Describe();
  for (Case c : {Case{80, 24}, Case{100, 30}}) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    ASSERT_TRUE(S().Resize(c.cols, c.rows));
    // The 55 x 5 window centred in the desktop between menu bar and status line.
    const int x = (c.cols - 55) / 2, y = 1 + (c.rows - 2 - 5) / 2;
    auto value = [&](const Screen& s) {
      std::string cells = Cells(s, x + 20, y + 2, 12);
      return cells.substr(0, cells.find(' '));
    };
    // One picture must satisfy everything: row count, title row, value, status line, menu bar and
    // the shade in the desktop's last corner. A screen only partly redrawn keeps the wait going.
    ASSERT_TRUE(S().WaitFor([&](const Screen& s) {
      return static_cast<int>(s.rows.size()) == c.rows && s.Find(kTitle) == y &&
             IsReading(value(s)) && s.rows[c.rows - 1].find("F1 Napoveda") != std::string::npos &&
             s.Has("Volba portu") && s.CharAt(c.cols - 1, c.rows - 2) == "\u2591";
    })) << S().Describe();
    const std::string first = value(S().Last());
    EXPECT_TRUE(S().WaitFor([&](const Screen& s) {
      std::string v = value(s);
      return IsReading(v) && v != first;
    })) << "the readout goes on\n"
        << S().Describe();
  }
  ASSERT_TRUE(S().Keys({"Escape"}));
  EXPECT_TRUE(WaitForGone(kTitle)) << S().Describe();
}

TEST_F(CitacTest, AStreamingLineEndsTheReadoutWithTheNoticeAndKeysWorkAgain) {
  Start({"babble"});
  ChoosePort();
  ASSERT_TRUE(S().Keys({"F8"}));
  ASSERT_TRUE(S().WaitForText("Nastala chyba v komunikaci s", Ms(6000))) << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(S().WaitFor([](const Screen& s) { return !s.Has(kTitle) && !s.Has("Nastala"); }))
      << S().Describe();
  // A normal exit with code 0 shows that keys are still handled after the stream of bytes.
  ASSERT_TRUE(S().Keys({"M-x"}));
  PaneState state;
  ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();
  EXPECT_EQ(state.status, 0);
}

// The program stopped and continued while the counter answers: what came meanwhile is read as
// the reply it is, so the readout goes on without a link error.
TEST_F(CitacTest, AReadoutSurvivesTheProgramBeingStoppedAndContinued) {
  Start({}, true);
  ChoosePort();
  // Under the shell the pane's pid is the shell's, so the program to stop is its child.
  const int pid = ChildOf(std::stoi(S().Format("#{pane_pid}")));
  // Must hold before any signal: `kill` with -1 would address every process the user may signal.
  ASSERT_GT(pid, 0);
  for (const char* key : {"F9", "F8"}) {
    SCOPED_TRACE(key);
    int linkErrors = 0;
    for (int trial = 0; trial < 4; ++trial) {
      // The readout stays open from trial to trial and is opened again only after a link error
      // closed the last one.
      if (trial == 0 || S().Last().Has("Nastala chyba")) {
        if (trial > 0) {
          ASSERT_TRUE(S().Keys({"Escape"}));
          ASSERT_TRUE(WaitForGone(kTitle)) << S().Describe();
        }
        ASSERT_TRUE(S().Keys({key}));
        ASSERT_TRUE(S().WaitForText(kTitle)) << S().Describe();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      ASSERT_EQ(kill(pid, SIGSTOP), 0);
      // The pause leaves time for a reply to arrive while the program cannot read it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_EQ(kill(pid, SIGCONT), 0);
      // A good trial runs the full 700 ms, since the notice should not come. Errors are counted,
      // not asserted, so all four trials run for each key.
      if (S().WaitForText("Nastala chyba", Ms(700))) ++linkErrors;
    }
    EXPECT_EQ(linkErrors, 0) << S().Describe();
    if (S().Last().Has("Nastala chyba")) {
      ASSERT_TRUE(S().Keys({"Escape"}));
    }
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(WaitForGone(kTitle)) << S().Describe();
  }
}

}  // namespace
