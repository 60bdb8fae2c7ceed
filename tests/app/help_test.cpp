// F1 in the whole program: the help window for the current context, opened over menus and
// dialogs, the help-file notice, and where the help file is looked for.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/counter_fixture.h"
#include "temp_dir.h"
#include "ui/help_file.h"
#include "ui/ui_fixture.h"

namespace {

// Context 2 is left out, so a file made from this list has no topic for it and help asked for
// there would find none.
const std::vector<uint16_t> kContexts = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A help file whose topic of each program context reads "<word> <context>".
std::vector<uint8_t> TopicsFile(const std::string& word) {
  std::vector<THelpEntry> entries;
  for (uint16_t c : kContexts) {
    THelpEntry e;
    e.contexts = {c};
    e.topic.paragraphs.push_back({word + " " + std::to_string(c), true});
    entries.push_back(std::move(e));
  }
  TMemoryStream s;
  WriteHelpFile(s, entries);
  return s.Bytes();
}

// Binary mode keeps the bytes as given, and truncation leaves no tail of a longer earlier file.
// The stream closes on return, so the next step of a test reads the complete file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The help window centred on 80 x 25 shows its title on row 3 and its text from (17, 4).
constexpr int kTextX = 17, kTextY = 4;

// Two directories hold a help file of the same name, one with "Tema" topics and one with "Jiny"
// topics, and a third holds none. The first word on the screen therefore tells which file was
// read. Tests start in the "Tema" directory.
class Help : public CounterFixture {
 protected:
  Help() {
    char cwd[PATH_MAX];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    WriteFile(a_ + "/helpcit.hlp", TopicsFile("Tema"));
    WriteFile(b_ + "/helpcit.hlp", TopicsFile("Jiny"));
    EXPECT_EQ(chdir(a_.c_str()), 0);
    // Only what a test puts there: no help file of a build or an installation.
    app->helpDirs.clear();
  }
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // temporary directories by the time they go.
  ~Help() override { EXPECT_EQ(chdir(saved_.c_str()), 0); }

  bool HelpShown() const { return Row(3).find(" Help ") != std::string::npos; }
  // Eight cells take the word, a blank and a context of up to two digits: "Tema 0  " or "Tema 16
  // ". Expected values have to be padded to that length.
  std::string Topic() const { return Text(kTextX, kTextY, 8); }
  bool HelpNoticeShown() const {
    return ScreenHas(" Nastal problem s pristupem") && ScreenHas("   k souboru s napovedou !");
  }
  // One step each time the script runs dry; after the last, Alt+X ends the program.
  void Script(std::vector<std::function<void()>> steps) { Run(Steps(std::move(steps))); }

