// The file dialog: a directory's files under a mask, an input line with history, and the rules
// by which a typed entry becomes a file's full path.
#include "ui/file_dialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <ctime>

#include "ui/dialog_parts.h"
#include "ui/file_names.h"
#include "ui/group.h"

namespace {

// The platform's limits for one name and for a whole path.
constexpr size_t kNameMax = NAME_MAX;
// PATH_MAX counts the closing NUL and NAME_MAX does not, so Valid refuses a path of exactly this
// size but accepts a name of exactly kNameMax bytes.
constexpr size_t kPathMax = PATH_MAX;

constexpr const char* kBadName = "Invalid file name.";
constexpr const char* kBadDirectory = "Invalid directory.";

const TPalette kInfoPanePalette = {30};
constexpr std::string_view kCutMark = "\x11";  // ◄ where the start of a path is left out

// The dialog's layout, 64 x 20 and centred.
const TRect kDialogBounds(0, 0, 64, 20);
const TRect kInputBounds(3, 3, 47, 4);
const TRect kListBounds(3, 6, 47, 16);
const TRect kListBarBounds(47, 6, 48, 16);
const TRect kListLabelBounds(2, 5, 10, 6);
const TRect kInfoBounds(2, 17, 62, 19);
constexpr TPoint kButtons = {51, 3};

constexpr std::array<TDialogButton, 5> kButtonKinds = {{
    {fdOkButton, "O~K~", cmOK, true},
    {fdOpenButton, "~O~pen", cmFileOpen, true},
    {fdReplaceButton, "~R~eplace", cmFileReplace, true},
    {0, "Cancel", cmCancel, false},
    {fdHelpButton, "~H~elp", cmHelp, false},
}};

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// ---- TFileList

TFileList::TFileList(const TRect& bounds, TScrollBar* aVScrollBar)
    : TListViewer(bounds, aVScrollBar) {}

// An index outside entries gives an empty text. The slash is for display; the stored name stays
// without it, so lookups by name compare the bare name.
std::string TFileList::GetText(int item) const {
  if (item < 0 || item >= static_cast<int>(entries.size())) return {};
  const TFileEntry& e = entries[item];
  return e.directory ? NameForScreen(e.name) + "/" : NameForScreen(e.name);
}

// The pointer leads into entries, so it holds only until the next ReadDirectory. It is null when
// the focus is on no entry, and callers must test for that.
const TFileEntry* TFileList::Focused() const {
  return focused >= 0 && focused < static_cast<int>(entries.size()) ? &entries[focused] : nullptr;
}

bool TFileList::ReadDirectory(const std::string& dir, const std::string& aMask,
                              const std::string& focusName) {
  directory = dir;
  // The dialog passes WildCard(), a reference to this very member, so aMask may be mask itself.
  // Assigning it to itself is harmless; clearing mask first would empty aMask as well.
  mask = aMask;
  std::vector<TFileEntry> all, dirs, files;
  const bool read = ListDirectory(dir, !aMask.empty() && aMask[0] == '.', all);
  // Directories skip the mask, so the tree can still be walked when the mask fits none of their
  // names.
  for (TFileEntry& e : all)
    if (e.directory)
      dirs.push_back(std::move(e));
    else if (MatchWildcard(aMask, e.name))
      files.push_back(std::move(e));
  auto byName = [](const TFileEntry& x, const TFileEntry& y) { return NameLess(x.name, y.name); };
  std::sort(dirs.begin(), dirs.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  entries.clear();
  entries.reserve(dirs.size() + files.size() + 1);
  if (dir != "/") entries.push_back({"..", true});
  // At this point entries holds at most "..", so its size plus the number of directories is the
  // index of the first file: with ".." and 3 directories, 1 + 3 = 4.
  const int firstFile = static_cast<int>(entries.size() + dirs.size());
  std::move(dirs.begin(), dirs.end(), std::back_inserter(entries));
  std::move(files.begin(), files.end(), std::back_inserter(entries));

  // The moves above took the elements' contents but not the vector's length, so files.empty()
  // still tells whether any file matched.
  int focus = files.empty() ? 0 : firstFile;
  if (!focusName.empty()) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const TFileEntry& e) { return e.name == focusName; });
    if (it != entries.end()) focus = static_cast<int>(it - entries.begin());
  }
  // Letters typed so far belonged to the old list. The range is set once entries is complete, so
  // an index within it is valid for GetText and Focused.
  search_.clear();
  SetRange(static_cast<int>(entries.size()), focus);
  return read;
}

