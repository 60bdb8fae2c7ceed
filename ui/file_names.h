#pragma once
// File names and paths as the file and directory dialogs take them: the platform's own paths, of
// any length, compared byte by byte apart from the letters A to Z, which match either case.
#include <string>
#include <string_view>
#include <vector>

// A name as the screen can show it, one cell a character: a UTF-8 character becomes its glyph of
// the PC code page, or "?" when the code page has none; control codes and bytes that are not
// UTF-8 show as "?".
std::string NameForScreen(std::string_view name);

bool HasWildcards(std::string_view s);
// "*" any run of characters, "?" one character (one UTF-8 character, all its bytes); letters
// match without regard to case. "*.*" matches every name, with an extension or without.
bool MatchWildcard(std::string_view mask, std::string_view name);
// The extension a mask gives a name typed without one: ".mer" for "*.mer"; none for "*" or "*.*".
std::string MaskExtension(std::string_view mask);
// A name has an extension when a point follows its first character.
bool HasExtension(std::string_view name);

// `path` made absolute from `base` (itself absolute) and normalised without looking at the disk:
// no empty, "." or ".." parts, no slash at the end unless it is the root.
std::string AbsolutePath(std::string_view path, const std::string& base);
std::string JoinPath(const std::string& dir, std::string_view name);
// The directory and the last part of a normalised absolute path; "/" has no last part.
std::string DirPart(const std::string& path);
std::string NamePart(const std::string& path);
bool IsDirectory(const std::string& path);
// The process's current directory; "/" when it has none any more (removed meanwhile).
std::string CurrentDirectory();

// Order of names in the dialogs' lists: letters without regard to case, then byte by byte.
bool NameLess(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view name, std::string_view prefix);

struct TFileEntry {
  std::string name;
  bool directory;
};
// The entries of a directory in the order it gives them, "." and ".." left out, names beginning
// with a point only when `hidden`; links are taken as what they point at. False when the
// directory cannot be read.
bool ListDirectory(const std::string& dir, bool hidden, std::vector<TFileEntry>& out);

// The end of a text in at most `width` cells, `mark` in front when something was cut.
std::string TailToFit(std::string_view text, size_t width, std::string_view mark);
// A typed entry without the blanks around it.
std::string TrimBlanks(std::string_view s);
bool HasControlCodes(std::string_view s);
// The framework's error box for a refused entry: the message and as much of the end of `what`
// as fits.
void PathErrorBox(const char* message, const std::string& what);
