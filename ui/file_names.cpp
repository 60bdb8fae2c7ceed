/*
 * Turns typed entries into absolute paths, matches names against masks and reduces names to
 * one-byte screen glyphs. Names are raw bytes; Utf8Length finds the character borders, and a byte
 * that starts no valid character counts as a unit of its own in both display and matching.
 * Splitting and joining paths is pure text work, and the disk is asked only to list or test
 * directories and to find the current one. DirPart and NamePart expect the normalised form that
 * AbsolutePath gives, and JoinPath puts their two halves together again.
 */
#include "ui/file_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include "platform/screen_driver.h"
#include "ui/message_box.h"

namespace {

// Independent of the locale and limited to A to Z, so the bytes of multi-byte characters pass
// unchanged.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes of the UTF-8 character at s[i]; 0 when none starts there.
size_t Utf8Length(std::string_view s, size_t i, char32_t* code = nullptr) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t c;
  if (b < 0x80) {
    len = 1, c = b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text does not count, and without this test the loop
  // below would read past the end.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond Unicode are no characters.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // kLeast is indexed by the length: the bytes E0 80 80 decode to 0 with length 3, which is below
  // 0x800, so they are refused.
  if (c < kLeast[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  if (code) *code = c;
  return len;
}

// What of a refused entry the message box shows: its end, on at most three lines.
constexpr size_t kShownInMessage = 100;

// The reverse table is built on the first call. It is filled from 255 down to 1, so where codes
// share a character the lowest one wins; code 0 is left out, so no NUL gets into a shown name.
uint8_t GlyphFor(char32_t c) {
  static const std::unordered_map<char32_t, uint8_t> glyphs = [] {
    std::unordered_map<char32_t, uint8_t> m;
    for (int b = 255; b >= 1; --b) m[platform::Cp437ToUnicode(static_cast<uint8_t>(b))] = b;
    return m;
  }();
  const auto it = glyphs.find(c);
  return it == glyphs.end() ? '?' : it->second;
}

}  // namespace

std::string NameForScreen(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t c = 0;
    const size_t len = Utf8Length(name, i, &c);
    // Skipping a single byte lets the next one start a character of its own, so a broken sequence
    // cannot swallow valid text behind it.
    if (len == 0) {
      out += '?';
      ++i;
      continue;
    }
    if (len == 1)
      out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    else
      out += static_cast<char>(GlyphFor(c));
    i += len;
  }
  return out;
}

bool HasWildcards(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// Remembers just the latest star, because widening an earlier one cannot help once a later one is
// reached. For "*ab" and "aab" the star first takes nothing, "a" matches, "b" fails against "a";
// the star then takes one "a" and the rest matches.
bool MatchWildcard(std::string_view mask, std::string_view name) {
  if (mask == "*.*") mask = "*";
  // At least 1, so that a malformed byte counts as one character and the scan always moves on.
  auto charLen = [&](size_t i) { return std::max<size_t>(Utf8Length(name, i), 1); };
  size_t m = 0, n = 0;
  size_t starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '?') {
      ++m;
      n += charLen(n);
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && Lower(mask[m]) == Lower(name[n])) {
      ++m;
      ++n;
    } else if (starM != std::string_view::npos) {
      // The last star takes one more character and the rest is tried again.
      m = starM + 1;
      starN += charLen(starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::string MaskExtension(std::string_view mask) {
  const size_t slash = mask.rfind('/');
  if (slash != std::string_view::npos) mask.remove_prefix(slash + 1);
  const size_t dot = mask.rfind('.');
  // A point in first place marks a hidden name, not an extension, in agreement with HasExtension.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = mask.substr(dot);
  // An extension with wildcards of its own, as in "*.c?", cannot complete a name.
  return HasWildcards(ext) ? std::string() : std::string(ext);
}

bool HasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

// The parts are views into path and base, copied only when joined. "../b" from "/x/y" collects x
// and y, drops y and adds b, giving "/x/b". A ".." with nothing left to drop is ignored, so the
// result cannot climb above the root. Links are not followed: ".." after a link's name drops that
// name.
std::string AbsolutePath(std::string_view path, const std::string& base) {
  std::vector<std::string_view> parts;
  auto take = [&](std::string_view s) {
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find('/', start);
      if (end == std::string_view::npos) end = s.size();
      const std::string_view part = s.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      // After the last part start is one past the size, which ends the loop.
      start = end + 1;
    }
  };
  if (path.empty() || path[0] != '/') take(base);
  take(path);
  std::string out;
  for (std::string_view p : parts) (out += '/') += p;
  return out.empty() ? "/" : out;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string DirPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return std::string(buf.data());
    // ERANGE means that the buffer is too small, so it is doubled and the call repeated; another
    // error ends the search.
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
}

bool NameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(Lower(a[i]));
    const auto y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y;
  }
  // Names that differ only in case fall back to plain byte order, so only identical names are
  // equivalent and the sorted order is fixed.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool StartsWithNoCase(std::string_view name, std::string_view prefix) {
  if (prefix.size() > name.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(name[i]) != Lower(prefix[i])) return false;
  return true;
}

// Adds to out without clearing it. When the directory cannot be opened, out is left as it was.
bool ListDirectory(const std::string& dir, bool hidden, std::vector<TFileEntry>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || (name[0] == '.' && !hidden)) continue;
    // The type comes with the entry; only links and file systems that do not tell need a look.
    bool isDir = e->d_type == DT_DIR;
    // IsDirectory follows links, so a link to a directory counts as one and a dangling link as a
    // file.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) isDir = IsDirectory(JoinPath(dir, name));
    out.push_back({std::string(name), isDir});
  }
  closedir(d);
  return true;
}

std::string TrimBlanks(std::string_view s) {
  const size_t from = s.find_first_not_of(' ');
  if (from == std::string_view::npos) return {};
  return std::string(s.substr(from, s.find_last_not_of(' ') - from + 1));
}

bool HasControlCodes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// Counts bytes, so text must already have one byte per cell. "abcdefgh" in 5 cells with "..."
// gives "...gh"; in 2 cells just ".." is left, as the mark itself is cut.
std::string TailToFit(std::string_view text, size_t width, std::string_view mark) {
  if (text.size() <= width) return std::string(text);
  const size_t keep = width > mark.size() ? width - mark.size() : 0;
  std::string out(mark.substr(0, width - keep));
  out.append(text.substr(text.size() - keep));
  return out;
}

void PathErrorBox(const char* message, const std::string& what) {
  std::string text(message);
  text += '\n';
  // Converting before cutting makes the limit count cells and keeps the cut from splitting a
  // multi-byte character.
  text += TailToFit(NameForScreen(what), kShownInMessage, "...");
  MessageBox(text, mfError | mfOKButton);
}