// Back shortens the search without moving the focus, a printable key tries to extend it, and
// another key or a mouse press drops it and goes on to the base class.
void TFileList::HandleEvent(TEvent& event) {
  if (event.what == evKeyDown) {
    const uint8_t ch = event.keyDown.CharCode();
    if (event.keyDown.keyCode == kb::Back && !search_.empty()) {
      search_.pop_back();
      ClearEvent(event);
      return;
    }
    // A space starts no search and is left to the base class, but inside a search it counts as
    // part of the name.
    if (ch >= ' ' && ch != 0x7F && !(ch == ' ' && search_.empty())) {
      // Letters typed one after another look for the entry beginning with all of them.
      const std::string wanted = search_ + static_cast<char>(ch);
      const auto it = std::find_if(entries.begin(), entries.end(), [&](const TFileEntry& e) {
        return e.name != ".." && StartsWithNoCase(e.name, wanted);
      });
      // A letter that leads nowhere is swallowed and changes nothing: after "re", a "z" that no
      // entry continues leaves "re" as the search and the focus where it was.
      if (it != entries.end()) {
        search_ = wanted;
        FocusItemNum(static_cast<int>(it - entries.begin()));
      }
      ClearEvent(event);
      return;
    }
    search_.clear();
  } else if (event.what == evMouseDown) {
    search_.clear();
  }
  TListViewer::HandleEvent(event);
}

// ---- TFileInfoPane

TFileInfoPane::TFileInfoPane(const TRect& bounds, TFileList* aList) : TView(bounds), list(aList) {}

const TPalette& TFileInfoPane::GetPalette() const {
  return kInfoPanePalette;
}

void TFileInfoPane::Draw() {
  // The draw buffer has maxViewWidth cells, so a wider view must not index past it.
  const int w = std::clamp(size.x, 0, maxViewWidth);
  const auto color = static_cast<uint8_t>(GetColor(1));
  TDrawBuffer b;
  b.MoveChar(0, ' ', color, w);
  if (w > 2)
    b.MoveStr(1, TailToFit(NameForScreen(JoinPath(list->directory, list->mask)), w - 2, kCutMark),
              color);
  WriteLine(0, 0, w, 1, b);

  b.MoveChar(0, ' ', color, w);
  // Name, then size or "Directory" ending 12 cells on, then the date and time.
  constexpr int kDetails = 34;
  if (const TFileEntry* e = list->Focused(); e && w > kDetails + 2) {
    std::string name = NameForScreen(e->name);
    // With w 60 a name may fill 24 cells, 1 to 24, which leaves a blank before the details at 26.
    // A longer name keeps 23 characters and the cut mark.
    if (static_cast<int>(name.size()) > w - kDetails - 2)
      name = name.substr(0, static_cast<size_t>(w - kDetails - 3)) + "\x10";
    b.MoveStr(1, name, color);
    struct stat st {};
    // An entry that has vanished since the list was read fails here and shows its name alone. The
    // parent entry is not looked up and gets a fixed text below.
    if (e->name != ".." && stat(JoinPath(list->directory, e->name).c_str(), &st) == 0) {
      char text[64];
      const std::string kind = S_ISDIR(st.st_mode) ? "Directory" : std::to_string(st.st_size);
      std::tm t{};
      localtime_r(&st.st_mtime, &t);
      // The format yields 33 cells as long as the size has at most 12 digits. Starting at w - 34
      // it leaves one blank at the right edge: with w 60 it fills cells 26 to 58.
      std::snprintf(text, sizeof text, "%12s  %s %2d, %4d  %02d:%02d", kind.c_str(),
                    kMonths[static_cast<size_t>(t.tm_mon) % 12], t.tm_mday, t.tm_year + 1900,
                    t.tm_hour, t.tm_min);
      b.MoveStr(w - kDetails, text, color);
    } else if (e->name == "..") {
      b.MoveStr(w - kDetails, "   Directory", color);
    }
  }
  WriteLine(0, 1, w, 1, b);
  for (int y = 2; y < size.y; ++y) {
    b.MoveChar(0, ' ', color, w);
    WriteLine(0, y, w, 1, b);
  }
}

