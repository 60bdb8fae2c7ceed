#pragma once
// A framework application with a fresh temporary directory as the process's current directory.
// History lists start empty.
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_current_dir.h"
#include "ui/history.h"
#include "ui_fixture.h"

class DirTest : public UiTest {
 protected:
  DirTest() { ClearHistory(); }
  // Creates a file (and the directories on its way) under the temporary directory.
  void File(const std::string& name, const std::string& content = "") {
    const std::filesystem::path p = std::filesystem::path(root) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  void Dir(const std::string& name) {
    std::filesystem::create_directories(std::filesystem::path(root) / name);
  }
  std::string Path(const std::string& name) const { return root + "/" + name; }
  static std::string Cwd() { return std::filesystem::current_path().string(); }
  void Type(const std::string& text) { screen->Type(text); }

  TempCurrentDir cwd_{"citac-dialog"};
  const std::string root = cwd_.Root();
};
