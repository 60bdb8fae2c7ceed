// The help window on the memory screen: its place and colours, the topic's text, cross
// references selected with Tab and followed with Enter or the mouse, and how it closes.
#include <string>
#include <vector>

#include "help/help_compiler.h"
#include "ui/help_window.h"
#include "ui/ui_fixture.h"

namespace {

// The help entries 128 to 135 the program adds to the standard palette.
constexpr uint8_t kFramePassive = 0x37, kFrameActive = 0x3F, kBar = 0x13, kText = 0x30, kRef = 0x3E,
                  kSelected = 0x1E;

// An application whose palette carries the help window's entries, so that attributes read back
// from the screen can be compared with the constants above.
class HelpApp : public TestApp {
 public:
  using TestApp::TestApp;
  const TPalette& GetPalette() const override {
    // Built by the lambda on the first call and kept for the life of the program, so the returned
    // reference stays valid.
    static const TPalette palette = [] {
      TPalette p = StandardAppPalette(apColor);
      // Order is position: the first value lands on entry 128, which puts kText on 133, kRef on
      // 134 and kSelected on 135. Moving one would recolour a different part of the window.
      p.Append({kFramePassive, kFrameActive, 0x3A, kBar, kBar, kText, kRef, kSelected});
      return p;
    }();
    return palette;
  }
};

// The overview: its title, an empty line, a line with two references, " radek 3" to " radek 30"
// and, below the first screenful on line 31, a third reference.
std::string Source() {
  std::string s =
      ".topic hcOverview 0\n"
      "PREHLED\n"
      "\n"
      "Prvni {Port:hcPort} a druhy {Frekvence:hcFrequency} odkaz.\n";
  // Counting starts at 3 because three lines come before, so " radek N" stands on line N, counted
  // from zero. The scrolling tests rely on this.
  for (int i = 3; i <= 30; ++i) s += " radek " + std::to_string(i) + "\n";
  // The leading blank puts this reference in column 1, not 0, where the Tab test looks for its
  // colour. The topic has 32 lines in all, 0 to 31.
  s += " {Konec:hcPort}\n"
       ".topic hcPort 1\n"
       "PORT\n"
       "\n"
       "Zpet na {prehled:hcOverview}.\n"
       ".topic hcFrequency 3\n"
       "FREKVENCE\n";
  return s;
}

// Opens a help file over bytes held in memory. Registration comes first, before anything is read
// from the stream.
std::unique_ptr<THelpFile> FileOf(std::vector<uint8_t> bytes) {
  RegisterHelpFile();
  return std::make_unique<THelpFile>(std::make_unique<TMemoryStream>(std::move(bytes)));
}

// Compiles the source, writes the result to memory and opens that again, so the window tests also
// depend on the compiler, the writer and the reader agreeing.
std::unique_ptr<THelpFile> TestFile() {
  const auto compiled = helpc::CompileHelp(Source());
  EXPECT_TRUE(compiled.problems.empty());
  TMemoryStream s;
  WriteHelpFile(s, compiled.entries);
  return FileOf(s.Bytes());
}

// On 80 x 25 the window lies at (15, 3)-(65, 21); its text begins in column 17 of row 4.
constexpr int kLeft = 15, kTop = 3, kTextX = 17, kTextY = 4;

class HelpWindowTest : public UiTest {
 protected:
  // The fixture's first application is destroyed before the new one is made. A plain assignment
  // would construct HelpApp while the old one still existed.
  HelpWindowTest() {
    app.reset();
    app = std::make_unique<HelpApp>(*screen);
  }
  // Runs a help window for `context` modally in the application, as the program does, with
  // one step each time the script runs dry.
  uint16_t RunSteps(uint16_t context, std::vector<std::function<void()>> steps,
                    std::unique_ptr<THelpFile> file = nullptr) {
    Script(Steps(std::move(steps)));
    // The member is set before the modal loop starts because the steps reach the window through
    // it. Without a file of its own, a test gets the one from TestFile().
    window = new THelpWindow(file ? std::move(file) : TestFile(), context);
    const uint16_t result = app->ExecView(window);
    // Cleared before the window is deleted, so no idle callback is left that could reach the
    // deleted window.
    screen->onIdle = nullptr;
    delete window;
    window = nullptr;
    return result;
  }
  // Row y of the visible text, not of the topic: after scrolling by delta.y it shows line delta.y
  // + y. The 46 columns are the width of 50 less a frame and a margin column on either side.
  std::string Line(int y) const { return Text(kTextX, kTextY + y, 46); }
  // Searching backwards from position 0 can match only at the very start of the line.
  bool LineStarts(int y, const std::string& text) const { return Line(y).rfind(text, 0) == 0; }

