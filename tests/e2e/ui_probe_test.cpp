// The terminal driver through a real terminal: the probe program runs in tmux, the test types,
// clicks and reads the screen back.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tmux_harness.h"

namespace {

using e2e::CellStyle;
using e2e::Screen;
using e2e::SessionOptions;
using e2e::TmuxSession;

// The probe under a shell that stays after it and tells how it ended and whether the terminal
// modes it found came back.
// With `term`, the probe runs under that terminal type.
std::vector<std::string> ProbeUnderShell(const std::string& term) {
  std::string script = "before=$(stty -g); " +
                       (term.empty() ? "" : "TERM=" + e2e::ShellQuote(term) + " ") +
                       e2e::ShellQuote(UI_PROBE_BIN) +
                       "; status=$?; [ \"$(stty -g)\" = \"$before\" ] && tty=same || "
                       "tty=changed; echo \"PROBE-EXIT $status TTY $tty\"; exec sleep 60";
  return {"sh", "-c", script};
}

class ProbeTest : public ::testing::Test {
 protected:
  void Start(SessionOptions options = {}, const std::string& term = "") {
    events_ = 0;
    session_ = std::make_unique<TmuxSession>(ProbeUnderShell(term), std::move(options));
    ASSERT_TRUE(session_->Ok()) << session_->Error();
    ASSERT_TRUE(session_->WaitForText("UI-PROBE PID")) << session_->Describe();
  }

  // Waits for the probe's next event line to read `text`: numbered, so that a lost or an extra
  // event shows.
  bool NextEvent(const std::string& text) {
    char line[64];
    std::snprintf(line, sizeof line, "%04d %s", ++events_, text.c_str());
    bool seen = session_->WaitForText(line);
    if (!seen) ADD_FAILURE() << "no \"" << line << "\" on\n" << session_->Describe();
    return seen;
  }

  int ProbePid() {
    const Screen& s = session_->Last();
    int pid = 0;
    return s.rows.empty() || std::sscanf(s.rows[0].c_str(), "UI-PROBE PID %d", &pid) != 1 ? -1
                                                                                          : pid;
  }

  std::unique_ptr<TmuxSession> session_;
  int events_ = 0;
};

// Keys and clicks under each terminal type.
class ProbeTermTest : public ProbeTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ProbeTermTest, KeysArriveAsPcKeyCodes) {
  struct Case {
    const char* send;  // a tmux key name, or literal text
    bool literal;
    const char* event;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"F1", false, "KEY 3B00"},
      {"F10", false, "KEY 4400"},
      {"F12", false, "KEY 8600"},
      {"S-F1", false, "KEY 5400"},
      {"C-F1", false, "KEY 5E00"},
      {"M-F2", false, "KEY 6900"},
      {"M-F7", false, "KEY 6E00"},
      {"M-s", false, "KEY 1F00"},
      {"M-x", false, "KEY 2D00"},
      {"M-1", false, "KEY 7800"},
      {"\xC3\xB3", true, "KEY 00A2"},  // a letter, never Alt+S
      {"\xC3\xB8\033x", true, "KEY 2D00"},  // o-stroke is outside the code page: only Alt+X
      {"\xE4\xB8\xAD" "a", true, "KEY 1E61"},  // a CJK character gives no key
      {"Escape", false, "KEY 011B"},
      {"Enter", false, "KEY 1C0D"},
      {"Tab", false, "KEY 0F09"},
      {"BTab", false, "KEY 0F00"},
      {"BSpace", false, "KEY 0E08"},
      {"Up", false, "KEY 4800"},
      {"Down", false, "KEY 5000"},
      {"Left", false, "KEY 4B00"},
      {"Right", false, "KEY 4D00"},
      {"Home", false, "KEY 4700"},
      {"End", false, "KEY 4F00"},
      {"PPage", false, "KEY 4900"},
      {"NPage", false, "KEY 5100"},
      {"IC", false, "KEY 5200"},
      {"DC", false, "KEY 5300"},
      {"C-Left", false, "KEY 7300"},
      {"C-Right", false, "KEY 7400"},
      {"C-a", false, "KEY 1E01"},
      {"C-c", false, "KEY 2E03"},  // a key, not a signal
      {"C-s", false, "KEY 1F13"},  // a key, not a stop of the output
      {"a", true, "KEY 1E61"},
      {"Z", true, "KEY 2C5A"},
      {"5", true, "KEY 0635"},
  };
  // clang-format on
  Start({}, GetParam());
  for (const Case& c : cases) {
    ASSERT_TRUE(c.literal ? session_->Text(c.send) : session_->Keys({c.send}))
        << session_->Describe();
    ASSERT_TRUE(NextEvent(c.event));
  }
}

