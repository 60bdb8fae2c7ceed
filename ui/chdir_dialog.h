#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/dialog_parts.h"
#include "ui/list_viewer.h"

// Options of TChDirDialog.
constexpr uint16_t cdNormal = 0x0000;
constexpr uint16_t cdHelpButton = 0x0002;

struct TDirEntry {
  std::string path;  // absolute
  std::string text;  // as shown: the tree's lines, then the name
};

// The directory tree: the root, each directory down to the one shown, then that one's
// sub-directories, sorted by name without regard to case.
class TDirListBox : public TListViewer {
 public:
  TDirListBox(const TRect& bounds, TScrollBar* vScrollBar);
  std::string GetText(int item) const override;
  // Builds the tree for `dir` (absolute) with the focus on it.
  void NewDirectory(const std::string& dir);
  const TDirEntry* Focused() const;

  std::vector<TDirEntry> entries;
  std::string directory;
};

// The framework's change-directory dialog: a directory name with history, the tree, and "OK",
// which makes the directory entered (or picked in the tree) the process's current directory;
// "Chdir" (or a double click in the tree) shows a directory's tree without leaving, "Revert" goes
// back to the directory the dialog opened in. A directory that does not exist or cannot be
// entered is refused with a message box and the dialog stays open. It carries no data.
class TChDirDialog : public TDialog {
 public:
  TChDirDialog(uint16_t aOptions, uint8_t histId);

  void HandleEvent(TEvent& event) override;
  bool Valid(uint16_t command) override;
  size_t DataSize() const override { return 0; }
  void SetData(const TDataField*) override {}
  void GetData(TDataField*) const override {}

  TPathInput* dirInput;
  TDirListBox* dirList;
  std::string startDirectory;

 private:
  void ShowDirectory(const std::string& dir);
  // The entered directory, absolute; false (after saying so) when it is none.
  bool EnteredDirectory(std::string& path);
};