  // The directories stand before the strings because members are initialised in declaration order
  // and a_, b_ and empty_ take their paths from them.
  TempDir dirA_{"citac-helpreq"}, dirB_{"citac-helpreq"}, dirEmpty_{"citac-helpreq"};
  std::string saved_, a_ = dirA_.path(), b_ = dirB_.path(), empty_ = dirEmpty_.path();
};

TEST_F(Help, F1OnTheDesktopShowsTheOverviewAndEscCloses) {
  Script({[&] { screen.Key(kb::F1); },
          [&] {
            EXPECT_TRUE(HelpShown()) << screen.Dump();
            EXPECT_EQ(Topic(), "Tema 0  ");
            EXPECT_TRUE(app->HelpActive);
            screen.Key(kb::Esc);
          },
          [&] {
            EXPECT_FALSE(HelpShown()) << screen.Dump();
            EXPECT_FALSE(app->HelpActive);
          }});
}

TEST_F(Help, InsideMenusTheHighlightedItemOrTheNearestEnclosingOneGivesTheContext) {
  struct Case {
    const char* item;
    std::vector<uint16_t> keys;
    uint16_t context;
  };
  using namespace kb;
  // The key paths rely on wrapping: Left from the first title reaches "Soubor", the last one, and
  // Up from a first item reaches the last item. An item without a context takes that of the menu
  // around it, as "ANO" takes 7; with none around it the result is 0.
  const std::vector<Case> cases = {
      {"the first title", {F10}, 0},
      {"COM 1", {F10, Right, Down}, 1},
      {"Frekvence", {F10, Right, Right, Down}, 3},
      {"Strida", {F10, Right, Right, Down, Down, Down, Down}, 6},
      {"Uziv. vstup 1 (none, and none around it)",
       {F10, Right, Right, Down, Down, Down, Down, Down},
       0},
      {"ANO (none) inside Zvukovy signal pri chybe", {F10, Right, Right, Down, Up, Right}, 7},
      {"the title Data na obrazovku", {F10, Left, Left}, 8},
      {"Zvetsena velikost", {F10, Left, Left, Down, Down}, 10},
      {"the title Soubor", {F10, Left}, 11},
      {"Soubor inside Data ukladat", {F10, Left, Down, Enter}, 15},
      {"Zmena adresare (none) inside Data ukladat", {F10, Left, Down, Enter, Down}, 13},
      {"Spustit", {F10, Left, Down, Enter, Up}, 14},
      {"Data cist", {F10, Left, Down, Down}, 12},
      {"Otevrit soubor", {F10, Left, Down, Down, Enter}, 16},
  };
  for (const Case& c : cases) {
    std::string seen;
    bool menuStill = false;
    Script({[&] {
              for (uint16_t k : c.keys) screen.Key(k);
              screen.Key(F1);
            },
            [&] {
              seen = Topic();
              screen.Key(Esc);
            },
            [&] {
              // Help closed, the menu is still open where it was.
              menuStill = dynamic_cast<TMenuView*>(app->TopView()) != nullptr;
              // The deepest case has the menu bar and two boxes open, so four Esc are more than
              // enough to leave the menus before the next case presses F10.
              screen.Keys({Esc, Esc, Esc, Esc});
            }});
    // Cut to the eight cells that Topic reads: context 3 gives "Tema 3  " and context 16 gives
    // "Tema 16 ".
    EXPECT_EQ(seen, ("Tema " + std::to_string(c.context) + "    ").substr(0, 8)) << c.item;
    EXPECT_TRUE(menuStill) << c.item;
  }
}

TEST_F(Help, F1InsideTheHelpWindowOrTheHelpNoticeOpensNothingMore) {
  Script({[&] {
            // Both keys are queued at once, so the second is read while the help window is already
            // open. If it opened another window, the single Esc below would leave one showing.
            screen.Keys({kb::F1, kb::F1});
          },
          [&] {
            EXPECT_TRUE(HelpShown());
            screen.Key(kb::Esc);
          },
          [&] {
            EXPECT_FALSE(HelpShown()) << "one Esc closed the only help window";
            EXPECT_FALSE(ScreenHas("POZOR"));
          }});
  // The directory is changed between the two scripts: the same two keys now meet no help file, and
  // the notice takes the place of the window.
  ASSERT_EQ(chdir(empty_.c_str()), 0);
  Script({[&] {
            screen.Keys({kb::F1, kb::F1});
          },
          [&] {
            EXPECT_TRUE(HelpNoticeShown()) << screen.Dump();
            EXPECT_FALSE(HelpShown());
            screen.Key(kb::Esc);
          },
          [&] { EXPECT_FALSE(HelpNoticeShown()) << "one Esc closed the only notice"; }});
}

TEST_F(Help, F1InsideAModalDialogOpensHelpOnTopAndReturnsToItUnchanged) {
  std::string before;
  Script({[&] {
            screen.Keys({kb::F10, kb::Down, kb::Enter});
          },  // "~I~nfo"
          [&] {
            ASSERT_TRUE(ScreenHas("Informace o programu"));
            // The whole screen is kept, so a part of the dialog left undrawn or a moved focus
            // after help closes would show up in the comparison.
            before = screen.Dump();
            screen.Key(kb::F1);
          },
          [&] {
            EXPECT_TRUE(HelpShown());
            EXPECT_EQ(Topic(), "Tema 0  ");
            screen.Key(kb::Esc);
          },
          [&] {
            EXPECT_EQ(screen.Dump(), before);
            screen.Key(kb::Esc);
          },
          [&] { EXPECT_FALSE(ScreenHas("Informace o programu")); }});
}

// Any file that is not a whole help file gives the notice; a whole one without the context's
// topic says so in its window.
TEST_F(Help, AFileThatIsNotAWholeHelpFileGivesTheNotice) {
  const std::vector<uint8_t> good = TopicsFile("Tema");
  const std::string text = "Toto neni soubor napovedy, jen text.\r\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool notice;
  };
  const std::string path = a_ + "/helpcit.hlp";
  // All cases work on the same path, and each sets up the complete state it needs, so none depends
  // on what the one before it left there.
  const std::vector<Case> cases = {
      {"missing", [&] { std::remove(path.c_str()); }, true},
      {"truncated index",
       [&] { WriteFile(path, std::vector<uint8_t>(good.begin(), good.end() - 3)); }, true},
      {"only the signature",
       [&] { WriteFile(path, std::vector<uint8_t>(good.begin(), good.begin() + 10)); }, true},
      {"no signature", [&] { WriteFile(path, std::vector<uint8_t>(text.begin(), text.end())); },
       true},
      {"empty", [&] { WriteFile(path, {}); }, true},
      {"random bytes",
       [&] {
         std::vector<uint8_t> noise(good.size());
         // A fixed formula instead of a random source makes a failure repeatable: the bytes begin
         // 13, 180, 91. The length equals that of the good file, so the contents alone are wrong.
         for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 167 + 13);
         WriteFile(path, noise);
       },
       true},
      {"a byte of a topic changed",
       [&] {
         std::vector<uint8_t> flipped = good;
         // One bit past the header changes while the length stays the same, so a check of size and
         // signature alone would accept this file.
         flipped[helpHeaderSize + 8] ^= 0x01;
         WriteFile(path, flipped);
       },
       true},
      {"a whole file without the context's topic",
       [&] {
         THelpEntry e;
         e.contexts = {15};
         e.topic.paragraphs.push_back({"Jen jedno tema", true});
         TMemoryStream s;
         WriteHelpFile(s, {e});
         WriteFile(path, s.Bytes());
       },
       false},
  };
  for (const Case& c : cases) {
    c.make();
    bool notice = false, window = false;
    std::string topic;
    Script({[&] { screen.Key(kb::F1); },
            [&] {
              notice = HelpNoticeShown();
              window = HelpShown();
              // The text for a missing topic is 34 characters long, so this read takes it in full;
              // the eight cells of Topic would not.
              topic = Text(kTextX, kTextY, 34);
              screen.Key(kb::Esc);
            },
            [&] {
              EXPECT_FALSE(HelpNoticeShown() || HelpShown()) << c.what;
              EXPECT_FALSE(app->HelpActive) << c.what;
            }});
    EXPECT_EQ(notice, c.notice) << c.what;
    // Exactly one of the two must appear: the notice for a file that cannot be used, the window
    // for a whole one.
    EXPECT_EQ(window, !c.notice) << c.what;
    if (!c.notice) {
      EXPECT_EQ(topic, "No help available in this context.") << c.what;
    }
  }
}