TEST_P(ProbeTermTest, MouseReportsArriveAsPressDragReleaseWheelAndDoubleClick) {
  Start({}, GetParam());
  // The probe asked for drag reports in the SGR encoding itself.
  EXPECT_EQ(session_->Format("#{mouse_button_flag} #{mouse_sgr_flag}"), "1 1");
  struct Step {
    std::string report;
    std::vector<const char*> events;
  };
  using T = TmuxSession;
  const std::vector<Step> steps = {
      {T::MouseReport(0, 10, 5, false), {"DOWN 10 5 B1"}},
      {T::MouseReport(32, 11, 5, false), {"DRAG 11 5 B1"}},
      {T::MouseReport(32, 12, 6, false), {"DRAG 12 6 B1"}},
      {T::MouseReport(0, 12, 6, true), {"UP 12 6 B0"}},
      {T::MouseReport(2, 30, 8, false), {"DOWN 30 8 B2"}},
      {T::MouseReport(2, 30, 8, true), {"UP 30 8 B0"}},
      {T::MouseReport(65, 5, 5, false), {"WHEEL 1 5 5"}},
      {T::MouseReport(64, 5, 5, false), {"WHEEL -1 5 5"}},
      // Two clicks sent together, well within the double-click time.
      {T::MouseReport(0, 20, 7, false) + T::MouseReport(0, 20, 7, true) +
           T::MouseReport(0, 20, 7, false) + T::MouseReport(0, 20, 7, true),
       {"DOWN 20 7 B1", "UP 20 7 B0", "DBL 20 7 B1", "UP 20 7 B0"}},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(session_->Text(step.report)) << session_->Describe();
    for (const char* event : step.events) ASSERT_TRUE(NextEvent(event));
  }
}

INSTANTIATE_TEST_SUITE_P(Terms, ProbeTermTest, ::testing::ValuesIn(e2e::kTerminalTypes),
                         e2e::TermName());

