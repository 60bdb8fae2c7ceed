// The file dialog on a temporary directory: what it lists, how a typed entry becomes a full path,
// moving through directories, refusals, cancelling, the list's keys and mouse, the history.
#include "ui/file_dialog.h"

#include <functional>
#include <string>
#include <vector>

#include "dir_fixture.h"

namespace {

const char* const kTitle = "Vyber souboru";

class FileDialogTest : public DirTest {
 protected:
  // The names cover the cases the listing has to tell apart: extensions in three spellings, a file
  // outside the mask, a hidden file and a hidden directory, an empty directory and one with files
  // of its own. Tests below rely on the resulting order, so a new file here shifts their item
  // numbers.
  FileDialogTest() {
    File("TEST.MER", "1\r\n");
    File("data.mer");
    File("b.Mer");
    File("notes.txt");
    File(".hidden.mer");
    File("sub/inner.mer");
    File("sub/inner.txt");
    Dir("Alpha");
    Dir(".git");
  }
  // The last argument is the history number under which the input line keeps its entries. Tests
  // touch the returned dialog only from steps that run while it is executing, not after Execute
  // returns.
  TFileDialog* New(uint16_t options = fdOkButton) {
    return new TFileDialog("*.mer", kTitle, "Soubor", options, 1);
  }
  // Runs the dialog through ExecuteDialog with `data`; whenDry as for ExecModal.
  uint16_t Execute(TDialog* d, TDataRecord& data, std::function<bool()> whenDry = nullptr) {
    Script(std::move(whenDry));
    const uint16_t result = app->ExecuteDialog(d, &data);
    // The steps capture locals of the test by reference, so the callback must not outlive this
    // call.
    screen->onIdle = nullptr;
    return result;
  }
  static std::vector<std::string> Names(const TFileList& list) {
    std::vector<std::string> names;
    for (const TFileEntry& e : list.entries) names.push_back(e.name);
    return names;
  }
  // Screen position of an entry's text in the list.
  static TPoint Row(const TFileList& list, int item) {
    // Column 1 is where an entry's text begins. The result is a visible cell only while the item
    // is scrolled into view. Within this fixture a plain Row means this function, not the one that
    // returns a screen row's text.
    return list.MakeGlobal({1, item - list.topItem});
  }
  // Matches the stored name exactly, including case and without the slash shown after directories.
  // It gives -1 for a missing name, so callers that pass the result to Row use names they know are
  // listed.
  static int IndexOf(const TFileList& list, const std::string& name) {
    for (size_t i = 0; i < list.entries.size(); ++i)
      if (list.entries[i].name == name) return static_cast<int>(i);
    return -1;
  }
};

// Directories ignore the mask and come first, after the parent entry; the files follow, sorted
// without regard to case, so b.Mer precedes TEST.MER. Items 0 to 2 are thus directories and items
// 3 to 5 files.
TEST_F(FileDialogTest, ListsTheMaskedFilesWithoutRegardToCaseAndTheDirectoriesApart) {
  TFileDialog* d = New();
  TDataRecord data{std::string("*.mer")};
  // Expectations inside a step are skipped silently if the step does not run, so the flag proves
  // that the last one was reached.
  bool seen = false;
  Execute(d, data,
          Steps({[&] {
                   const TFileList& list = *d->fileList;
                   EXPECT_EQ(Names(list), (std::vector<std::string>{"..", "Alpha", "sub", "b.Mer",
                                                                    "data.mer", "TEST.MER"}));
                   EXPECT_EQ(d->Directory(), root);
                   EXPECT_EQ(d->WildCard(), "*.mer");
                   const TPoint test = Row(list, 5), sub = Row(list, 2), up = Row(list, 0);
                   // The trailing blank proves that the text ends there: a file gets no slash,
                   // while the directories below are drawn with one that their stored names do not
                   // have.
                   EXPECT_EQ(Text(test.x, test.y, 9), "TEST.MER ");
                   EXPECT_EQ(Text(sub.x, sub.y, 5), "sub/ ");
                   EXPECT_EQ(Text(up.x, up.y, 4), "../ ");
                   EXPECT_TRUE(ScreenHas(std::string(" ") + kTitle + " "));
                   EXPECT_TRUE(ScreenHas(" Soubor "));
                   EXPECT_TRUE(ScreenHas(" Files "));
                   EXPECT_TRUE(ScreenHas("   OK   "));
                   EXPECT_TRUE(ScreenHas(" Cancel "));
                   EXPECT_TRUE(ScreenHas(" *.mer "));
                   EXPECT_TRUE(ScreenHas(root + "/*.mer"));
                   EXPECT_FALSE(ScreenHas("notes.txt"));
                   EXPECT_FALSE(ScreenHas("hidden"));
                   // The first file is focused; the list does not have the focus yet.
                   EXPECT_EQ(list.focused, 3);
                   EXPECT_EQ(AttrAt(Row(list, 3).x, Row(list, 3).y), App(59));
                   EXPECT_EQ(AttrAt(test.x, test.y), App(57));
                   // The key is handled only after this step returns, so its effect is checked in
                   // the next step. Moving into the list also copies the focused name into the
                   // input line, which held the mask until then.
                   screen->Key(kb::Tab);
                 },
                 [&] {
                   const TPoint b = Row(*d->fileList, 3);
                   EXPECT_EQ(AttrAt(b.x, b.y), App(58)) << "focused list";
                   EXPECT_EQ(d->fileName->data, "b.Mer");
                   EXPECT_TRUE(ScreenHas(" b.Mer "));
                   seen = true;
                   screen->Key(kb::Esc);
                 }}));
  EXPECT_TRUE(seen);
}

TEST_F(FileDialogTest, ATypedNameBecomesAFullPathWithTheMasksExtension) {
  // The case with an absolute path needs this directory, since a name in a missing directory is
  // refused.
  Dir("other");
  struct Case {
    std::string typed, path;
  };
  // The mask's extension is added only when the name has no dot of its own. TEST becomes TEST.mer
  // even though TEST.MER exists, so existing files are not matched without regard to case, and the
  // final dot in "TEST." is enough to keep .mer off. Outer blanks are dropped and inner ones kept,
  // and ./sub/../TEST is reduced to a plain path.
  const std::vector<Case> cases = {
      {"TEST", Path("TEST.mer")},
      {"TEST.MER", Path("TEST.MER")},
      {"novy", Path("novy.mer")},
      {"zapis.txt", Path("zapis.txt")},
      {"my file", Path("my file.mer")},
      {"  padded  ", Path("padded.mer")},
      {"sub/inner", Path("sub/inner.mer")},
      {"./sub/../TEST", Path("TEST.mer")},
      {root + "/other/x", Path("other/x.mer")},
      {"TEST.", Path("TEST.")},
      // Typed letters come as code-page bytes (e-acute 82h, i-acute A1h); the file's name is
      // UTF-8.
      {"M\x82r\x82n\xA1", Path("M\xC3\xA9r\xC3\xA9n\xC3\xAD.mer")},
  };
  for (const Case& c : cases) {
    TDataRecord data{std::string("*.mer")};
    // The keys are queued before the dialog exists and are read once it runs. The first typed
    // letter replaces the mask, which the line shows selected.
    Type(c.typed);
    screen->Key(kb::Enter);
    EXPECT_EQ(Execute(New(), data), cmOK) << c.typed;
    EXPECT_EQ(std::get<std::string>(data[0]), c.path) << c.typed;
  }
}

// Each case enters its texts one after another, then inspects the dialog from a step, which can
// run only if none of the entries closed it.
TEST_F(FileDialogTest, WildcardsAndDirectoriesChangeTheListAndKeepTheDialogOpen) {
  struct Case {
    const char* what;
    std::vector<std::string> entered;
    // The directory is relative to the temporary one, and empty means that directory itself. An
    // empty list of names or an empty focused name below means that the case does not check it.
    std::string directory, mask, input;
    std::vector<std::string> names;
    std::string focusedName;
  };
  // Entering a directory keeps the current mask, and the input line returns to showing that mask.
  // Going up focuses the directory just left, so "sub" followed by ".." ends on sub. A mask that
  // starts with a dot brings in hidden directories as well: .git appears although directories are
  // otherwise not filtered.
  const std::vector<Case> cases = {
      {"a mask", {"*.TXT"}, "", "*.TXT", "*.TXT", {"..", "Alpha", "sub", "notes.txt"}, ""},
      {"a directory", {"sub"}, "sub", "*.mer", "*.mer", {"..", "inner.mer"}, "inner.mer"},
      {"a directory with a slash", {"sub/"}, "sub", "*.mer", "*.mer", {"..", "inner.mer"}, ""},
      {"a directory and a mask", {"sub/*.t?t"}, "sub", "*.t?t", "*.t?t", {"..", "inner.txt"}, ""},
      {"down and back up", {"sub", ".."}, "", "*.mer", "*.mer", {}, "sub"},
      {"up with a new mask, back where it came from",
       {"Alpha", "../*.txt"},
       "",
       "*.txt",
       "*.txt",
       {},
       "Alpha"},
      {"hidden names with a mask that asks for them",
       {".*"},
       "",
       ".*",
       ".*",
       {"..", ".git", "Alpha", "sub", ".hidden.mer"},
       ""},
      {"nothing typed keeps the mask", {""}, "", "*.mer", "*.mer", {}, ""},
  };
  for (const Case& c : cases) {
    TFileDialog* d = New();
    TDataRecord data{std::string("*.mer")};
    for (const std::string& e : c.entered) {
      // This matters most for the empty entry: typing nothing would leave the mask in the line,
      // and Enter would then not be tested on an empty one.
      screen->Key(0x1519);  // Ctrl+Y empties the line
      Type(e);
      screen->Key(kb::Enter);
    }
    bool checked = false;
    Execute(d, data, Steps({[&] {
              const std::string dir = c.directory.empty() ? root : Path(c.directory);
              EXPECT_EQ(d->Directory(), dir) << c.what;
              EXPECT_EQ(d->WildCard(), c.mask) << c.what;
              EXPECT_EQ(d->fileName->data, c.input) << c.what;
              if (!c.names.empty()) {
                EXPECT_EQ(Names(*d->fileList), c.names) << c.what;
              }
              if (!c.focusedName.empty()) {
                EXPECT_EQ(d->fileList->Focused()->name, c.focusedName) << c.what;
              }
              checked = true;
              screen->Key(kb::Esc);
            }}));
    EXPECT_TRUE(checked) << c.what;
    // Moving about and changing the mask affect only the dialog; after Esc the caller's record
    // still holds what it was given.
    EXPECT_EQ(std::get<std::string>(data[0]), "*.mer") << c.what;
  }

  // The root has no parent entry.
  TFileDialog* d = New();
  TDataRecord data{std::string("*.mer")};
  Type("/");
  screen->Key(kb::Enter);
  Execute(d, data, Steps({[&] {
            EXPECT_EQ(d->Directory(), "/");
            // The root's contents differ between machines, so the check is limited to the front
            // place, where the other listings have their parent entry.
            EXPECT_NE(d->fileList->entries.front().name, "..");
            screen->Key(kb::Esc);
          }}));
}

// Both entries are queued at once. The first Enter only sets the mask and the second accepts the
// name, so the extension comes from the mask in force at that moment and not from the one in the
// data.
TEST_F(FileDialogTest, AMaskChangesTheExtensionATypedNameTakes) {
  TDataRecord data{std::string("*.mer")};
  Type("*.txt");
  screen->Key(kb::Enter);
  Type("zprava");  // replaces the mask, which the line shows selected
  screen->Key(kb::Enter);
  EXPECT_EQ(Execute(New(), data), cmOK);
  EXPECT_EQ(std::get<std::string>(data[0]), Path("zprava.txt"));
}

TEST_F(FileDialogTest, BadNamesAndMissingDirectoriesAreRefusedWithAMessageBox) {
  struct Case {
    std::string typed;
    const char* message;
  };
  // Two kinds of refusal are told apart. The directory part may be missing or may name a file, and
  // a slash at the end makes even notes.txt a directory part. A wildcard before a slash, or a name
  // of 300 letters, makes the name itself invalid, although sub exists.
  const std::vector<Case> cases = {
      {"chybi/TEST", "Invalid directory."},  {"chybi/", "Invalid directory."},
      {"chybi/*.mer", "Invalid directory."}, {"TEST.MER/x", "Invalid directory."},
      {"notes.txt/", "Invalid directory."},  {"a*/b", "Invalid file name."},
      {"sub/*.mer/", "Invalid file name."},  {std::string(300, 'n'), "Invalid file name."},
  };
  for (const Case& c : cases) {
    TFileDialog* d = New();
    TDataRecord data{std::string("*.mer")};
    Type(c.typed);
    screen->Key(kb::Enter);
    bool refused = false, stayed = false;
    EXPECT_EQ(Execute(d, data,
                      Steps({[&] {
                               // The message box runs inside the dialog, so this step sees both on
                               // the screen, and the Enter it sends goes to the box.
                               refused = ScreenHas(c.message) && ScreenHas(" Error ");
                               screen->Key(kb::Enter);  // the box's OK
                             },
                             [&] {
                               // Refusal must cost the user nothing: the box is gone, the dialog
                               // is still there, and the line has the focus and the whole text,
                               // all 300 letters in the longest case.
                               stayed = !ScreenHas(c.message) && ScreenHas(kTitle) &&
                                        d->fileName->data == c.typed &&
                                        d->fileName->GetState(sfFocused);
                               screen->Key(kb::Esc);
                             }})),
              cmCancel)
        << c.typed.substr(0, 20);
    // The text is cut so that the 300-letter case does not swamp the failure message.
    EXPECT_TRUE(refused) << c.typed.substr(0, 20);
    EXPECT_TRUE(stayed) << c.typed.substr(0, 20);
    EXPECT_EQ(std::get<std::string>(data[0]), "*.mer");
  }
}

TEST_F(FileDialogTest, CancellingLeavesTheDataAsItWas) {
  struct Case {
    const char* what;
    std::function<void(TFileDialog*)> cancel;
  };
  // The clicks use positions within the dialog, turned into screen cells while it is running;
  // moving its controls means changing these numbers. The last case has already entered sub and
  // typed a name there, and that too must be dropped.
  const std::vector<Case> cases = {
      {"esc", [&](TFileDialog*) { screen->Key(kb::Esc); }},
      {"the cancel button",
       [&](TFileDialog* d) {
         const TPoint p = d->MakeGlobal({54, 6});
         screen->Click(p.x, p.y);
       }},
      {"the close icon",
       [&](TFileDialog* d) {
         // Column 3 of the top row is the middle of the close icon, which takes up columns 2 to 4
         // of a frame.
         const TPoint p = d->MakeGlobal({3, 0});
         screen->Click(p.x, p.y);
       }},
      {"esc after typing and entering a directory",
       [&](TFileDialog*) {
         Type("sub");
         screen->Key(kb::Enter);
         Type("TEST");
         screen->Key(kb::Esc);
       }},
  };
  for (const Case& c : cases) {
    TFileDialog* d = New();
    TDataRecord data{std::string("*.mer")};
    EXPECT_EQ(Execute(d, data, Steps({[&] { c.cancel(d); }})), cmCancel) << c.what;
    EXPECT_EQ(std::get<std::string>(data[0]), "*.mer") << c.what;
  }
}

// A case with cmOK expects the dialog to close with a path in the data. A case with cmStalled
// expects it still to be open when the steps run out, and then the place where it stood is
// compared instead.
TEST_F(FileDialogTest, TheListAnswersKeysAndTheMouse) {
  struct Case {
    const char* what;
    std::function<void(TFileDialog*)> act;
    uint16_t result;
    std::string path;  // the data after it, or where the dialog stood when it was left
  };
  auto click = [&](TFileDialog* d, const std::string& name, bool twice) {
    // The row is looked up at the moment of the click, so this must be called from a step, when
    // the list has been filled and placed.
    const TPoint p = Row(*d->fileList, IndexOf(*d->fileList, name));
    screen->Click(p.x, p.y);
    // The comma keeps both calls under the if. The second press carries the double-click mark, as
    // a single click would only move the focus.
    if (twice) screen->MouseDown(p.x, p.y, 1, true), screen->MouseUp(p.x, p.y);
  };
  // The list opens with item 3, b.Mer, focused. Down therefore reaches data.mer, Up reaches sub,
  // and Home reaches the parent entry. Entering sub focuses inner.mer, so one more Enter takes it.
  // Typed letters are matched without regard to case: "te" finds TEST.MER.
  const std::vector<Case> cases = {
      {"tab, down, enter",
       [&](TFileDialog*) {
         screen->Keys({kb::Tab, kb::Down, kb::Enter});
       },
       cmOK, Path("data.mer")},
      {"end takes the last file",
       [&](TFileDialog*) {
         screen->Keys({kb::Tab, kb::End, kb::Enter});
       },
       cmOK, Path("TEST.MER")},
      {"typed letters find a name", [&](TFileDialog*) { screen->Keys({kb::Tab}), Type("te"); },
       cmStalled, Path("TEST.MER")},
      {"enter on a directory enters it",
       [&](TFileDialog*) {
         screen->Keys({kb::Tab, kb::Up, kb::Enter});
       },
       cmStalled, Path("sub")},
      {"in the list, a directory entered shows its first file to take",
       [&](TFileDialog*) {
         screen->Keys({kb::Tab, kb::Up, kb::Enter, kb::Enter});
       },
       cmOK, Path("sub/inner.mer")},
      {"up and back in through the list",
       [&](TFileDialog*) {
         // Home and Enter leave sub again, so the dialog stands in the temporary directory with
         // sub focused. The expected path is then made of directory and focused name, though it
         // reads the same as for standing inside sub.
         screen->Keys({kb::Tab, kb::Up, kb::Enter, kb::Home, kb::Enter});
       },
       cmStalled, Path("sub")},
      {"home and enter go up",
       [&](TFileDialog*) {
         screen->Keys({kb::Tab, kb::Home, kb::Enter});
       },
       cmStalled, DirPart(root)},
      {"a double click on a file chooses it", [&](TFileDialog* d) { click(d, "TEST.MER", true); },
       cmOK, Path("TEST.MER")},
      {"a double click on a directory enters it", [&](TFileDialog* d) { click(d, "Alpha", true); },
       cmStalled, Path("Alpha")},
      {"a single click only points", [&](TFileDialog* d) { click(d, "data.mer", false); },
       cmStalled, Path("data.mer")},
      {"a click on the list's bar focuses the list",
       [&](TFileDialog* d) {
         // This click also moves the focus one entry on, from b.Mer to data.mer.
         const TPoint p = d->MakeGlobal({47, 15});
         screen->Click(p.x, p.y);
       },
       cmStalled, Path("data.mer")},
  };
  for (const Case& c : cases) {
    TFileDialog* d = New();
    TDataRecord data{std::string("*.mer")};
    std::string where;
    const uint16_t result =
        Execute(d, data,
                Steps({[&] { c.act(d); },
                       [&] {
                         // The place is normally the directory joined with the focused name; with
                         // no focused entry it stays empty.
                         if (d->fileList->Focused())
                           where = JoinPath(d->Directory(), d->fileList->Focused()->name);
                         // For cases that expect a directory to have been entered, the directory
                         // itself is the answer, whatever entry is focused in it. Path("sub") thus
                         // matches although inner.mer has the focus.
                         if (c.path == d->Directory()) where = c.path;
                       }}));
    EXPECT_EQ(result, c.result) << c.what;
    // When a file was chosen, the dialog ended before the second step and where is still empty, so
    // the data is compared.
    EXPECT_EQ(c.result == cmOK ? std::get<std::string>(data[0]) : where, c.path) << c.what;
  }
}

// Three dialogs share one history, which outlives each of them: the first fills it, the second
// takes an entry from it, and the third opens the list twice and leaves it without choosing.
TEST_F(FileDialogTest, TheInputLineKeepsItsEntriesForTheNextDialog) {
  TDataRecord data{std::string("*.mer")};
  Type("prvni");
  screen->Key(kb::Enter);
  Execute(New(), data);
  EXPECT_GE(HistoryCount(1), 1);
  // The entry is kept as typed, not as the full path it became; index 0 is the newest.
  EXPECT_EQ(HistoryStr(1, 0), "prvni");
  EXPECT_EQ(HistoryCount(2), 0) << "other history numbers keep their own lists";

  // Down in the line opens the list with the current text on top; the one below is taken.
  TFileDialog* d = New();
  data = {std::string("*.mer")};
  bool listed = false;
  EXPECT_EQ(Execute(d, data,
                    Steps({[&] { screen->Key(kb::Down); },
                           [&] {
                             listed = ScreenHas(" *.mer ") && ScreenHas(" prvni ");
                             // The list opens on the current text, *.mer, so one Down reaches
                             // prvni. This Enter only copies it into the line; the dialog needs
                             // the Enter of the next step to accept it.
                             screen->Keys({kb::Down, kb::Enter});
                           },
                           [&] {
                             EXPECT_EQ(d->fileName->data, "prvni");
                             screen->Key(kb::Enter);
                           }})),
            cmOK);
  EXPECT_TRUE(listed);
  EXPECT_EQ(std::get<std::string>(data[0]), Path("prvni.mer"));

  // Esc in the list leaves the line alone; so does a click outside it.
  d = New();
  data = {std::string("*.mer")};
  Execute(d, data,
          Steps({[&] {
                   // The arrow beside the input line opens the same list as Down does.
                   const TPoint arrow = d->MakeGlobal({48, 3});
                   screen->Click(arrow.x, arrow.y);
                 },
                 [&] {
                   EXPECT_TRUE(ScreenHas(" prvni "));
                   // Esc must close the list alone. If it reached the dialog as well, the dialog
                   // would end and the steps after this one would not run.
                   screen->Keys({kb::Down, kb::Esc});
                 },
                 [&] {
                   EXPECT_EQ(d->fileName->data, "*.mer");
                   EXPECT_FALSE(ScreenHas(" prvni "));
                   screen->Key(kb::Down);
                 },
                 [&] {
                   const TPoint away = d->MakeGlobal({55, 18});
                   screen->Click(away.x, away.y);
                 },
                 [&] {
                   EXPECT_FALSE(ScreenHas(" prvni "));
                   EXPECT_EQ(d->fileName->data, "*.mer");
                   screen->Key(kb::Esc);
                 }}));
}

TEST_F(FileDialogTest, OtherButtonsEndItWithTheirOwnCommands) {
  struct Case {
    uint16_t options;
    const char* button;
    uint16_t result;
  };
  // Enter in the input line works as the dialog's default button. With both Open and Replace
  // present that is Open, and a Help button beside OK does not change the result. The chosen path
  // is the same in every case; only the command differs.
  const std::vector<Case> cases = {
      {fdOpenButton, "  Open   ", cmFileOpen},
      {fdReplaceButton, " Replace ", cmFileReplace},
      {fdOpenButton | fdReplaceButton, "  Open   ", cmFileOpen},
      {fdOkButton | fdHelpButton, "  Help   ", cmOK},
  };
  for (const Case& c : cases) {
    TDataRecord data{std::string("*.mer")};
    bool shown = false;
    Type("TEST");
    EXPECT_EQ(Execute(New(c.options), data, Steps({[&] {
                        shown = ScreenHas(c.button);
                        screen->Key(kb::Enter);
                      }})),
              c.result)
        << c.button;
    EXPECT_TRUE(shown) << c.button;
    EXPECT_EQ(std::get<std::string>(data[0]), Path("TEST.mer")) << c.button;
  }
}

TEST_F(FileDialogTest, NamesBeyondAsciiShowOneCellACharacterAndComeBackExact) {
  // The letter e is written as \x65 because a plain e after \x99 would be read as another digit of
  // that escape.
  const std::string name = "M\xC4\x9B\xC5\x99\x65n\xC3\xAD.mer";  // Měření.mer
  File(name);
  File("\xFF\xFE.mer");  // not UTF-8 at all
  TFileDialog* d = New();
  TDataRecord data{std::string("*.MER")};
  bool seen = false;
  EXPECT_EQ(Execute(d, data, Steps({[&] {
                      const TFileList& list = *d->fileList;
                      const TPoint m = Row(list, IndexOf(list, name));
                      const TPoint odd = Row(list, IndexOf(list, "\xFF\xFE.mer"));
                      // Two characters have no place in the screen's code page and show as one
                      // question mark each, while the last accented letter becomes the single byte
                      // A1h. Drawing the UTF-8 bytes as they are would take 13 cells for these 10
                      // characters.
                      EXPECT_EQ(Text(m.x, m.y, 11), "M??en\xA1.mer ");
                      // Bytes that form no valid character also take one cell each, so the name
                      // still lines up.
                      EXPECT_EQ(Text(odd.x, odd.y, 7), "??.mer ");
                      seen = true;
                      screen->Key(kb::Tab);
                      Type("m\xC4");
                      screen->Key(kb::Enter);
                    }})),
            cmOK);
  EXPECT_TRUE(seen);
  // The path must come from the stored name. The text on the screen has lost letters and could not
  // be turned back into it.
  EXPECT_EQ(std::get<std::string>(data[0]), Path(name));
}

// Counts the rows the list is asked for.
class CountingList : public TFileList {
 public:
  using TFileList::TFileList;
  // Drawing fetches each row's text through this method, so the count shows how many rows a redraw
  // worked on. The counter is mutable because the method is const.
  std::string GetText(int item) const override {
    ++asked;
    return TFileList::GetText(item);
  }
  mutable int asked = 0;
};

TEST_F(FileDialogTest, ALargeDirectoryIsReadOnceAndOnlyItsVisibleRowsDrawn) {
  constexpr int kFiles = 10000;
  Dir("big");
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    // Names are created from m09999 down to m00000, so the ascending order checked below cannot
    // come from the order of creation.
    std::snprintf(name, sizeof name, "big/m%05d.MER", kFiles - 1 - i);
    std::ofstream(Path(name)).put('x');
  }
  auto* dialog = new TDialog(TRect(0, 0, 40, 14), "Velky");
  auto* bar = new TScrollBar(TRect(37, 1, 38, 13));
  auto* list = new CountingList(TRect(1, 1, 37, 13), bar);
  dialog->Insert(bar);
  dialog->Insert(list);
  DeskTop->Insert(dialog);
  ASSERT_TRUE(list->ReadDirectory(Path("big"), "*.mer"));
  // The extra item is the parent entry at index 0, which puts the files at 1 to kFiles.
  ASSERT_EQ(list->range, kFiles + 1);
  EXPECT_EQ(list->entries[1].name, "m00000.MER");
  EXPECT_EQ(list->entries[kFiles].name, "m09999.MER");
  // Reading the directory may already have asked for texts; counting starts afresh so that one
  // redraw is measured.
  list->asked = 0;
  list->DrawView();
  EXPECT_EQ(list->asked, 12) << "one text for each of the 12 rows";

