#pragma once
// A fresh temporary directory as the process's current directory for the life of the object;
// the directory it came from is restored, and the temporary one removed, afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempCurrentDir {
 public:
  explicit TempCurrentDir(const std::string& prefix) : saved_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    const char* made = mkdtemp(pattern.data());
    if (!made) ADD_FAILURE() << "no temporary directory";
    // Dialogs show the resolved path, as the process's current directory has it.
    root_ = std::filesystem::canonical(made ? made : "/tmp").string();
    std::filesystem::current_path(root_);
  }
  ~TempCurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    // A test may have taken its own rights away.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempCurrentDir(const TempCurrentDir&) = delete;
  TempCurrentDir& operator=(const TempCurrentDir&) = delete;

  const std::string& Root() const { return root_; }

 private:
  std::filesystem::path saved_;
  std::string root_;
};