  THelpWindow* window = nullptr;
};

TEST_F(HelpWindowTest, CentredFiftyByEighteenTitledHelpWithBarsInTheHelpColours) {
  RunSteps(0, {[&] {
             // Centred with the remainder dropped: (80 - 50) / 2 = 15 and (25 - 18) / 2 = 3. The
             // right and bottom edges of the rectangle are exclusive.
             EXPECT_EQ(window->GetBounds(), TRect(kLeft, kTop, kLeft + 50, kTop + 18));
             EXPECT_EQ(window->number, wnNoNumber);
             const std::string top = Text(kLeft, kTop, 50);
             // The title with its blanks is 6 characters, so it starts at (50 - 6) / 2 = 22.
             EXPECT_EQ(top.find(" Help "), 22u) << top;
             EXPECT_EQ(AttrAt(kLeft, kTop), kFrameActive);
             // The scroll bars on the right and bottom edges of the frame.
             EXPECT_EQ(AttrAt(kLeft + 49, kTop + 1), kBar);
             EXPECT_EQ(AttrAt(kLeft + 2, kTop + 17), kBar);
             EXPECT_EQ(Line(0), "PREHLED" + std::string(39, ' '));
             EXPECT_EQ(CharAt(kTextX - 1, kTextY), ' ');
             EXPECT_EQ(AttrAt(kTextX - 1, kTextY), kText);
             EXPECT_TRUE(LineStarts(2, "Prvni Port a druhy Frekvence odkaz.")) << Line(1);
             EXPECT_EQ(AttrAt(kTextX, kTextY + 2), kText);
             // The first reference starts selected.
             EXPECT_EQ(AttrAt(kTextX + 6, kTextY + 2), kSelected);
             // "Port" covers columns 6 to 9 and "Frekvence" starts at 19, so these looks check
             // both ends of the selected colour and the colour of a reference not selected.
             EXPECT_EQ(AttrAt(kTextX + 9, kTextY + 2), kSelected);
             EXPECT_EQ(AttrAt(kTextX + 10, kTextY + 2), kText);
             EXPECT_EQ(AttrAt(kTextX + 19, kTextY + 2), kRef);
           }});
}

TEST_F(HelpWindowTest, TabAndShiftTabMoveAmongReferencesScrollingToThemAndEnterFollows) {
  // Cuts the selected reference out of its paragraph's text. Selected() must not be -1 here, so
  // the steps in the topic without references do not call it.
  auto selectedText = [&] {
    const TCrossRef& r = window->viewer->Topic().crossRefs[window->viewer->Selected()];
    return window->viewer->Topic().paragraphs[r.paragraph].text.substr(r.offset, r.length);
  };
  RunSteps(0, {
                  [&] { screen->Key(kb::Tab); },
                  [&] {
                    EXPECT_EQ(selectedText(), "Frekvence");
                    EXPECT_EQ(AttrAt(kTextX + 19, kTextY + 2), kSelected);
                    EXPECT_EQ(AttrAt(kTextX + 6, kTextY + 2), kRef);
                    screen->Key(kb::Tab);
                  },
                  [&] {
                    // The last reference, line 31, is scrolled into the last row of the view.
                    EXPECT_EQ(selectedText(), "Konec");
                    EXPECT_EQ(window->viewer->delta.y, 31 - 16 + 1);
                    EXPECT_EQ(Text(kTextX, kTextY + 15, 6), " Konec");
                    EXPECT_EQ(AttrAt(kTextX + 1, kTextY + 15), kSelected);
                    screen->Key(kb::Tab);  // round to the first
                  },
                  [&] {
                    EXPECT_EQ(selectedText(), "Port");
                    EXPECT_EQ(window->viewer->delta.y, 2);
                    screen->Key(kb::ShiftTab);  // back round to the last
                  },
                  [&] {
                    EXPECT_EQ(selectedText(), "Konec");
                    // From "Konec" one step back selects "Frekvence", which Enter then follows.
                    screen->Keys({kb::ShiftTab, kb::Enter});
                  },
                  [&] {
                    EXPECT_EQ(Line(0), "FREKVENCE" + std::string(37, ' '));
                    // A new topic starts at its top left corner, whatever the scroll position
                    // before, and -1 stands for no selection.
                    EXPECT_EQ(window->viewer->Selected(), -1);
                    EXPECT_EQ(window->viewer->delta, (TPoint{0, 0}));
                    // Nothing to select or follow in a topic without references.
                    screen->Keys({kb::Tab, kb::Enter});
                  },
                  [&] { EXPECT_EQ(Line(0), "FREKVENCE" + std::string(37, ' ')); },
              });
}

TEST_F(HelpWindowTest, AClickOnAReferenceFollowsItOnlyWhenReleasedOverIt) {
  RunSteps(0, {
                  [&] {
                    screen->Click(kTextX + 2, kTextY + 2);  // plain text
                    // Pressed inside "Frekvence", columns 19 to 27, and dragged off it before the
                    // button is released.
                    screen->MouseDown(kTextX + 20, kTextY + 2);
                    screen->MouseMove(kTextX + 40, kTextY + 3);
                    screen->MouseUp(kTextX + 40, kTextY + 3);  // let go elsewhere
                  },
                  [&] {
                    EXPECT_EQ(Line(0).substr(0, 7), "PREHLED");
                    // The press alone has already moved the selection; letting go elsewhere only
                    // keeps the topic from changing.
                    EXPECT_EQ(AttrAt(kTextX + 19, kTextY + 2), kSelected);
                    screen->Click(kTextX + 7, kTextY + 2);  // "Port"
                  },
                  [&] {
                    EXPECT_EQ(Line(0).substr(0, 5), "PORT ");
                    EXPECT_TRUE(LineStarts(2, "Zpet na prehled.")) << Line(2);
                    screen->Key(kb::Enter);  // its one reference, selected
                  },
                  [&] { EXPECT_EQ(Line(0).substr(0, 7), "PREHLED"); },
              });
}

TEST_F(HelpWindowTest, CursorKeysScrollTheText) {
  RunSteps(0, {
                  [&] {
                    screen->Keys({kb::Down, kb::Down});
                  },
                  [&] {
                    EXPECT_EQ(window->viewer->delta.y, 2);
                    EXPECT_TRUE(LineStarts(0, "Prvni")) << Line(0);
                    EXPECT_TRUE(LineStarts(1, " radek 3")) << Line(1);
                    screen->Key(kb::CtrlPgDn);
                  },
                  [&] {
                    EXPECT_EQ(window->viewer->delta.y, 32 - 16);
                    EXPECT_TRUE(LineStarts(15, " Konec")) << Line(15);
                  },
              });
}

TEST_F(HelpWindowTest, ContextWithoutTopicAndFileWithoutSignatureSayThereIsNoHelp) {
  const std::string none = "No help available in this context.";
  // The source defines topics 0, 1 and 3, so 7 finds nothing.
  RunSteps(7, {[&] { EXPECT_TRUE(LineStarts(0, none)) << Line(0); }});
  std::vector<uint8_t> noise(200);
  // A fixed pattern, cut to a byte (11, 48, 85 and so on), gives the same noise on every run.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  RunSteps(0, {[&] {
             EXPECT_TRUE(LineStarts(0, none)) << Line(0);
             EXPECT_EQ(window->viewer->Selected(), -1);
           }},
           FileOf(noise));
}