  // Dragged below the list and held there, the focus runs on, one entry a repeat.
  int autos = 0, dry = 0;
  app->onEvent = [&](const TEvent& e) { autos += e.what == evMouseAuto; };
  // Row 5 shows item 5, as nothing is scrolled yet. Row 14 lies below the list, whose last row is
  // 11.
  const TPoint row5 = list->MakeGlobal({3, 5}), below = list->MakeGlobal({3, 14});
  screen->MouseDown(row5.x, row5.y);
  screen->MouseMove(below.x, below.y);
  RunApp([&] {
    // The callback runs each time the input is used up. Returning true keeps the button held for
    // another round; the tenth call queues the release, and the eleventh ends the run.
    if (++dry == 10) screen->MouseUp(below.x, below.y);
    return dry <= 10;
  });
  app->onEvent = nullptr;
  EXPECT_GT(autos, 6) << "enough to run past the last row";
  // The press focuses item 5, the move below the list adds one, and each repeat adds another: 7
  // repeats would give 13.
  EXPECT_EQ(list->focused, 5 + 1 + autos);
  // While it scrolls, the focused item stays on the last of the 12 rows; with item 13 focused, the
  // top one is 2.
  EXPECT_EQ(list->topItem, list->focused - 11);

  list->asked = 0;
  list->FocusItemNum(kFiles);
  // The last 12 of 10001 items start at 9989. Jumping there must cost one redraw of the visible
  // rows, however many items were passed over.
  EXPECT_EQ(list->topItem, kFiles + 1 - 12);
  EXPECT_EQ(list->asked, 12);
  EXPECT_EQ(bar->value, kFiles);
  app->Flush();
  const TPoint last = list->MakeGlobal({1, 11});
  EXPECT_EQ(Text(last.x, last.y, 10), "m09999.MER");
  DeskTop->Destroy(dialog);
}

}  // namespace
