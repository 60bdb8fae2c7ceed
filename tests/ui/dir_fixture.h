#pragma once
// A framework application with a fresh temporary directory as the process's current directory;
// the directory it came from is restored, and the temporary one removed, afterwards. History
// lists start empty.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ui/history.h"
#include "ui_fixture.h"

class DirTest : public UiTest {
 protected:
  DirTest() {
    ClearHistory();
    saved_ = std::filesystem::current_path();
    char pattern[] = "/tmp/citac-dialog-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) ADD_FAILURE() << "no temporary directory";
    // The dialogs show the resolved path, as the process's current directory has it.
    root = std::filesystem::canonical(made ? made : "/tmp").string();
    std::filesystem::current_path(root);
  }
  ~DirTest() override {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root, ec);
  }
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

  std::string root;

 private:
  std::filesystem::path saved_;
};
