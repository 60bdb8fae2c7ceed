// A terminal that changes its size, down to 40 x 12, while menus, dialogs and readouts are open.
#include <string>
#include <vector>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::Screen;

struct Size {
  int cols, rows;
};

// The screen laid out anew for the size: every row there, the status line on the last one.
bool LaidOutFor(const Screen& s, Size size) {
  return static_cast<int>(s.rows.size()) == size.rows &&
         s.rows[size.rows - 1].find("F1 Napoveda") == 0;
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
      {"file dialog", {"M-o"}, has("Vyber souboru"), "         k souboru !"},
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
    for (Size size : {Size{40, 12}, Size{57, 17}, Size{80, 25}}) {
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

}  // namespace
