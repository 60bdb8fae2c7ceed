// Dialog controls on the memory screen: buttons, labels, input lines, check boxes and the
// message box, driven with scripted keys and clicks inside modal dialogs.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory_screen.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/message_box.h"
#include "ui/program.h"
#include "ui_fixture.h"

namespace {

// A key sequence, written as key codes and typed text: Seq{kb::End} + "12".
struct Seq {
  std::vector<uint16_t> keys;
  Seq(std::initializer_list<uint16_t> k) : keys(k) {}
  Seq(const char* text) {  // NOLINT: implicit on purpose, for the table rows
    // Codes are made character by character, up to the terminating zero of the text.
    for (char c : std::string_view(text)) keys.push_back(platform::KeyCodeForChar(c));
  }
  // Joins two sequences and leaves both operands as they were. A braced list cannot stand beside
  // +, so the tables write Seq{...} for key codes, while a text operand converts by itself.
  Seq operator+(const Seq& o) const {
    Seq s = *this;
    s.keys.insert(s.keys.end(), o.keys.begin(), o.keys.end());
    return s;
  }
};

// Application entries of the dialog's controls.
constexpr int kStaticText = 37, kLabelNormal = 38, kLabelSelected = 39, kButtonNormal = 41,
              kButtonDefault = 42, kButtonSelected = 43, kButtonDisabled = 44, kButtonShortcut = 45,
              kButtonShadow = 46, kClusterNormal = 47, kClusterSelected = 48, kInputNormal = 50,
              kInputArrows = 52;

class ControlsTest : public UiTest {
 protected:
  // Where a point of a dialog placed at `bounds` in the desktop lies on the screen.
  TPoint At(const TRect& bounds, int x, int y) const {
    // Works from the bounds alone, so clicks can be queued before the dialog is on the screen.
    // With a corner at (10, 4), dialog point (2, 6) is desktop point (12, 10), which MakeGlobal
    // then turns into a screen position. It holds as long as the dialog is not moved.
    return DeskTop->MakeGlobal(TPoint{bounds.a.x + x, bounds.a.y + y});
  }
  // Puts the keys into the screen's queue; they take effect once a modal loop reads them.
  void Keys(const Seq& seq) {
    for (uint16_t k : seq.keys) screen->Key(k);
  }
};

// ---------------------------------------------------------------------------------------------
// Buttons

const TRect kDialogBounds(10, 4, 50, 16);

// An input line, then "O~K~" (default), "Cancel" and "~A~no" (both normal).
struct ButtonDialog {
  // Declared first so that it exists when the constructor inserts the controls. The raw pointers
  // below are for looking at them; nothing in this struct deletes them.
  std::unique_ptr<TDialog> dialog = std::make_unique<TDialog>(kDialogBounds, "Tlacitka");
  TInputLine* input = new TInputLine(TRect(3, 2, 20, 3), 10);
  TButton* ok = new TButton(TRect(2, 6, 12, 8), "O~K~", cmOK, bfDefault);
  TButton* cancel = new TButton(TRect(14, 6, 24, 8), "Cancel", cmCancel, bfNormal);
  TButton* yes = new TButton(TRect(26, 6, 36, 8), "~A~no", cmYes, bfNormal);
  ButtonDialog() {
    // The order of insertion is the Tab order: input line, OK, Cancel, Ano.
    for (TView* v : std::initializer_list<TView*>{input, ok, cancel, yes}) dialog->Insert(v);
    // Key scripts count their Tabs from the input line, so the focus must start there.
    input->Select();
  }
};

TEST_F(ControlsTest, EnterSpaceAndLettersPressTheRightButton) {
  struct Case {
    const char* what;
    Seq keys;
    uint16_t result;
    const char* typed;
  };
  // One Tab reaches OK and two reach Cancel. Two Shift+Tabs from there lead back to the input
  // line, where Enter means OK again. cmStalled is the result expected when the input is used up
  // and nothing has closed the dialog.
  const std::vector<Case> cases = {
      {"enter in the input line: the default button", {kb::Enter}, cmOK, ""},
      {"the focused default button", {kb::Tab, kb::Enter}, cmOK, ""},
      {"space on the focused default button", {kb::Tab, kb::Space}, cmOK, ""},
      {"a focused normal button takes over enter", {kb::Tab, kb::Tab, kb::Enter}, cmCancel, ""},
      {"space on a focused normal button", {kb::Tab, kb::Tab, kb::Space}, cmCancel, ""},
      {"the default comes back when focus leaves",
       {kb::Tab, kb::Tab, kb::ShiftTab, kb::ShiftTab, kb::Enter},
       cmOK,
       ""},
      {"a bare letter goes into the input line", Seq{"a"} + Seq{kb::Enter}, cmOK, "a"},
      {"alt and the marked letter", {platform::AltCode('a')}, cmYes, ""},
      {"the bare marked letter away from the input line", Seq{kb::Tab} + "A", cmYes, ""},
      {"a letter no button has", Seq{kb::Tab} + "q", cmStalled, ""},
  };
  for (const Case& c : cases) {
    // A new dialog for each row, so that neither focus nor typed text carries over.
    ButtonDialog d;
    Keys(c.keys);
    EXPECT_EQ(ExecModal(d.dialog.get()), c.result) << c.what;
    // Tells a letter that was typed from one that pressed a button, and checks that button keys
    // leave no text behind.
    EXPECT_EQ(d.input->data, c.typed) << c.what;
  }
}

TEST_F(ControlsTest, ButtonShowsTitleShadowAndItsRole) {
  ButtonDialog d;
  const TPoint ok = At(kDialogBounds, 2, 6), cancel = At(kDialogBounds, 14, 6);
  bool checked = false;
  ExecModal(d.dialog.get(),
            Steps({[&] {
                     // A face of nine cells with the title centred; the shadow right and below.
                     EXPECT_EQ(platform::Cp437ToUtf8(Text(ok.x, ok.y, 10)), "   OK    ▄");
                     // The shadow is shifted one cell to the right, so the first cell below the
                     // face stays blank.
                     EXPECT_EQ(platform::Cp437ToUtf8(Text(ok.x, ok.y + 1, 10)), " ▀▀▀▀▀▀▀▀▀");
                     EXPECT_EQ(AttrAt(ok.x, ok.y), App(kButtonDefault));
                     // In a face of nine cells "OK" takes offsets 3 and 4, and the marked K has
                     // the shortcut colour.
                     EXPECT_EQ(AttrAt(ok.x + 4, ok.y), App(kButtonShortcut));  // "K"
                     EXPECT_EQ(AttrAt(ok.x + 9, ok.y), App(kButtonShadow));
                     EXPECT_EQ(AttrAt(ok.x + 1, ok.y + 1), App(kButtonShadow));
                     // The focus is still in the input line, so Cancel looks normal and OK holds
                     // the default role.
                     EXPECT_EQ(AttrAt(cancel.x, cancel.y), App(kButtonNormal));
                     // Moves the focus to Cancel; the next step sees the result once these keys
                     // are handled.
                     Keys({kb::Tab, kb::Tab});
                   },
                   [&] {
                     // Focused, Cancel holds the default role: OK shows as a normal button.
                     EXPECT_EQ(AttrAt(cancel.x, cancel.y), App(kButtonSelected));
                     EXPECT_EQ(AttrAt(ok.x, ok.y), App(kButtonNormal));
                     checked = true;
                   }}));
  EXPECT_TRUE(checked);
}

TEST_F(ControlsTest, ClickPressesOnlyWhenReleasedOnTheFace) {
  using K = platform::InputKind;
  // Offsets count from the button's top left corner; the loop below adds the corner's screen
  // position.
  struct Move {
    K kind;
    int x, y;  // within the button
  };
  struct Case {
    const char* what;
    std::vector<Move> moves;
    uint16_t result;
  };
  // The face covers columns 0 to 8 of row 0. Thus (3, 0) and (1, 0) press the button, while (9, 0)
  // and (4, 1) fall on the shadow and (20, 3) lies right outside. What counts is where the mouse
  // is released after a press on the face, not the way in between.
  const std::vector<Case> cases = {
      {"click on the face", {{K::MouseDown, 3, 0}, {K::MouseUp, 3, 0}}, cmYes},
      {"released outside",
       {{K::MouseDown, 3, 0}, {K::MouseMove, 20, 3}, {K::MouseUp, 20, 3}},
       cmStalled},
      {"out and back in",
       {{K::MouseDown, 3, 0}, {K::MouseMove, 20, 3}, {K::MouseMove, 1, 0}, {K::MouseUp, 1, 0}},
       cmYes},
      {"the shadow column", {{K::MouseDown, 9, 0}, {K::MouseUp, 9, 0}}, cmStalled},
      {"the shadow row", {{K::MouseDown, 4, 1}, {K::MouseUp, 4, 1}}, cmStalled},
  };
  for (const Case& c : cases) {
    ButtonDialog d;
    const TPoint yes = At(kDialogBounds, 26, 6);
    for (const Move& m : c.moves) {
      if (m.kind == K::MouseDown) screen->MouseDown(yes.x + m.x, yes.y + m.y);
      if (m.kind == K::MouseMove) screen->MouseMove(yes.x + m.x, yes.y + m.y);
      if (m.kind == K::MouseUp) screen->MouseUp(yes.x + m.x, yes.y + m.y);
    }
    EXPECT_EQ(ExecModal(d.dialog.get()), c.result) << c.what;
  }
}

TEST_F(ControlsTest, DisabledButtonIsDimmedAndInertUntilEnabled) {
  // The command is disabled through the class, not through a button, and before the button is
  // made, so the button has to find it disabled at its first drawing.
  TView::DisableCommands({cmYes});
  TDialog dialog(kDialogBounds, "Zakazano");
  dialog.Insert(new TButton(TRect(2, 6, 12, 8), "~J~a", cmYes, bfDefault));
  const TPoint at = At(kDialogBounds, 2, 6);
  bool enabled = false;
  // Enter, Alt and the letter, the bare letter and a click are all queued before the dialog
  // starts. If one of them pressed the button, the dialog would end before the first step and the
  // flag would stay false.
  Keys({kb::Enter, platform::AltCode('j'), platform::KeyCodeForChar('j')});
  screen->Click(at.x + 3, at.y);
  EXPECT_EQ(ExecModal(&dialog, Steps({[&] {
                                        EXPECT_EQ(AttrAt(at.x, at.y), App(kButtonDisabled));
                                        // Offset 4 is the marked letter: "Ja" starts there in a
                                        // face of nine cells. It is dimmed like the rest instead
                                        // of keeping the shortcut colour.
                                        EXPECT_EQ(AttrAt(at.x + 4, at.y), App(kButtonDisabled));
                                        TView::EnableCommands({cmYes});
                                        // An idle pass, with its broadcast, comes before it.
                                        Keys("x");
                                      },
                                      [&] {
                                        EXPECT_EQ(AttrAt(at.x, at.y), App(kButtonDefault));
                                        enabled = true;
                                        // The same key that did nothing at first now ends the
                                        // dialog with the button's command.
                                        Keys({kb::Enter});
                                      }})),
            cmYes);
  EXPECT_TRUE(enabled);
}

// ---------------------------------------------------------------------------------------------
// A notice: labels linked to nothing and one normal button, focused.

TEST_F(ControlsTest, NoticeIsDismissedByItsButtonButNotByLetters) {
  const TRect bounds(20, 4, 60, 14);
  // Point (17, 7) lies on the button's face, which starts at column 15 of that row; (3, 0) lies on
  // the frame's top row.
  const TPoint button = At(bounds, 17, 7), closeIcon = At(bounds, 3, 0);
  struct Case {
    const char* what;
    std::function<void()> input;
  };
  const std::vector<Case> cases = {
      {"enter", [&] { Keys({kb::Enter}); }},
      {"space", [&] { Keys({kb::Space}); }},
      {"esc", [&] { Keys({kb::Esc}); }},
      {"a click on the button", [&] { screen->Click(button.x, button.y); }},
      {"the close icon", [&] { screen->Click(closeIcon.x, closeIcon.y); }},
  };
  for (const Case& c : cases) {
    TDialog dialog(bounds, "POZOR");
    dialog.Insert(new TLabel(TRect(5, 2, 38, 3), "Neni urcen vystupni soubor !", nullptr));
    dialog.Insert(new TLabel(TRect(5, 3, 38, 4), "", nullptr));
    dialog.Insert(new TButton(TRect(15, 7, 25, 9), "Zavrit", cmCancel, bfNormal));
    // The labels have no link to pass the focus to, so the button gets it, and Enter and Space
    // work on it.
    dialog.SelectNext(false);
    // The title "Zavrit" marks no letter, so even its own initial, bare or with Alt, must do
    // nothing.
    Keys(Seq("zZaxq") + Seq{platform::AltCode('z')});
    bool stillOpen = false;
    EXPECT_EQ(ExecModal(&dialog, Steps({[&] {
                // Reached only if the dialog is still open after the letters; otherwise the flag
                // stays false and the failure names the case.
                stillOpen = true;
                // The label's first column stays blank.
                const TPoint l = At(bounds, 5, 2);
                EXPECT_EQ(Text(l.x, l.y, 8), " Neni ur");
                EXPECT_EQ(AttrAt(l.x + 1, l.y), App(kLabelNormal));
                c.input();
              }})),
              cmCancel)
        << c.what;
    EXPECT_TRUE(stillOpen) << c.what << ": a letter closed it";
  }
}

// ---------------------------------------------------------------------------------------------
// Labels

TEST_F(ControlsTest, LabelFocusesItsLinkAndShowsItsFocus) {
  TDialog dialog(kDialogBounds, "Stitky");
  auto* linked = new TInputLine(TRect(20, 2, 30, 3), 8);
  auto* other = new TInputLine(TRect(20, 4, 30, 5), 8);
  for (TView* v :
       std::initializer_list<TView*>{linked, new TLabel(TRect(2, 2, 20, 3), "~I~nterval:", linked),
                                     other, new TLabel(TRect(2, 4, 20, 5), "~D~alsi", nullptr)})
    dialog.Insert(v);
  // The focus starts away from the linked line, so the first look at its label finds the normal
  // colour.
  other->Select();
  const TPoint l = At(kDialogBounds, 2, 2), p = At(kDialogBounds, 2, 4);
  ExecModal(&dialog,
            Steps({[&] {
                     EXPECT_EQ(Text(l.x, l.y, 10), " Interval:");
                     EXPECT_EQ(AttrAt(l.x + 2, l.y), App(kLabelNormal));
                     // Alt+its letter focuses the link; a label of nothing ignores it.
                     Keys(Seq{platform::AltCode('i')} + "12" + Seq{platform::AltCode('d')} + "3");
                   },
                   [&] {
                     EXPECT_EQ(AttrAt(l.x + 2, l.y), App(kLabelSelected));
                     Keys({kb::Tab});
                   },
                   [&] {
                     EXPECT_EQ(AttrAt(l.x + 2, l.y), App(kLabelNormal));
                     screen->Click(p.x + 3, p.y);  // the plain label: nothing
                     // The click on the plain label left the focus where it was, so this goes into
                     // the other line.
                     Keys("4");
                     screen->Click(l.x + 3, l.y);  // the linked one: its input line
                     // End first drops the selection made by the focus change; without it "5"
                     // would replace "123" instead of following it.
                     Keys(Seq{kb::End} + "5");
                     // Taking the focus selects the whole text: typing replaces it.
                     Keys(Seq{kb::Tab} + "6");
                   }}));
  // "12", "3" and "5" were added in turn. The other line held "4", which was selected when the
  // focus came back and was replaced by "6".
  EXPECT_EQ(linked->data, "1235");
  EXPECT_EQ(other->data, "6");
}

// ---------------------------------------------------------------------------------------------
// Input lines

TEST_F(ControlsTest, InputLineEditing) {
  struct Case {
    const char* what;
    std::string initial;
    int maxLen;
    Seq keys;
    std::string expected;
  };
  const uint16_t ctrlY = 0x1519;
  // The text is wholly selected at the start, so typing or Back acts on all of it until a cursor
  // key drops the selection. In "124", End, Left and "3" give "1234", and "5" finds no room. In
  // the cursor row "abc" becomes "axbc", then "axbcy", and two steps left put "z" between b and c.
  const std::vector<Case> cases = {
      {"typing replaces the selected text", "1", 4, "25", "25"},
      {"nothing more at the maximum", "1234", 4, Seq{kb::End} + "5", "1234"},
      {"inserting in the middle up to the maximum", "124", 4, Seq{kb::End, kb::Left} + "35",
       "1234"},
      {"overwrite replaces at the maximum", "1234", 4, Seq{kb::Home, kb::Ins} + "98", "9834"},
      {"overwrite appends below the maximum", "12", 4, Seq{kb::End, kb::Ins} + "345", "1234"},
      {"backspace and delete", "1234", 4, {kb::End, kb::Back, kb::Home, kb::Del}, "23"},
      {"ctrl+y clears", "1234", 4, Seq{ctrlY} + "7", "7"},
      {"cursor keys", "abc", 10,
       Seq{kb::Home, kb::Right} + "x" + Seq{kb::End} + "y" + Seq{kb::Left, kb::Left} + "z",
       "axbzcy"},
      {"moving drops the selection", "abc", 10, Seq{kb::Right} + "d", "abcd"},
      {"backspace removes the selection", "abc", 10, Seq{kb::Back} + "x", "x"},
      {"set data cuts to the maximum", "123456", 4, {}, "1234"},
      {"a blank is text", "", 4, " 7", " 7"},
  };
  for (const Case& c : cases) {
    TDialog dialog(kDialogBounds, "Vstup");
    auto* line = new TInputLine(TRect(3, 2, 9, 3), c.maxLen);
    dialog.Insert(line);
    line->Select();
    // One field serves both ways: SetData reads the initial text from it and GetData writes the
    // edited text back into it.
    TDataField field = c.initial;
    line->SetData(&field);
    Keys(c.keys);
    // Runs until the queued keys are used up; the result does not matter here. The dialog is a
    // local variable, so the line still exists for GetData afterwards.
    ExecModal(&dialog);
    line->GetData(&field);
    EXPECT_EQ(std::get<std::string>(field), c.expected) << c.what;
  }
}

TEST_F(ControlsTest, InputLineScrollsAndShowsArrows) {
  TDialog dialog(kDialogBounds, "Vstup");
  auto* line = new TInputLine(TRect(3, 2, 9, 3), 8);  // four cells of text
  dialog.Insert(line);
  line->Select();
  TDataField field = std::string("abcdefgh");
  line->SetData(&field);
  const TPoint at = At(kDialogBounds, 3, 2);
  bool done = false;
  ExecModal(&dialog, Steps({[&] {
                              // At the end: the start hidden, an arrow on the left, the cursor
                              // past the text on the last column.
                              EXPECT_EQ(platform::Cp437ToUtf8(Text(at.x, at.y, 6)), "◄efgh ");
                              EXPECT_EQ(AttrAt(at.x, at.y), App(kInputArrows));
                              EXPECT_EQ(AttrAt(at.x + 5, at.y), App(kInputNormal));
                              // Of eight characters the last four show in columns 1 to 4, which
                              // leaves column 5 for the cursor after the text.
                              EXPECT_EQ(screen->CursorX(), at.x + 5);
                              Keys({kb::Home});
                            },
                            [&] {
                              EXPECT_EQ(platform::Cp437ToUtf8(Text(at.x, at.y, 6)), " abcd►");
                              // Column 0 is kept for the left arrow even when there is none, so
                              // the text and the cursor start at column 1.
                              EXPECT_EQ(screen->CursorX(), at.x + 1);
                              EXPECT_TRUE(screen->CursorVisible());
                              // Five steps from the start put the cursor before "f". The line
                              // scrolls by two: "ab" is hidden on the left and "gh" on the right,
                              // so both arrows show.
                              Keys({kb::Right, kb::Right, kb::Right, kb::Right, kb::Right});
                            },
                            [&] {
                              EXPECT_EQ(platform::Cp437ToUtf8(Text(at.x, at.y, 6)), "◄cdef►");
                              // A text as long as the field shows whole, the cursor after it.
                              TDataField four = std::string("3000");
                              // Sets the text while the dialog runs; the line must redraw itself
                              // and forget how far it was scrolled.
                              line->SetData(&four);
                            },
                            [&] {
                              EXPECT_EQ(Text(at.x, at.y, 6), " 3000 ");
                              EXPECT_EQ(screen->CursorX(), at.x + 5);
                              done = true;
                            }}));
  EXPECT_TRUE(done);
}

// ---------------------------------------------------------------------------------------------
// Check boxes

TEST_F(ControlsTest, CheckBoxDataRoundTripThroughExecuteDialog) {
  struct Case {
    const char* what;
    std::function<void(TPoint boxes)> input;
    uint16_t result;
    const char* text;
    // One bit per item, the first item being bit 0. The record starts at 1, so the first box is
    // ticked and the second is not.
    uint16_t word;
  };
  // Tab and Space clear bit 0, then Down and Space set bit 1, which gives 2. Up from the first of
  // two items goes round to the second, so Space gives 1 + 2 = 3. The two clicks change both
  // boxes, again 2. The typed "d" replaces the selected "1" and leaves the word alone, and Esc
  // leaves the record as it was although a box was toggled.
  const std::vector<Case> cases = {
      {"space toggles, down moves",
       [&](TPoint) {
         Keys({kb::Tab, kb::Space, kb::Down, kb::Space, kb::Enter});
       },
       cmOK, "1", 2},
      {"up goes round",
       [&](TPoint) {
         Keys({kb::Tab, kb::Up, kb::Space, kb::Enter});
       },
       cmOK, "1", 3},
      {"alt and a marked letter from the input line",
       [&](TPoint) {
         Keys({platform::AltCode('d'), kb::Enter});
       },
       cmOK, "1", 3},
      {"the bare letter is typed, not a toggle", [&](TPoint) { Keys(Seq("d") + Seq{kb::Enter}); },
       cmOK, "d", 1},
      {"a click on an item",
       [&](TPoint b) {
         screen->Click(b.x + 3, b.y);
         screen->Click(b.x + 8, b.y + 1);
         Keys({kb::Enter});
       },
       cmOK, "1", 2},
      {"cancel keeps the data",
       [&](TPoint) {
         Keys({kb::Tab, kb::Space, kb::Esc});
       },
       cmCancel, "1", 1},
  };
  for (const Case& c : cases) {
    // Made with new because it is handed to ExecuteDialog. Neither the dialog nor its controls are
    // touched after that call; the results come from the data record.
    auto* dialog = new TDialog(kDialogBounds, "Nastaveni");
    auto* line = new TInputLine(TRect(3, 2, 9, 3), 4);
    dialog->Insert(line);
    dialog->Insert(
        new TCheckBoxes(TRect(3, 4, 30, 6), NewSItem("~P~ripojit cas", NewSItem("~D~ruhy"))));
    dialog->Insert(new TButton(TRect(2, 8, 12, 10), "O~K~", cmOK, bfDefault));
    line->Select();
    const TPoint boxes = At(kDialogBounds, 3, 4);
    // One field for each control that holds data, in the order of insertion: the line's text, then
    // the boxes' word. The button has none, so the size stays 2.
    TDataRecord data = {std::string("1"), uint16_t{1}};
    bool drawn = false;
    auto steps = Steps({[&] {
      drawn = true;
      EXPECT_EQ(Text(boxes.x, boxes.y, 18), " [X] Pripojit cas ");
      EXPECT_EQ(Text(boxes.x, boxes.y + 1, 10), " [ ] Druhy");
      EXPECT_EQ(AttrAt(boxes.x + 1, boxes.y), App(kClusterNormal));
      c.input(boxes);
    }});
    // ExecuteDialog runs it itself: the script is fed here, Esc once it runs dry.
    screen->onIdle = [&] {
      // A step runs only when the queue is empty, so the keys of the step before have been taken
      // by then. Once the steps are used up, Esc closes a dialog that is still open instead of
      // leaving the test waiting.
      if (!screen->Pending() && !steps()) screen->Key(kb::Esc);
    };
    EXPECT_EQ(app->ExecuteDialog(dialog, &data), c.result) << c.what;
    // The handler refers to this round's local variables, so it must go before they do.
    screen->onIdle = nullptr;
    EXPECT_TRUE(drawn);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(std::get<std::string>(data[0]), c.text) << c.what;
    EXPECT_EQ(std::get<uint16_t>(data[1]), c.word) << c.what;
  }
}

TEST_F(ControlsTest, FocusedCheckBoxShowsItsSelectedItem) {
  TDialog dialog(kDialogBounds, "Nastaveni");
  // The selected item is the one the cursor stands on, not a ticked one; both boxes are empty
  // here.
  auto* boxes = new TCheckBoxes(TRect(3, 4, 30, 6), NewSItem("Jedna", NewSItem("Dve")));
  dialog.Insert(boxes);
  boxes->Select();
  const TPoint at = At(kDialogBounds, 3, 4);
  bool seen = false;
  ExecModal(&dialog, Steps({[&] {
    // Offset 6 is inside the title, which starts at 5 after a blank, the box and another blank.
    EXPECT_EQ(AttrAt(at.x + 6, at.y), App(kClusterSelected));
    EXPECT_EQ(AttrAt(at.x + 6, at.y + 1), App(kClusterNormal));
    // The cursor stands between the brackets, at offset 2.
    EXPECT_EQ(screen->CursorX(), at.x + 2);
    EXPECT_EQ(screen->CursorY(), at.y);
    seen = true;
  }}));
  EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------------------------------------
// Static text and the message box

TEST_F(ControlsTest, StaticTextWrapsAtBlanks) {
  TDialog dialog(kDialogBounds, "Text");
  // The field is ten cells wide. "jedna dva" takes nine and "tri" would not fit, so the line
  // breaks there; "tri ctyri" takes nine as well. The character 3 centres its line: "stred" leaves
  // five cells, two on the left and three on the right. The hex escape ends at "s" because that is
  // no hex digit.
  dialog.Insert(new TStaticText(TRect(2, 2, 12, 5), "jedna dva tri ctyri\n\x03stred"));
  const TPoint at = At(kDialogBounds, 2, 2);
  bool seen = false;
  ExecModal(&dialog, Steps({[&] {
    EXPECT_EQ(Text(at.x, at.y, 10), "jedna dva ");
    EXPECT_EQ(Text(at.x, at.y + 1, 10), "tri ctyri ");
    EXPECT_EQ(Text(at.x, at.y + 2, 10), "  stred   ");
    EXPECT_EQ(AttrAt(at.x, at.y), App(kStaticText));
    seen = true;
  }}));
  EXPECT_TRUE(seen);
}

TEST_F(ControlsTest, MessageBoxReturnsTheButtonUsed) {
  struct Case {
    uint16_t options;
    Seq keys;
    uint16_t result;
    const char* title;
    const char* buttons;  // the letters of the button row
  };
  // One flag picks the title and the other the row of buttons. Enter without a Tab uses the first
  // button, one Tab moves on to the second, a bare letter is enough since there is no input line,
  // and Esc gives cmCancel even where OK is the sole button.
  const std::vector<Case> cases = {
      {mfConfirmation | mfYesNoCancel, {kb::Enter}, cmYes, "Confirm", "YesNoCancel"},
      {mfConfirmation | mfYesNoCancel, "n", cmNo, "Confirm", "YesNoCancel"},
      {mfConfirmation | mfYesNoCancel, {kb::Esc}, cmCancel, "Confirm", "YesNoCancel"},
      {mfError | mfOKButton, {kb::Space}, cmOK, "Error", "OK"},
      {mfWarning | mfOKCancel, {kb::Tab, kb::Enter}, cmCancel, "Warning", "OKCancel"},
      {mfInformation | mfOKButton, {kb::Esc}, cmCancel, "Information", "OK"},
  };
  for (const Case& c : cases) {
    bool seen = false;
    auto steps = Steps({[&] {
      seen = true;
      EXPECT_TRUE(ScreenHas(c.title)) << c.title;
      // The text is looked for in two parts because the box breaks it before the last word.
      EXPECT_TRUE(ScreenHas("Soubor nelze otevrit, protoze"));
      EXPECT_TRUE(ScreenHas("neexistuje."));
      bool buttonRow = false;
      // Keeps just the letters of each screen row, which drops blanks, frame and shadows. A row
      // equal to the joined titles shows that the buttons stand side by side, in this order and
      // with no others.
      for (int y = 0; y < 25; ++y) {
        std::string letters;
        for (char ch : Row(y))
          if (std::isalpha(static_cast<unsigned char>(ch))) letters += ch;
        buttonRow = buttonRow || letters == c.buttons;
      }
      EXPECT_TRUE(buttonRow) << c.title;
      Keys(c.keys);
    }});
    // MessageBox makes and runs its own dialog, so the steps are fed from the idle handler, with
    // Esc as the way out when they are used up.
    screen->onIdle = [&] {
      if (!screen->Pending() && !steps()) screen->Key(kb::Esc);
    };
    EXPECT_EQ(MessageBox("Soubor nelze otevrit, protoze neexistuje.", c.options), c.result)
        << c.title;
    // Removed before the steps it refers to go out of scope at the end of this round.
    screen->onIdle = nullptr;
    // Without this, a box that closed before the first step would pass with its title, text and
    // buttons unchecked.
    EXPECT_TRUE(seen);
  }
}

}  // namespace
