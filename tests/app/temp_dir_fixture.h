#pragma once
// A whole program whose current directory is a fresh temporary one; the directory it came from
// is restored, and the temporary one removed, afterwards.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/counter_fixture.h"

class CounterInTempDir : public CounterFixture {
 protected:
  CounterInTempDir() {
    saved_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "citac-app-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (!made) ADD_FAILURE() << "no temporary directory";
    // The dialogs show the resolved path, as the process's current directory has it.
    root = std::filesystem::canonical(made ? made : "/tmp").string();
    std::filesystem::current_path(root);
  }
  ~CounterInTempDir() override {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    std::filesystem::remove_all(root, ec);
  }
  std::string root;

 private:
  std::filesystem::path saved_;
};
