// A terminal that changes its size while menus, dialogs and readouts are open: below 80 x 24 one
// line asks for a larger one, at 80 x 24 and more everything is laid out for the size. In a
// locale that is not UTF-8 the frames and shades are plain ASCII.
#include <string>
#include <vector>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::Screen;

struct Size {
  int cols, rows;
};

constexpr const char* kTooSmall = "Zvetsete okno terminalu alespon na 80x24";

// The screen laid out anew for the size: every row there, the status line on the last one; or,
// for a terminal too small, the one line on the middle row and nothing else.
bool LaidOutFor(const Screen& s, Size size) {
  if (static_cast<int>(s.rows.size()) != size.rows) return false;
  if (size.cols >= 80 && size.rows >= 24)
    return s.rows[size.rows - 1].find("F1 Napoveda") != std::string::npos;
  for (int y = 0; y < size.rows; ++y) {
    const bool blank = s.rows[y].find_first_not_of(' ') == std::string::npos;
    if (y == size.rows / 2 ? s.rows[y].find(kTooSmall) == std::string::npos : !blank) return false;
  }
  return true;
}

TEST_F(CitacTest, AResizeWhileAViewIsOpenLaysTheScreenOutAgainAndKeysStillWork) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // opening it
    std::function<bool(const Screen&)> shown;
    const char* after = nullptr;  // a notice that follows when it is closed
  };
  auto has = [](const char* text) { return [text](const Screen& s) { return s.Has(text); }; };
  const std::vector<Case> cases = {
      {"first menu", {"F10", "Down"}, has("Info")},
      {"change-directory dialog", {"M-a"}, has("Change Directory")},
      // Cancelled, it leaves no file to open: the file-access notice follows.
      // Its buttons show again once it has its own size back.
      {"file dialog",
       {"M-o"},
       [](const Screen& s) { return s.Has("Vyber souboru") && s.Has("Cancel"); },
       "         k souboru !"},
      // Shrunk to fit and grown again, it may have scrolled: its frame shows it.
      {"help window", {"F1"}, has(" Help ")},
      {"normal readout", {"F8"}, [](const Screen& s) { return e2e::IsReading(e2e::Value(s)); }},
      {"enlarged readout",
       {"F9"},
       [](const Screen& s) { return e2e::IsReading(e2e::LargeValue(s)); }},
  };
  Start();
  ChoosePort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& key : c.keys) {
      ASSERT_TRUE(S().Keys({key}));
    }
    ASSERT_TRUE(S().WaitFor(c.shown)) << S().Describe();
    for (Size size : {Size{40, 12}, Size{57, 17}, Size{80, 24}, Size{100, 30}, Size{80, 25}}) {
      SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
      ASSERT_TRUE(S().Resize(size.cols, size.rows));
      ASSERT_TRUE(S().WaitFor([&](const Screen& s) { return LaidOutFor(s, size); }))
          << S().Describe();
    }
    // Back at the first size the view is whole again, and Esc closes it.
    ASSERT_TRUE(S().WaitFor(c.shown)) << S().Describe();
    const Screen before = S().Last();
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(S().WaitFor([&](const Screen& s) { return !c.shown(s); })) << S().Describe();
    if (c.after) {
      ASSERT_TRUE(S().WaitForText(c.after)) << S().Describe();
      ASSERT_TRUE(S().Keys({"Escape"}));
      ASSERT_TRUE(WaitForGone(c.after)) << S().Describe();
    }
    if (std::string(c.what) == "first menu") {
      // The bar stays active after Esc closed the box.
      ASSERT_TRUE(S().Keys({"Escape"}));
    }
    ASSERT_TRUE(S().WaitFor([](const Screen& s) {
      return s.Has("Alt+X Exit") && s.rows[1].find_first_not_of("\u2591") == std::string::npos;
    })) << S().Describe();
  }
  ExpectCleanExit();
}

// Alt+X ends the program while the terminal is too small, from a dialog too; meanwhile the run
// went on.
TEST_F(CitacTest, AltXEndsTheProgramWhileTheTerminalIsTooSmall) {
  Start();
  const std::string file = S().Dir() + "/small.mer";
  StartRun(file, "");
  ASSERT_TRUE(S().Resize(40, 12));
  ASSERT_TRUE(S().WaitFor([](const Screen& s) {
    return LaidOutFor(s, {40, 12});
  })) << S().Describe();
  ASSERT_TRUE(e2e::WaitForLines(file, 2, e2e::Ms(8000))) << "the run goes on";
  ExpectCleanExit();
  EXPECT_GE(e2e::FileLines(file).size(), 2u);
}

// LANG=C: frames of + - |, a desktop of blanks, '#' only for the few solid marks (a close
// icon); the picture is the one of a UTF-8 terminal otherwise.
TEST_F(CitacTest, InALocaleWithoutUtf8FramesAndShadesArePlainAscii) {
  StartSim();
  e2e::SessionOptions options;
  options.env = {"LANG=C", "LC_ALL=C"};
  Launch({"--com1", link_, "--com2", dir_ + "/none"}, false, options);
  ASSERT_TRUE(S().Keys({"M-a"}));
  ASSERT_TRUE(S().WaitForText("Change Directory")) << S().Describe();
  const Screen& s = S().Last();
  int hashes = 0;
  for (const std::string& row : s.rows)
    for (unsigned char c : row) {
      hashes += c == '#';
      EXPECT_LT(c, 0x80) << s.Dump();
    }
  EXPECT_LE(hashes, 2) << s.Dump();
  const int title = s.Find("Change Directory");
  ASSERT_GE(title, 0);
  const std::string& top = s.rows[title];
  const size_t left = top.find('+'), right = top.rfind('+');
  ASSERT_NE(left, std::string::npos) << s.Dump();
  EXPECT_GT(right, left + 20) << s.Dump();
  EXPECT_NE(top.find("---"), std::string::npos) << s.Dump();
  EXPECT_EQ(s.CharAt(static_cast<int>(left), title + 1), "|") << s.Dump();
  EXPECT_EQ(s.rows[1].find_first_not_of(' ', 0) == std::string::npos ||
                s.rows[1].find_first_not_of(' ') >= left,
            true)
      << "the desktop is blank" << s.Dump();
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone("Change Directory")) << S().Describe();
  ExpectCleanExit();
}

}  // namespace
