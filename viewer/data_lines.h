#pragma once
// The lines of a viewed file in file order, and loading them.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/collection.h"
#include "viewer/line_reader.h"
#include "viewer/text_file.h"

// Each line is a length-prefixed string at its exact length, as NewStr makes them, but packed
// one after another into a few large blocks instead of one allocation a line: a file of
// millions of short lines costs little more than its own size, loads at the pace of reading it
// and is released at once. An empty line is a null item and costs nothing but its entry.
class TDataLines : public TCollection {
 public:
  explicit TDataLines(int aLimit = 5, int aDelta = 5);
  ~TDataLines() override;

  // Takes a string of NewStr as it is; FreeItem releases it with DisposeStr.
  void Insert(void* item) override;
  // Releases a string that came through Insert; the pooled ones go with the pool, at the end.
  void FreeItem(void* item) override;

  // Appends a copy of `line` (its first 255 characters) from the pool; false, with nothing
  // appended, when memory runs out.
  bool Append(std::string_view line);
  std::string_view Line(int index) const { return StrView(static_cast<const char*>(At(index))); }

 private:
  bool NewBlock();
  bool InPool(const void* item) const;

  std::vector<std::pair<char*, size_t>> blocks_;
  char* next_ = nullptr;  // the free room of the newest block
  char* end_ = nullptr;
  int foreign_ = 0;  // strings given to Insert, not pooled
};

namespace viewer {

// Copies up to 255 bytes in a few moves of fixed size, overlapping where they must, reading
// and writing nothing outside the n bytes. A short copy is the most of the work of loading
// lines, and a general copy costs more in setting up than in moving them.
inline void CopyLine(char* to, const char* from, size_t n) {
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace viewer

inline bool TDataLines::Append(std::string_view line) {
  if (count == limit) {
    int next = NextLimit();
    if (next == 0 || !SetLimit(next)) return false;
  }
  char* s = nullptr;
  if (!line.empty()) {
    size_t n = std::min(line.size(), viewer::kMaxLineChars);
    if (static_cast<size_t>(end_ - next_) < n + 1 && !NewBlock()) return false;
    s = next_;
    s[0] = static_cast<char>(n);
    viewer::CopyLine(s + 1, line.data(), n);
    next_ += n + 1;
  }
  items[count++] = s;
  return true;
}

namespace viewer {

enum class LoadStatus {
  kLoaded,      // every line of the file
  kOpenFailed,  // nothing read
  kReadFailed,  // opened, then a read failed: the lines before the failure are kept
  kNoMemory,    // memory ran out: the lines read so far are kept
};

struct LoadResult {
  LoadStatus status = LoadStatus::kLoaded;
  int error = 0;  // the errno of an open or read failure
};

// Appends the lines of the file at `path` to `lines`, reading it once; `longest` becomes the
// length of the longest line appended (0 to 255).
LoadResult LoadDataLines(const std::string& path, TDataLines& lines, int& longest);
// The same for the text that `source` hands on.
LoadResult LoadDataLinesFrom(const ChunkSource& source, TDataLines& lines, int& longest);

}  // namespace viewer