TEST_F(HelpWindowTest, EscAndTheCloseIconEndIt) {
  EXPECT_EQ(RunSteps(0, {[&] { screen->Key(kb::Esc); }}), cmCancel);
  EXPECT_EQ(RunSteps(0, {[&] { screen->Click(kLeft + 3, kTop); }}), cmCancel);
  // In the desktop, not modal, Esc closes and destroys it.
  auto* w = new THelpWindow(TestFile(), 0);
  DeskTop->Insert(w);
  // Hides the fixture's member of the same name. The reference turns false once the view is
  // destroyed, whereas the plain pointer would dangle.
  const TViewRef window(w);
  RunApp(Steps({[&] {
    // Shows that the window was still there before Esc, so the final check cannot pass for a
    // window that was already gone.
    ASSERT_TRUE(window);
    screen->Key(kb::Esc);
  }}));
  EXPECT_FALSE(window);
}

TEST_F(HelpWindowTest, TextIsWrappedAgainWhenTheWindowChangesWidth) {
  RunSteps(0, {[&] {
                 TRect r(0, 0, 32, 18);  // text 28 columns wide, from column 2
                 window->Locate(r);
                 app->Flush();
               },
               [&] {
                 EXPECT_EQ(Text(2, 1, 28), "PREHLED                     ");
                 // Exactly 28 characters, so the line is filled to its last column and the blank
                 // before "odkaz." is dropped at the break.
                 EXPECT_EQ(Text(2, 3, 28), "Prvni Port a druhy Frekvence");
                 EXPECT_EQ(Text(2, 4, 28), "odkaz.                      ");
               }});
}

