// Alt+A and both "Zmena adresare" menu items open the framework's change-directory dialog; its OK
// makes the chosen directory the current one.
#include <filesystem>
#include <string>
#include <vector>

#include "app/temp_dir_fixture.h"

namespace {

// Drives the application by scripted keys through each way to the dialog, types a directory name
// there and checks the process's current directory afterwards. The fixture makes the "data"
// directory under root first, so that the typed relative name exists.
class ChangeDirectory : public CounterInTempDir {
 protected:
  ChangeDirectory() { std::filesystem::create_directory(root + "/data"); }
};

TEST_F(ChangeDirectory, AltAAndBothMenuItemsOpenTheDialogWhoseOkChangesTheDirectory) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
  };
  const std::vector<Case> cases = {
      {"Alt+A", {kb::AltA}},
      {"Soubor, Data ukladat",
       {kb::F10, kb::Right, kb::Right, kb::Right, kb::Right, kb::Down, kb::Enter, kb::Down,
        kb::Enter}},
      {"Soubor, Data cist",
       {kb::F10, kb::Right, kb::Right, kb::Right, kb::Right, kb::Down, kb::Down, kb::Enter,
        kb::Down, kb::Enter}},
  };
  for (const Case& c : cases) {
    // The previous case left the process in root/data, where the relative name "data" would no
    // longer lead to the expected directory.
    std::filesystem::current_path(root);
    for (uint16_t k : c.keys) screen.Key(k);
    bool opened = false;
    // Called when the keys run out: the first call finds the dialog and scripts the answer, the
    // next returns false and so ends the run. If no dialog shows, the first call ends it and
    // opened stays false.
    Run([&] {
      if (opened) return false;
      opened = ScreenHas(" Change Directory ");
      if (!opened) return false;
      screen.Key(0x1519);
      screen.Type("data");
      screen.Key(kb::Enter);
      return true;
    });
    EXPECT_TRUE(opened) << c.what;
    EXPECT_EQ(std::filesystem::current_path().string(), root + "/data") << c.what;
    EXPECT_FALSE(ScreenHas(" Change Directory ")) << c.what;
  }
}

}  // namespace
