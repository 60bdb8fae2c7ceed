// The change-directory dialog on a temporary directory: OK changes the process's current
// directory, the tree moves without changing it, bad entries are refused, cancelling changes
// nothing.
#include "ui/chdir_dialog.h"

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dir_fixture.h"

namespace {

// Queues keys and clicks on the test screen, runs the dialog modally over a small directory tree,
// then compares the command that ended it and the process's working directory with the expected
// ones. Input queued before Run is what the dialog meets first; the lambdas given to Steps run
// later, in order, and look at the live dialog through the fixture's pointer before queueing more.
// The working directory belongs to the whole process, so a test that has moved it goes back to
// root before it types relative names again.
constexpr uint16_t kCtrlY = 0x1519;  // empties the input line

class ChDirTest : public DirTest {
 protected:
  ChDirTest() {
    // One call has to give both a and a/b, since the tests enter and list the two of them.
    Dir("a/b");
    Dir("c");
    Dir("my dir");
    // The capital tells a sort that ignores case from one by byte value, which would put Beta
    // before a.
    Dir("Beta");
    // An existing name that is no directory, for the test of refused entries.
    File("f.txt");
  }
  // Runs a new dialog modally; returns how it ended.
  uint16_t Run(std::function<bool()> whenDry = nullptr) {
    // The member is set before the modal loop starts because the step lambdas read it while the
    // loop runs. 100 is the history list that the first test reads back.
    dialog = new TChDirDialog(cdNormal, 100);
    const uint16_t result = ExecModal(dialog, std::move(whenDry));
    delete dialog;
    dialog = nullptr;
    return result;
  }
  // Queues one whole entry for the next Run and processes nothing itself. The line starts out
  // holding the current directory, so it is emptied first; with an empty text, Enter then meets an
  // empty line.
  void Enter(const std::string& text) {
    screen->Key(kCtrlY);
    Type(text);
    screen->Key(kb::Enter);
  }
  // Reads the running dialog, so it may be called only from within a step; outside Run the pointer
  // is null.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const TDirEntry& e : dialog->dirList->entries) paths.push_back(e.path);
    return paths;
  }
  // Screen position of an item's second column. Taking off topItem keeps it right in a scrolled
  // list: with topItem 2, item 5 lies on the list's row 3. The item has to be in view, and the
  // dialog running.
  TPoint Row(int item) const {
    return dialog->dirList->MakeGlobal({1, item - dialog->dirList->topItem});
  }

  TChDirDialog* dialog = nullptr;
};

TEST_F(ChDirTest, OkMakesTheEnteredDirectoryTheCurrentOne) {
  struct Case {
    std::string typed, cwd;
  };
  // Outer blanks are dropped but the one inside "my dir" stays. "a/b/../.." climbs two levels back
  // to root, and an empty line counts as the current directory, here root.
  const std::vector<Case> cases = {
      {"a", Path("a")},           {"a/b", Path("a/b")}, {"  c  ", Path("c")},
      {"my dir", Path("my dir")}, {"a/b/../..", root},  {"", root},
      {Path("a/b"), Path("a/b")}, {"/", "/"},
  };
  for (const Case& c : cases) {
    // The case before left the process elsewhere: after "a", the relative "a/b" would otherwise
    // mean a/a/b.
    ASSERT_EQ(chdir(root.c_str()), 0);
    Enter(c.typed);
    EXPECT_EQ(Run(), cmOK) << c.typed;
    EXPECT_EQ(Cwd(), c.cwd) << c.typed;
  }
  // Index 0 is the newest entry, from the last case, and index 1 the one typed before it.
  EXPECT_EQ(HistoryStr(100, 0), "/") << "the entries went into history list 100";
  EXPECT_EQ(HistoryStr(100, 1), Path("a/b"));
}

