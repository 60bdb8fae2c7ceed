#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/dialog_parts.h"
#include "ui/file_names.h"
#include "ui/list_viewer.h"

// Options of TFileDialog: which buttons end it besides "Cancel" (the first of them is the
// default button), and whether it reads its directory before it is given its data.
constexpr uint16_t fdOkButton = 0x0001;
constexpr uint16_t fdOpenButton = 0x0002;
constexpr uint16_t fdReplaceButton = 0x0004;
constexpr uint16_t fdHelpButton = 0x0010;
constexpr uint16_t fdNoLoadDir = 0x0100;

// One directory's entries: ".." (unless it is the root), its sub-directories, then its files
// that match the mask, each group sorted by name without regard to case. Names beginning with a
// point are left out unless the mask begins with one. Typed letters jump to the first entry
// whose name begins with them.
class TFileList : public TListViewer {
 public:
  TFileList(const TRect& bounds, TScrollBar* vScrollBar);
  std::string GetText(int item) const override;
  void HandleEvent(TEvent& event) override;
  // Reads `dir` once. The focus goes to the entry named `focusName`, else to the first file,
  // else to the first entry. False when the directory could not be read: the list then holds
  // only "..".
  bool ReadDirectory(const std::string& dir, const std::string& aMask,
                     const std::string& focusName = {});
  const TFileEntry* Focused() const;

  std::vector<TFileEntry> entries;
  std::string directory;  // absolute
  std::string mask;

 private:
  std::string search_;
};

// Two lines under the list: the directory with the mask, and the focused entry with its size
// (or "Directory") and the time it was last changed.
class TFileInfoPane : public TView {
 public:
  TFileInfoPane(const TRect& bounds, TFileList* list);
  void Draw() override;
  const TPalette& GetPalette() const override;
  TFileList* list;
};

// The framework's file dialog. Its data is one text field: given, a name with wildcards sets the
// mask (and the directory when it names one); taken after it ended with anything but cmCancel,
// the full path of the chosen file. Confirming an entry (OK, Open, Replace, Enter, a double
// click) takes it from the dialog's directory: wildcards set the mask and stay in the dialog, a
// directory is entered, a name without an extension takes the mask's, and a file that does not
// exist yet is a valid choice; a bad name or a directory that does not exist is refused with a
// message box.
class TFileDialog : public TDialog {
 public:
  TFileDialog(std::string wildCard, std::string title, std::string inputName, uint16_t options,
              uint8_t histId);

  void HandleEvent(TEvent& event) override;
  bool Valid(uint16_t command) override;
  size_t DataSize() const override { return 1; }
  void SetData(const TDataField* rec) override;
  void GetData(TDataField* rec) const override;

  const std::string& Directory() const { return fileList->directory; }
  const std::string& WildCard() const { return fileList->mask; }

  TPathInput* fileName;
  TFileList* fileList;
  TFileInfoPane* infoPane;

 private:
  void ChangeList(const std::string& dir, const std::string& mask, const std::string& focusName);
  void EnterDirectory(const std::string& dir, const std::string& mask);
  std::string EntryText(const TFileEntry& e) const;
  bool Refuse(const char* message, const std::string& what);

  std::string chosen_;
  uint16_t defaultCommand_ = cmOK;
  bool loaded_ = false;
};
