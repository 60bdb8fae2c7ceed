// The change-directory dialog and its directory tree.
#include "ui/chdir_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "ui/dialog_parts.h"
#include "ui/file_names.h"

namespace {

constexpr const char* kBadDirectory = "Invalid directory.";

// Tree lines: the last child of a directory, any other child; how far deep levels indent at most.
constexpr std::string_view kLastBranch = "\xC0\xC4";  // └─
constexpr std::string_view kBranch = "\xC3\xC4";      // ├─
constexpr int kMaxIndentLevels = 12;

// The dialog's layout, 60 x 18 and centred.
const TRect kDialogBounds(0, 0, 60, 18);
const TRect kInputBounds(3, 3, 43, 4);
const TRect kTreeBounds(3, 6, 43, 16);
const TRect kTreeBarBounds(43, 6, 44, 16);
const TRect kTreeLabelBounds(2, 5, 20, 6);
constexpr TPoint kButtons = {47, 3};

constexpr std::array<TDialogButton, 5> kButtonKinds = {{
    {0, "O~K~", cmOK, true},
    {0, "~C~hdir", cmDirChange, false},
    {0, "~R~evert", cmDirRevert, false},
    {0, "Cancel", cmCancel, false},
    {cdHelpButton, "~H~elp", cmHelp, false},
}};

// Each level adds two spaces, clamped at both ends: level 3 gives 6, level 12 and deeper give 24,
// and a negative level gives none.
std::string Indent(int level) {
  return std::string(static_cast<size_t>(2 * std::min(std::max(level, 0), kMaxIndentLevels)), ' ');
}

}  // namespace

// ---- TDirListBox

TDirListBox::TDirListBox(const TRect& bounds, TScrollBar* aVScrollBar)
    : TListViewer(bounds, aVScrollBar) {}

std::string TDirListBox::GetText(int item) const {
  return item >= 0 && item < static_cast<int>(entries.size()) ? entries[item].text : std::string();
}

// The pointer leads into entries, so it goes stale as soon as NewDirectory rebuilds the list. It
// is nullptr when the focus lies outside the entries, as in an empty list.
const TDirEntry* TDirListBox::Focused() const {
  return focused >= 0 && focused < static_cast<int>(entries.size()) ? &entries[focused] : nullptr;
}

// `dir` must not refer to a path stored in entries: they are cleared before `dir` is read for the
// last time.
void TDirListBox::NewDirectory(const std::string& dir) {
  directory = dir;
  entries.clear();
  entries.push_back({"/", "/"});
  // Down from the root, one level a part of the path.
  std::string path;
  int level = 0;
  // Starting at 1 skips the leading slash. "/usr/lib" adds "/usr" with no indent and "/usr/lib"
  // with two spaces; for "/" the loop does not run and the root row stands alone.
  for (size_t start = 1; start < dir.size();) {
    size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    const std::string part = dir.substr(start, end - start);
    path += "/" + part;
    ++level;
    entries.push_back({path, Indent(level - 1) + std::string(kLastBranch) + NameForScreen(part)});
    start = end + 1;
  }
  // Taken before the sub-directories are added, so it is the row of `dir` itself: 2 for
  // "/usr/lib".
  const int current = static_cast<int>(entries.size()) - 1;

  std::vector<TFileEntry> all;
  ListDirectory(dir, false, all);
  std::vector<std::string> subs;
  for (TFileEntry& e : all)
    if (e.directory) subs.push_back(std::move(e.name));
  std::sort(subs.begin(), subs.end(),
            [](const std::string& a, const std::string& b) { return NameLess(a, b); });
  for (size_t i = 0; i < subs.size(); ++i) {
    const std::string_view branch = i + 1 == subs.size() ? kLastBranch : kBranch;
    entries.push_back(
        {JoinPath(dir, subs[i]), Indent(level) + std::string(branch) + NameForScreen(subs[i])});
  }
  SetRange(static_cast<int>(entries.size()), current);
}

// ---- TChDirDialog

TChDirDialog::TChDirDialog(uint16_t aOptions, uint8_t histId)
    : TDialog(kDialogBounds, "Change Directory") {
  options |= ofCentered;
  dirInput = InsertPathInput(*this, kInputBounds, "Directory ~n~ame", histId);
  auto* bar = new TScrollBar(kTreeBarBounds);
  Insert(bar);
  dirList = new TDirListBox(kTreeBounds, bar);
  Insert(dirList);
  Insert(new TLabel(kTreeLabelBounds, "Directory ~t~ree", dirList));
  InsertButtons(*this, kButtonKinds, aOptions, kButtons);
  SelectNext(false);
  // ShowDirectory writes to both dirList and dirInput, so it can run only after the two have been
  // created.
  startDirectory = CurrentDirectory();
  ShowDirectory(startDirectory);
}

void TChDirDialog::ShowDirectory(const std::string& dir) {
  dirList->NewDirectory(dir);
  ShowInInput(*dirInput, dir);
}

bool TChDirDialog::EnteredDirectory(std::string& path) {
  const std::string text = InputPath(*dirInput);
  // A relative name counts from the directory shown in the tree, not from the process's current
  // one, and an empty input means the shown directory itself. `path` is set even when the result
  // is false.
  path = AbsolutePath(text.empty() ? "." : text, dirList->directory);
  if (!HasControlCodes(text) && IsDirectory(path)) return true;
  // Taken before the message box, so that the input gets the focus back only if it still exists
  // afterwards.
  const TViewRef input(dirInput);
  PathErrorBox(kBadDirectory, text);
  if (input) dirInput->Focus();
  return false;
}

void TChDirDialog::HandleEvent(TEvent& event) {
  const TViewRef self(this);
  TDialog::HandleEvent(event);
  // Handling the event may have destroyed the dialog; no member may be touched then.
  if (!self) return;
  if (event.what == evCommand) {
    std::string path;
    switch (event.message.command) {
      case cmDirChange:
        ClearEvent(event);
        if (EnteredDirectory(path)) ShowDirectory(path);
        break;
      case cmDirRevert:
        ClearEvent(event);
        ShowDirectory(startDirectory);
        break;
      default:
        break;
    }
  } else if (event.what == evBroadcast && event.message.infoPtr == dirList) {
    const TDirEntry* e = dirList->Focused();
    if (!e) return;
    const uint16_t command = event.message.command;
    // Moving through the tree copies the focused path into the input, except while the input is
    // the selected control, so that text being typed is not overwritten.
    if ((command == cmListItemFocused || command == cmReceivedFocus) &&
        !dirInput->GetState(sfSelected)) {
      ShowInInput(*dirInput, e->path);
    } else if (command == cmListItemSelected) {
      ClearEvent(event);
      // The copy is needed: `e` points into entries, which NewDirectory clears while it still
      // reads its argument.
      ShowDirectory(std::string(e->path));
    }
  }
}

bool TChDirDialog::Valid(uint16_t command) {
  if (command != cmOK) return TDialog::Valid(command);
  // The inherited check comes first, so the process does not change directory when that check
  // refuses to close.
  if (!TDialog::Valid(command)) return false;
  std::string path;
  if (!EnteredDirectory(path)) return false;
  // A directory that exists can still refuse entry, for instance for lack of permission, so the
  // call's own result decides.
  if (chdir(path.c_str()) != 0) {
    PathErrorBox(kBadDirectory, path);
    return false;
  }
  return true;
}