// The input line holds code-page text, the file system UTF-8: a name chosen in the tree comes
// back exact though the code page lacks some of its letters, a typed one is converted.
TEST_F(ChDirTest, NamesBeyondAsciiReachTheirDirectoriesChosenOrTyped) {
  const std::string chosen = "M\xC4\x9B\xC5\x99\x65n\xC3\xAD";  // Měření, last in the tree
  Dir(chosen);
  bool seen = false;
  EXPECT_EQ(Run(Steps({[&] {
                         // Tab leaves the input line for the tree and End goes to its last entry,
                         // so the name is chosen without being typed.
                         screen->Keys({kb::Tab, kb::End});
                       },
                       [&] {
                         // The two letters the code page lacks show as question marks and the last
                         // one as its code-page byte. This text names no existing directory, so OK
                         // can reach the right one only through the path kept with the tree's
                         // entry.
                         EXPECT_EQ(dialog->dirInput->data.substr(root.size()), "/M??en\xA1");
                         seen = true;
                         screen->Key(kb::Enter);
                       }})),
            cmOK);
  EXPECT_TRUE(seen);
  EXPECT_EQ(Cwd(), Path(chosen));

  Dir("\xC3\xA9t\xC3\xA9");  // été
  // The first run moved the process into the chosen directory; the typed name is relative to root.
  ASSERT_EQ(chdir(root.c_str()), 0);
  Enter("\x82t\x82");  // as the terminal's decoder gives it
  EXPECT_EQ(Run(), cmOK);
  EXPECT_EQ(Cwd(), Path("\xC3\xA9t\xC3\xA9"));
}

TEST_F(ChDirTest, TheTreeShowsTheWayDownAndTheSubDirectoriesSorted) {
  bool seen = false;
  EXPECT_EQ(Run(Steps({[&] {
                         // Builds the way down by cutting root at each slash after the first. For
                         // a root of /tmp/x that gives "/" and "/tmp"; the search starts at 1
                         // because the leading slash is already entered as "/".
                         std::vector<std::string> expected = {"/"};
                         for (size_t p = root.find('/', 1); p != std::string::npos;
                              p = root.find('/', p + 1))
                           expected.push_back(root.substr(0, p));
                         // The number of ancestors is also the index of root in the list, 2 for
                         // /tmp/x, and its depth in the tree.
                         const int current = static_cast<int>(expected.size());
                         // The empty string adds root itself, followed by its subdirectories
                         // sorted without regard to case.
                         for (const char* d : {"", "/a", "/Beta", "/c", "/my dir"})
                           expected.push_back(root + d);
                         EXPECT_EQ(Paths(), expected);
                         EXPECT_EQ(dialog->dirList->focused, current);
                         EXPECT_EQ(dialog->dirInput->data, root);
                         const int level = current;  // the root is level 0
                         const std::string indent(static_cast<size_t>(2 * level), ' ');
                         // The four subdirectories follow root directly, so +1 is "a" and +4 is
                         // "my dir".
                         const TPoint a = Row(current + 1), last = Row(current + 4);
                         // The width is the indent of two columns a level, two branch characters,
                         // the name and one blank. An entry with a sibling below gets a tee, the
                         // last one a corner.
                         EXPECT_EQ(Text(a.x, a.y, 2 * level + 4), indent +
                                                                      "\xC3\xC4"
                                                                      "a ");
                         EXPECT_EQ(Text(last.x, last.y, 2 * level + 9), indent +
                                                                            "\xC0\xC4"
                                                                            "my dir ");
                         EXPECT_TRUE(ScreenHas(" Change Directory "));
                         EXPECT_TRUE(ScreenHas(" Directory name "));
                         EXPECT_TRUE(ScreenHas(" Directory tree "));
                         EXPECT_TRUE(ScreenHas(" Chdir "));
                         EXPECT_TRUE(ScreenHas(" Revert "));
                         EXPECT_FALSE(ScreenHas(" Help ")) << "no help button without its option";
                         // The tree is entered at the current directory; two steps down pass "a"
                         // and stop on "Beta", whose path must then appear in the input line.
                         screen->Keys({kb::Tab, kb::Down, kb::Down});
                       },
                       [&] {
                         EXPECT_EQ(dialog->dirInput->data, Path("Beta"));
                         seen = true;
                         screen->Key(kb::Enter);
                       }})),
            cmOK);
  EXPECT_TRUE(seen);
  EXPECT_EQ(Cwd(), Path("Beta"));
}

