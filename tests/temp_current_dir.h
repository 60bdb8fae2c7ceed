#pragma once
// A fresh temporary directory as the process's current directory for the life of the object;
// the directory it came from is restored, and the temporary one removed, afterwards.
#include <filesystem>
#include <string>

#include "temp_dir.h"

class TempCurrentDir {
 public:
  explicit TempCurrentDir(const std::string& prefix)
      : saved_(std::filesystem::current_path()), dir_(prefix) {
    // Dialogs show the resolved path, as the process's current directory has it.
    root_ = std::filesystem::canonical(dir_.path().empty() ? "/tmp" : dir_.path()).string();
    std::filesystem::current_path(root_);
  }
  ~TempCurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  TempCurrentDir(const TempCurrentDir&) = delete;
  TempCurrentDir& operator=(const TempCurrentDir&) = delete;

  const std::string& Root() const { return root_; }

 private:
  std::filesystem::path saved_;
  TempDir dir_;
  std::string root_;
};