// ---- TFileDialog

TFileDialog::TFileDialog(std::string wildCard, std::string title, std::string inputName,
                         uint16_t aOptions, uint8_t histId)
    : TDialog(kDialogBounds, std::move(title)) {
  options |= ofCentered;
  fileName = InsertPathInput(*this, kInputBounds, std::move(inputName), histId);
  auto* bar = new TScrollBar(kListBarBounds);
  Insert(bar);
  fileList = new TFileList(kListBounds, bar);
  Insert(fileList);
  Insert(new TLabel(kListLabelBounds, "~F~iles", fileList));

  defaultCommand_ = InsertButtons(*this, kButtonKinds, aOptions, kButtons);
  infoPane = new TFileInfoPane(kInfoBounds, fileList);
  Insert(infoPane);
  // Insert puts each view in front of the earlier ones, so a step with false follows the order of
  // insertion and wraps from the newest view to the oldest.
  SelectNext(false);

  // The wildcard may name its directory too.
  const std::string full = AbsolutePath(wildCard, CurrentDirectory());
  std::string dir = DirPart(full), mask = NamePart(full);
  // A directory that does not exist gives way to the current one, while the mask is kept.
  if (!IsDirectory(dir)) dir = CurrentDirectory();
  // Even without reading, directory and mask must be set, because typed names are resolved against
  // Directory() and completed from WildCard(). loaded_ stays false, so a wildcard text given to
  // SetData reads the list even if it names the same directory and mask.
  if (aOptions & fdNoLoadDir) {
    fileList->directory = dir;
    fileList->mask = mask;
  } else {
    ChangeList(dir, mask, {});
  }
}

// A failed read counts as loaded too. The info pane shows the directory and mask, so it is redrawn
// here; it must exist by then, which is why the constructor creates it before its first call.
void TFileDialog::ChangeList(const std::string& dir, const std::string& mask,
                             const std::string& focusName) {
  fileList->ReadDirectory(dir, mask, focusName);
  loaded_ = true;
  infoPane->DrawView();
}

void TFileDialog::EnterDirectory(const std::string& dir, const std::string& mask) {
  // Coming up out of a directory, the list shows where it came from.
  const std::string from = Directory();
  ChangeList(dir, mask, DirPart(from) == dir ? NamePart(from) : std::string());
  // Typed in the line, the line shows the mask; chosen in the list, what the list points at.
  const TFileEntry* e = fileList->Focused();
  ShowInInput(*fileName, fileName->GetState(sfSelected) || !e ? mask : EntryText(*e));
}

std::string TFileDialog::EntryText(const TFileEntry& e) const {
  return e.directory ? e.name + "/" + WildCard() : e.name;
}

// The result is false in every case, so Valid can return it directly. The reference covers the
// input line being gone by the time the message box returns.
bool TFileDialog::Refuse(const char* message, const std::string& what) {
  const TViewRef input(fileName);
  PathErrorBox(message, what);
  if (input) fileName->Focus();
  return false;
}