TEST_F(ChDirTest, ChdirRevertAndDoubleClicksMoveTheTreeButNotTheProcess) {
  bool checked = false;
  EXPECT_EQ(Run(Steps({[&] {
                         // A double click on "a" shows a's tree.
                         const TPoint a = Row(dialog->dirList->focused + 1);
                         screen->Click(a.x, a.y);
                         // The last argument marks this second press as a double click; the click
                         // before it is a full press and release.
                         screen->MouseDown(a.x, a.y, 1, true);
                         screen->MouseUp(a.x, a.y);
                       },
                       [&] {
                         EXPECT_EQ(dialog->dirList->directory, Path("a"));
                         EXPECT_EQ(dialog->dirInput->data, Path("a"));
                         EXPECT_EQ(Paths().back(), Path("a/b"));
                         EXPECT_EQ(Cwd(), root);
                         // "Chdir" with a name typed, taken from the tree's directory.
                         screen->Keys({platform::AltCode('n'), kCtrlY});
                         // Against the process's directory this would be root/b, which does not
                         // exist, so success shows that the tree's directory is the base.
                         Type("b");
                         screen->Key(platform::AltCode('c'));
                       },
                       [&] {
                         EXPECT_EQ(dialog->dirList->directory, Path("a/b"));
                         EXPECT_EQ(dialog->dirInput->data, Path("a/b"));
                         EXPECT_EQ(Cwd(), root);
                         checked = true;
                         screen->Key(kb::Esc);
                       }})),
            cmCancel);
  EXPECT_TRUE(checked);
  EXPECT_EQ(Cwd(), root);

  checked = false;
  Run(Steps({[&] {
               screen->Key(kCtrlY);
               Type("c");
               screen->Key(platform::AltCode('c'));
             },
             [&] {
               EXPECT_EQ(dialog->dirList->directory, Path("c"));
               EXPECT_EQ(dialog->dirInput->data, Path("c"));
               EXPECT_EQ(Cwd(), root);
               // Revert goes back to the process's directory, which is still root because "Chdir"
               // moved only the tree.
               screen->Key(platform::AltCode('r'));
             },
             [&] {
               EXPECT_EQ(dialog->dirList->directory, root);
               EXPECT_EQ(dialog->dirInput->data, root);
               checked = true;
               screen->Key(kb::Esc);
             }}));
  EXPECT_TRUE(checked);
  EXPECT_EQ(Cwd(), root);
}

TEST_F(ChDirTest, DirectoriesThatCannotBeEnteredAreRefusedInTheDialogsOwnWords) {
  Dir("locked/inner");
  // Without permissions an ordinary user cannot enter the directory although it exists.
  std::filesystem::permissions(Path("locked"), std::filesystem::perms::none);
  // A missing name, a plain file with and without a trailing slash, and a missing name below a
  // directory that exists.
  std::vector<std::string> bad = {"chybi", "f.txt", "f.txt/", "a/b/chybi"};
  if (geteuid() != 0) bad.push_back("locked");  // the superuser enters it anyway
  for (const std::string& typed : bad) {
    Enter(typed);
    bool refused = false, stayed = false;
    EXPECT_EQ(Run(Steps({[&] {
                           // The message lies over the dialog; this Enter closes the message
                           // alone.
                           refused = ScreenHas("Invalid directory.") && ScreenHas(" Error ");
                           screen->Key(kb::Enter);
                         },
                         [&] {
                           // Back in the dialog, the refused text must still be in the line so
                           // that it can be corrected.
                           stayed = ScreenHas(" Change Directory ") &&
                                    !ScreenHas("Invalid directory.") &&
                                    dialog->dirInput->data == typed;
                           screen->Key(kb::Esc);
                         }})),
              cmCancel)
        << typed;
    EXPECT_TRUE(refused) << typed;
    EXPECT_TRUE(stayed) << typed;
    EXPECT_EQ(Cwd(), root) << typed;
  }
  // Without access, even the owner could not remove the inner directory.
  std::filesystem::permissions(Path("locked"), std::filesystem::perms::owner_all);
}

TEST_F(ChDirTest, CancellingLeavesTheCurrentDirectory) {
  struct Case {
    const char* what;
    std::function<void()> cancel;
  };
  const std::vector<Case> cases = {
      {"esc", [&] { screen->Key(kb::Esc); }},
      {"the cancel button",
       [&] {
         // Dialog coordinates, turned into screen ones when the step runs; before Run there is no
         // dialog to ask.
         const TPoint p = dialog->MakeGlobal({50, 12});
         screen->Click(p.x, p.y);
       }},
      {"the close icon",
       [&] {
         const TPoint p = dialog->MakeGlobal({3, 0});
         screen->Click(p.x, p.y);
       }},
  };
  for (const Case& c : cases) {
    // The typed "a" is a valid entry, so an unchanged directory shows that cancelling dropped it
    // rather than that there was nothing to do.
    EXPECT_EQ(Run(Steps({[&] {
                screen->Key(kCtrlY);
                Type("a");
                c.cancel();
              }})),
              cmCancel)
        << c.what;
    EXPECT_EQ(Cwd(), root) << c.what;
  }
}

}  // namespace
