// Alt+O and "Otevrit soubor ": the file dialog, then a data window for the chosen file or the
// file-access notice; the logging output is left where it was.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/temp_dir_fixture.h"

namespace {

class OpenData : public CounterInTempDir {
 protected:
  OpenData() {
    std::ofstream(root + "/run.mer", std::ios::binary) << "0:00:01    10.25\r\n0:00:02    10.5\r\n";
  }
};

constexpr const char* kDialogTitle = "Vyber souboru";
constexpr const char* kNotice = " Nastal problem s pristupem";

TEST_F(OpenData, ACancelledDialogGivesTheNoticeAndNoWindowAndAChosenFileItsWindow) {
  app->OutputFile.Bind("/somewhere/logged.mer");
  app->OutputReady = true;
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    bool choose;  // type the file's name, else cancel
  };
  const std::vector<Case> cases = {
      {"Alt+O, cancelled", {kb::AltO}, false},
      {"the menu item, chosen",
       {kb::F10, kb::Right, kb::Right, kb::Right, kb::Right, kb::Down, kb::Down, kb::Enter,
        kb::Enter},
       true},
      {"Alt+O, chosen again", {kb::AltO}, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    ++number;
    for (uint16_t k : c.keys) screen.Key(k);
    bool dialog = false, notice = false;
    Run([&] {
      if (!dialog && ScreenHas(kDialogTitle)) {
        dialog = true;
        if (c.choose) {
          screen.Type("run");
          screen.Key(kb::Enter);
        } else {
          screen.Key(kb::Esc);
        }
        return true;
      }
      if (dialog && !notice && ScreenHas(kNotice)) {
        notice = true;
        screen.Key(kb::Esc);
        return true;
      }
      return false;
    });
    EXPECT_TRUE(dialog) << c.what;
    EXPECT_EQ(notice, !c.choose) << c.what;
    EXPECT_EQ(app->DataWindowCount, number) << c.what;
    auto* window = dynamic_cast<TWindow*>(DeskTop->current);
    if (c.choose) {
      EXPECT_EQ(app->OutputName, root + "/run.mer") << c.what;
      ASSERT_NE(window, nullptr) << c.what;
      EXPECT_EQ(window->number, number) << c.what;
      EXPECT_EQ(window->title, root + "/run.mer") << c.what;
      EXPECT_EQ(Text(1, 2, 20), "0:00:01    10.25    ") << c.what;
      EXPECT_EQ(Text(73, 1, 1), std::to_string(number)) << c.what;
    } else {
      EXPECT_EQ(app->OutputName, "*.mer") << c.what;
      EXPECT_EQ(window, nullptr) << c.what;
    }
    EXPECT_EQ(app->OutputFile.Name(), "/somewhere/logged.mer") << c.what;
    EXPECT_TRUE(app->OutputReady) << c.what;
  }
}

TEST_F(OpenData, F6InTheOpenedWindowShowsTheTrendPlotAndAgainTheLines) {
  screen.Key(kb::AltO);
  bool dialog = false;
  Run([&] {
    if (dialog || !ScreenHas(kDialogTitle)) return false;
    dialog = true;
    screen.Type("run");
    screen.Key(kb::Enter);
    return true;
  });
  ASSERT_TRUE(dialog);
  ASSERT_EQ(Text(1, 2, 20), "0:00:01    10.25    ");
  screen.Key(kb::F6);
  Run();
  EXPECT_EQ(Text(1, 2, 20), "min 10.25  max 10.5 ");
  screen.Key(kb::F6);
  Run();
  EXPECT_EQ(Text(1, 2, 20), "0:00:01    10.25    ");
}

}  // namespace