void TFileDialog::HandleEvent(TEvent& event) {
  // The base handler can lead to this dialog's destruction, so no member may be touched after it
  // until self has been tested.
  const TViewRef self(this);
  TDialog::HandleEvent(event);
  if (!self) return;
  if (event.what == evCommand) {
    const uint16_t command = event.message.command;
    // EndModal only records the command. The modal loop then asks Valid, and a false answer, as
    // after entering a directory, keeps the dialog running.
    if ((command == cmFileOpen || command == cmFileReplace) && (state & sfModal)) {
      EndModal(command);
      ClearEvent(event);
    }
  } else if (event.what == evBroadcast && event.message.infoPtr == fileList) {
    const uint16_t command = event.message.command;
    if (command == cmListItemFocused || command == cmReceivedFocus) {
      // The line shows what the list points at, unless the operator is typing in it.
      const TFileEntry* e = fileList->Focused();
      if (e && !fileName->GetState(sfSelected)) ShowInInput(*fileName, EntryText(*e));
      infoPane->DrawView();
    } else if (command == cmListItemSelected) {
      ClearEvent(event);
      TEvent e;
      e.what = evCommand;
      e.message.command = defaultCommand_;
      PutEvent(e);
    }
  }
}

// Acts on the typed entry as well as judging it. Wildcards and existing directories change the
// list and give false, so the dialog stays open; a bad entry gives a message and false; a file
// path is stored in chosen_ and gives true. Other commands get the base class's answer alone.
bool TFileDialog::Valid(uint16_t command) {
  if (command != cmOK && command != cmFileOpen && command != cmFileReplace)
    return TDialog::Valid(command);
  if (!TDialog::Valid(command)) return false;
  // Cleared before the checks, so that a refused entry leaves no earlier choice behind for
  // GetData.
  chosen_.clear();
  const std::string text = InputPath(*fileName);
  if (text.empty()) {
    ShowInInput(*fileName, WildCard());
    return false;
  }
  if (HasControlCodes(text)) return Refuse(kBadName, text);
  // This has to come from the typed text, since AbsolutePath drops a slash at the end.
  const bool directoryMeant = text.back() == '/';
  const std::string full = AbsolutePath(text, Directory());
  const std::string dir = DirPart(full), name = NamePart(full);
  if (HasWildcards(dir)) return Refuse(kBadName, text);
  if (HasWildcards(name)) {
    if (directoryMeant) return Refuse(kBadName, text);
    if (!IsDirectory(dir)) return Refuse(kBadDirectory, dir);
    EnterDirectory(dir, name);
    return false;
  }
  if (IsDirectory(full)) {
    EnterDirectory(full, WildCard());
    return false;
  }
  if (directoryMeant) return Refuse(kBadDirectory, full);
  if (!IsDirectory(dir)) return Refuse(kBadDirectory, dir);
  // With the mask "*.mer", "song" becomes "song.mer", while "song.txt" stays as typed. The limits
  // below are checked on the completed name.
  const std::string withExt = HasExtension(name) ? name : name + MaskExtension(WildCard());
  const std::string path = JoinPath(dir, withExt);
  if (withExt.size() > kNameMax || path.size() >= kPathMax) return Refuse(kBadName, text);
  // The added extension can turn the name into that of an existing directory, so the test is made
  // a second time.
  if (IsDirectory(path)) {
    EnterDirectory(path, WildCard());
    return false;
  }
  chosen_ = path;
  ShowInInput(*fileName, path);
  return true;
}

void TFileDialog::SetData(const TDataField* rec) {
  // A null record or one that holds no string leaves the dialog untouched.
  const auto* text = rec ? std::get_if<std::string>(rec) : nullptr;
  if (!text) return;
  chosen_.clear();
  fileName->SetData(rec);
  const std::string full = AbsolutePath(*text, Directory());
  const std::string dir = DirPart(full), mask = NamePart(full);
  // A plain file name only goes into the input line; the list changes only for a wildcard name in
  // a directory that exists.
  if (!HasWildcards(mask) || HasWildcards(dir) || !IsDirectory(dir)) return;
  // Skips the read when the list already shows this directory and mask, which also keeps its
  // focus.
  if (!loaded_ || dir != Directory() || mask != WildCard()) ChangeList(dir, mask, {});
}

// After a successful Valid this is the checked path with its extension. Before that it is the
// typed text made absolute, with no extension added.
void TFileDialog::GetData(TDataField* rec) const {
  if (!rec) return;
  *rec = chosen_.empty() ? AbsolutePath(InputPath(*fileName), Directory()) : chosen_;
}