TEST_F(HelpWindowTest, OnAScreenSmallerThanTheWindowItShrinksToFit) {
  // The application was made with a reference to the screen, so it must go before the screen is
  // replaced.
  app.reset();
  screen = std::make_unique<platform::MemoryScreen>(40, 12);
  app = std::make_unique<HelpApp>(*screen);
  RunSteps(0, {[&] {
             EXPECT_EQ(window->GetBounds(), TRect(0, 0, 40, 12));
             EXPECT_EQ(Text(2, 1, 7), "PREHLED");
             // The 35 characters fit the 36 columns left by the narrower window, so nothing wraps
             // and one blank remains.
             EXPECT_EQ(Text(2, 3, 36), "Prvni Port a druhy Frekvence odkaz. ");
           }});
}

TEST(HelpLayout, WrapsAtBlanksCutsLongWordsKeepsVerbatimLines) {
  struct Case {
    std::string text;
    bool wrap;
    int width;
    std::vector<std::string> lines;
  };
  // Width 7 holds "aaa bbb" exactly, and 8 adds no trailing blank to it. A run of blanks at a
  // break disappears whole, a word too long for the width starts on a line of its own before it is
  // cut, and empty text still takes one line.
  const std::vector<Case> cases = {
      {"kratky text", true, 20, {"kratky text"}},
      {"aaa bbb ccc", true, 7, {"aaa bbb", "ccc"}},
      {"aaa bbb ccc", true, 8, {"aaa bbb", "ccc"}},
      {"aaa bbb ccc", true, 6, {"aaa", "bbb", "ccc"}},
      {"aaa   bbb", true, 4, {"aaa", "bbb"}},
      {"abcdefghij", true, 4, {"abcd", "efgh", "ij"}},
      {"ab abcdefghij", true, 4, {"ab", "abcd", "efgh", "ij"}},
      {"", true, 10, {""}},
      {" tabulka  1  2  3 se nezalamuje", false, 10, {" tabulka  1  2  3 se nezalamuje"}},
  };
  for (const Case& c : cases) {
    THelpTopic t;
    t.paragraphs.push_back({c.text, c.wrap});
    THelpLayout layout(t, c.width);
    std::vector<std::string> lines;
    for (int y = 0; y < layout.NumLines(); ++y) lines.emplace_back(layout.Text(y));
    EXPECT_EQ(lines, c.lines) << '"' << c.text << "\" at " << c.width;
  }
}

TEST(HelpLayout, ReferencesAreFoundWhereTheWrapPutThem) {
  THelpTopic t;
  t.paragraphs.push_back({"Nejdriv zvolte port, potom funkci", true});
  // The last two numbers are offset and length in the unwrapped paragraph: "port" is at 15 to 18,
  // "funkci" at 27 to 32.
  t.crossRefs = {{1, 0, 15, 4}, {3, 0, 27, 6}};  // "port", "funkci"
  THelpLayout layout(t, 20);
  ASSERT_EQ(layout.NumLines(), 2);  // "Nejdriv zvolte port," / "potom funkci"
  EXPECT_EQ(layout.RefStart(0), (TPoint{15, 0}));
  // The second line begins at offset 21, after the dropped blank, so offset 27 becomes column 6.
  EXPECT_EQ(layout.RefStart(1), (TPoint{6, 1}));
  EXPECT_EQ(layout.RefAt(14, 0), -1);
  EXPECT_EQ(layout.RefAt(15, 0), 0);
  EXPECT_EQ(layout.RefAt(18, 0), 0);
  EXPECT_EQ(layout.RefAt(19, 0), -1);  // the comma
  EXPECT_EQ(layout.RefAt(11, 1), 1);
  EXPECT_EQ(layout.RefAt(12, 1), -1);  // past the line's end
}

}  // namespace