// The pattern in the terminal's colours: indices in its own order (1 red, 4 blue, 8-15 bright).
TEST_F(ProbeTest, PatternShowsGlyphsAndAttributesForEachKindOfTerminal) {
  const std::vector<std::string> unicode = {"┌──┐ ╔══╗ ▄▄ ██ ░▒▓ ☺☻", "│  │ ║  ║", "└──┘ ╚══╝"};
  const CellStyle bold{-1, -1, true}, reverse{-1, -1, false, false, true},
      boldReverse{-1, -1, true, false, true}, underline{-1, -1, false, true}, plain{};
  struct Case {
    const char* name;
    std::string term;
    std::vector<std::string> env;
    const char* mode;
    std::vector<std::string> glyphs;  // the three rows of box lines
    // Styles of the cells in attributes 1E, 70, 4F, CF, 0F, 07, 01.
    std::vector<CellStyle> styles;
  };
  const std::vector<Case> cases = {
      {"sixteen colours",
       "tmux-256color",
       {},
       "COLOR",
       unicode,
       {{11, 4}, {0, 7}, {15, 1}, {15, 9}, {15, 0}, {7, 0}, {4, 0}}},
      {"eight colours, bold for bright",
       "tmux",
       {},
       "COLOR",
       unicode,
       {{3, 4, true}, {0, 7}, {7, 1, true}, {7, 1, true}, {7, 0, true}, {7, 0}, {4, 0}}},
      {"NO_COLOR",
       "tmux-256color",
       {"NO_COLOR=1"},
       "BW",
       unicode,
       {bold, reverse, bold, boldReverse, bold, plain, plain}},
      {"no colours",
       "vt100",
       {},
       "MONO",
       unicode,
       {bold, reverse, bold, boldReverse, bold, plain, underline}},
      {"a locale without Unicode",
       "tmux-256color",
       {"LC_ALL=C"},
       "COLOR",
       // Solid blocks stay solid; the light shade is a blank, the darker ones ':'.
       {"+--+ +--+ __ ##  :: @@", "|  | |  |", "+--+ +--+"},
       {{11, 4}, {0, 7}, {15, 1}, {15, 9}, {15, 0}, {7, 0}, {4, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions options;
    options.term = c.term;
    options.env = c.env;
    Start(options);
    ASSERT_FALSE(HasFatalFailure());
    std::string mode = std::string("MODE ") + c.mode;
    ASSERT_TRUE(session_->WaitFor(
        [&](const Screen& s) { return s.Has(mode) && s.Has("1E 70 4F CF 0F 07 01"); },
        e2e::kDefaultWait, true))
        << session_->Describe();
    const Screen& s = session_->Last();
    int top = s.Find(c.glyphs[0]);
    ASSERT_GE(top, 0) << session_->Describe();
    EXPECT_TRUE(s.rows[top + 1].starts_with(c.glyphs[1])) << s.rows[top + 1];
    EXPECT_TRUE(s.rows[top + 2].starts_with(c.glyphs[2])) << s.rows[top + 2];
    EXPECT_EQ(s.CharAt(79, 24), "Z");  // the last cell of the screen
    int row = s.Find("1E 70 4F CF 0F 07 01");
    for (size_t i = 0; i < c.styles.size(); ++i) {
      for (int dx = 0; dx < 2; ++dx) {
        CellStyle got = s.StyleAt(static_cast<int>(i) * 3 + dx, row);
        const CellStyle& want = c.styles[i];
        EXPECT_TRUE(got == want) << "cell " << i << ": fg " << got.fg << " bg " << got.bg
                                 << " bold " << got.bold << " underline " << got.underline
                                 << " reverse " << got.reverse << ", want fg " << want.fg << " bg "
                                 << want.bg << " bold " << want.bold << " underline "
                                 << want.underline << " reverse " << want.reverse;
      }
    }
    // The probe keeps a visible cursor at column 5 of the row under the pattern.
    EXPECT_EQ(session_->Format("#{cursor_flag} #{cursor_x} #{cursor_y}"),
              "1 5 " + std::to_string(row + 2));
  }
}

TEST_F(ProbeTest, ResizeArrivesWithTheNewSizeAndTheScreenIsRedrawn) {
  Start();
  ASSERT_TRUE(session_->Resize(100, 30));
  ASSERT_TRUE(NextEvent("RESIZE 100 30"));
  ASSERT_TRUE(session_->WaitFor([](const Screen& s) {
    return s.Has("SIZE 100x30") && s.CharAt(99, 29) == "Z" && s.Has("╚══╝");
  })) << session_->Describe();
}

TEST_F(ProbeTest, TerminalIsGivenBackOnEveryWayOut) {
  struct Case {
    const char* name;
    int signal;  // 0: the probe's own end with 'q'
    const char* exit;
  };
  const std::vector<Case> cases = {
      {"normal end", 0, "PROBE-EXIT 0 TTY same"},
      {"SIGTERM", SIGTERM, "PROBE-EXIT 143 TTY same"},
      {"SIGHUP", SIGHUP, "PROBE-EXIT 129 TTY same"},
      {"crash", SIGSEGV, "PROBE-EXIT 139 TTY same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    ASSERT_FALSE(HasFatalFailure());
    if (c.signal) {
      int pid = ProbePid();
      ASSERT_GT(pid, 0) << session_->Describe();
      ASSERT_EQ(kill(pid, c.signal), 0);
    } else {
      ASSERT_TRUE(session_->Text("q"));
    }
    EXPECT_TRUE(session_->WaitForText(c.exit)) << session_->Describe();
    // Out of the alternate screen, no mouse reports, cursor shown, keypad back to normal.
    EXPECT_EQ(session_->Format("#{alternate_on} #{mouse_any_flag} #{mouse_button_flag} "
                               "#{mouse_standard_flag} #{mouse_sgr_flag} #{cursor_flag} "
                               "#{keypad_flag} #{keypad_cursor_flag}"),
              "0 0 0 0 0 1 0 0");
  }
}

}  // namespace
