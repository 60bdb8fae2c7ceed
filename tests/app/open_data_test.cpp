// Alt+O and "Otevrit soubor ": the file dialog, then a data window for the chosen file or the
// file-access notice; the logging output is left where it was.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/app_commands.h"
#include "app/temp_dir_fixture.h"
#include "platform/keys.h"
#include "viewer/data_window.h"

namespace {

class OpenData : public CounterInTempDir {
 protected:
  OpenData() {
    // Binary mode keeps each "\r\n" as written on every platform. The temporary stream closes at
    // the end of the statement, so the file is complete before a test opens it.
    std::ofstream(root + "/run.mer", std::ios::binary) << "0:00:01    10.25\r\n0:00:02    10.5\r\n";
  }
};

constexpr const char* kDialogTitle = "Vyber souboru";
constexpr const char* kNotice = " Nastal problem s pristupem";

// The three cases share one application, so what one leaves behind, such as the window count and
// the open window, is there for the next.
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
    // The count rises for a cancelled dialog too: case 1 opens nothing yet uses up number 1, and
    // the chosen files get windows 2 and 3.
    ++number;
    for (uint16_t k : c.keys) screen.Key(k);
    bool dialog = false, notice = false;
    Run([&] {
      // The flag lets this branch act once; without it, a title still on screen at the next call
      // would queue the answer a second time.
      if (!dialog && ScreenHas(kDialogTitle)) {
        dialog = true;
        if (c.choose) {
          // Typed without an extension; the name expected below ends in ".mer".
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
    // A dynamic_cast of a null pointer gives null, so an empty desktop needs no separate check.
    auto* window = dynamic_cast<TWindow*>(DeskTop->current);
    if (c.choose) {
      EXPECT_EQ(app->OutputName, root + "/run.mer") << c.what;
      ASSERT_NE(window, nullptr) << c.what;
      EXPECT_EQ(window->number, number) << c.what;
      EXPECT_EQ(window->title, root + "/run.mer") << c.what;
      // The stamp and value take 16 columns; the four trailing spaces show that nothing else
      // follows them in the row.
      EXPECT_EQ(Text(1, 2, 20), "0:00:01    10.25    ") << c.what;
      EXPECT_EQ(Text(73, 1, 1), std::to_string(number)) << c.what;
    } else {
      // A cancelled dialog leaves the wildcard here and not a path.
      EXPECT_EQ(app->OutputName, "*.mer") << c.what;
      EXPECT_EQ(window, nullptr) << c.what;
    }
    EXPECT_EQ(app->OutputFile.Name(), "/somewhere/logged.mer") << c.what;
    EXPECT_TRUE(app->OutputReady) << c.what;
  }
}

// The plot's heading takes its figures from the two values in the fixture's file, 10.25 and 10.5,
// and replaces the first text row until F6 is pressed again.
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

namespace {

// The lines of the file that have their line end.
std::vector<std::string> EndedLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator are needed, or the line would declare a
  // function instead of a string.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  // A tail without "\r\n" is left out, so a line still being written is not counted: "a\r\nb"
  // gives just "a". A file that cannot be opened gives no lines.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// Runs as a table of condition and action pairs, walked by one index inside `Run`. An action fires
// only once its condition holds, so keys are not sent to a dialog that has yet to appear.
TEST_F(OpenData, AWindowFollowsTheFileOfTheProgramsOwnRunGoingOnWithoutItsMonitor) {
  counter.SetValue("12.345");
  Command(cmCom1);
  const std::string file = root + "/own.mer";
  auto shows = [this](const char* text) { return [this, text] { return ScreenHas(text); }; };
  // Typed text goes in before the keys, so the closing Enter confirms it. Both are captured by
  // value because the returned action runs long after the arguments are gone.
  auto keys = [this](std::vector<uint16_t> k, std::string typed = {}) {
    return [this, k, typed] {
      screen.Type(typed);
      for (uint16_t key : k) screen.Key(key);
    };
  };
  // Looked up anew at each call, since the current window changes between steps; null while it is
  // not a data window.
  auto window = [] { return dynamic_cast<TDataWindow*>(DeskTop->current); };
  size_t opened = 0;
  // The operator's steps, each once the one before has shown its effect.
  const std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps = {
      {[] { return true; }, keys({kb::AltS})},
      {shows(kDialogTitle), keys({kb::Enter}, "own")},
      {[this] { return !ScreenHas(kDialogTitle); }, keys({kb::AltM})},
      // One second, with stamps; Esc leaves the run going without its monitor.
      {shows("ZADEJTE PARAMETRY UKLADANI"), keys({kb::Tab, kb::Space, kb::Enter}, "1")},
      {[&] { return ScreenHas("MERENI A UKLADANI DAT") && EndedLines(file).size() >= 2; },
       keys({kb::Esc})},
      {[this] { return !ScreenHas("MERENI A UKLADANI DAT"); }, keys({kb::AltO})},
      {shows(kDialogTitle), keys({kb::Enter}, "own")},
      {[&] { return window() != nullptr; },
       [&] {
         // Remembers how many lines the file had when the window came up, so the last step can
         // demand growth after that moment.
         opened = EndedLines(file).size();
         // 'F' is 70 and '@' is 64, so this is character 6, Ctrl+F.
         screen.Key(platform::KeyCodeForChar('F' - '@'));
       }},
      // Past the window's 21 rows: the newest line on its last row, the view at the end.
      {[&] {
         // Read once, so the line count and the newest line compared below come from the same
         // state of the file. With 30 lines, `limit.y` must be 30 and `delta.y` 9, which puts the
         // thirtieth line on screen row 22, as the first text row is 2.
         const std::vector<std::string> now = EndedLines(file);
         TDataWindow* w = window();
         return now.size() >= opened + 25 && w->viewer->limit.y == static_cast<int>(now.size()) &&
                Text(1, 22, static_cast<int>(now.back().size())) == now.back() &&
                w->viewer->delta.y == w->viewer->limit.y - 21;
       },
       [] {}},
  };
  size_t next = 0;
  // One hour on the test's clock for a step to come due, renewed after each step; it turns a
  // condition that never holds into a failure with a screen dump instead of an endless loop.
  uint64_t deadline = clock.NowMs() + 3'600'000;
  Run([&] {
    if (next == steps.size()) return false;
    if (clock.NowMs() > deadline) {
      ADD_FAILURE() << "step " << next << " never came\n" << screen.Dump();
      return false;
    }
    // True keeps `Run` going while the condition is awaited; false is returned only when the steps
    // are done or time is up.
    if (!steps[next].first()) return true;
    steps[next++].second();
    deadline = clock.NowMs() + 3'600'000;
    return true;
  });
  // A smaller number means the deadline passed at that step.
  EXPECT_EQ(next, steps.size());
  EXPECT_GE(opened, 2u);
  EXPECT_TRUE(app->Measuring) << "the run went on";
}

}  // namespace