TEST_F(Help, TheFileIsLookedForInTheCurrentDirectoryOfEachRequestThenInTheFallbacks) {
  std::vector<std::string> seen;
  auto request = [&](std::function<void()> before) {
    return std::vector<std::function<void()>>{
        [&, before] {
          before();
          screen.Key(kb::F1);
        },
        [&] {
          seen.push_back(HelpNoticeShown() ? "notice" : Topic());
          screen.Key(kb::Esc);
        }};
  };
  std::vector<std::function<void()>> steps;
  // The requests in turn: the starting directory gives "Tema", the second "Jiny", the empty one
  // the notice. With fallbacks set, the empty one is passed over and the next gives "Tema". Back
  // in the second directory "Jiny" wins, so the current directory comes before the fallbacks.
  for (auto& part : {request([] {}), request([&] { ASSERT_EQ(chdir(b_.c_str()), 0); }),
                     request([&] { ASSERT_EQ(chdir(empty_.c_str()), 0); }), request([&] {
                       app->helpDirs = {empty_, a_};
                     }),  // beside the program, say
                     request([&] { ASSERT_EQ(chdir(b_.c_str()), 0); })})
    steps.insert(steps.end(), part.begin(), part.end());
  Script(steps);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Tema 0  ", "Jiny 0  ", "notice", "Tema 0  ", "Jiny 0  "}));
}

TEST_F(Help, F1InALiveReadoutOnlyEndsIt) {
  Command(cmCom1);
  bool readout = false;
  Script({[&] { screen.Key(kb::F8); },
          [&] {
            // Recorded and checked at the end, because the later checks for absence would also
            // hold if the readout had never opened.
            readout = ScreenHas("PRO UKONCENI");
            screen.Key(kb::F1);
          },
          [&] {
            EXPECT_FALSE(ScreenHas("PRO UKONCENI"));
            EXPECT_FALSE(HelpShown());
            EXPECT_FALSE(HelpNoticeShown());
          }});
  EXPECT_TRUE(readout);
}

TEST_F(Help, F1InTheLoggingSetupReturnsToItUnchanged) {
  Command(cmCom1);
  // The output is designated directly, which lets Alt+M open the setup without going through the
  // file dialog.
  app->OutputFile.Bind(a_ + "/run.mer");
  app->OutputReady = true;
  std::string before;
  Script({[&] { screen.Key(kb::AltM); },
          [&] {
            ASSERT_TRUE(ScreenHas("ZADEJTE PARAMETRY UKLADANI"));
            // Back takes out the preset interval, then Tab and Space set the check box. Interval
            // and box both differ from their defaults, so a setup rebuilt after help would be
            // noticed.
            screen.Keys({kb::Back});
            screen.Type("25");
            screen.Keys({kb::Tab, kb::Space});
          },
          [&] {
            before = screen.Dump();
            screen.Key(kb::F1);
          },
          [&] {
            EXPECT_TRUE(HelpShown());
            screen.Key(kb::Esc);
          },
          [&] {
            EXPECT_EQ(screen.Dump(), before);
            screen.Key(kb::Enter);  // "Spustit", the default button, from the check box
          },
          [&] {
            EXPECT_TRUE(ScreenHas("MERENI A UKLADANI DAT"));
            // The run must use the values entered before help was opened, which shows that the
            // dialog kept its data and not just its picture.
            EXPECT_EQ(app->IntervalSec, 25);
            EXPECT_TRUE(app->StampTimes);
            screen.Key(kb::Enter);
          }});
  std::remove((a_ + "/run.mer").c_str());
}

}  // namespace
