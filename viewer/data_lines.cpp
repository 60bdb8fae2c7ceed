#include "viewer/data_lines.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace {

// Blocks start small, so a short file costs little, and double up to a size at which the
// allocations of a large file are few.
constexpr size_t kFirstBlockBytes = 16 * 1024;
constexpr size_t kLargestBlockBytes = 4 * 1024 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

TDataLines::TDataLines(int aLimit, int aDelta) : TCollection(aLimit, aDelta) {}

TDataLines::~TDataLines() {
  if (foreign_ > 0)
    FreeAll();
  else
    count = 0;  // every string is pooled: nothing to free one by one
  for (auto& block : blocks_) std::free(block.first);
}

void TDataLines::Insert(void* item) {
  if (item) ++foreign_;
  TCollection::Insert(item);
}

void TDataLines::FreeItem(void* item) {
  if (!item || foreign_ == 0 || InPool(item)) return;
  DisposeStr(static_cast<char*>(item));
  --foreign_;
}

bool TDataLines::NewBlock() {
  size_t bytes =
      blocks_.empty() ? kFirstBlockBytes : std::min(blocks_.back().second * 2, kLargestBlockBytes);
  char* block;
  if (bytes % kHugePage == 0) {
    block = static_cast<char*>(std::aligned_alloc(kHugePage, bytes));
    if (block) madvise(block, bytes, MADV_HUGEPAGE);  // a hint: fewer page faults if granted
  } else {
    block = static_cast<char*>(std::malloc(bytes));
  }
  if (!block) return false;
  blocks_.emplace_back(block, bytes);
  next_ = block;
  end_ = block + bytes;
  return true;
}

bool TDataLines::InPool(const void* item) const {
  auto p = static_cast<const char*>(item);
  for (const auto& [block, bytes] : blocks_)
    if (std::less_equal<const char*>()(block, p) && std::less<const char*>()(p, block + bytes))
      return true;
  return false;
}

namespace viewer {

LoadResult LoadDataLines(const std::string& path, TDataLines& lines, int& longest) {
  return LoadDataLinesFrom(FileSource(path), lines, longest);
}

LoadResult LoadDataLinesFrom(const ChunkSource& source, TDataLines& lines, int& longest) {
  size_t widest = 0;
  bool full = false;  // memory ran out: the rest is passed over
  ReadResult read = ReadLines(source, [&](std::string_view line) {
    if (full) return;
    if (lines.Append(line))
      widest = std::max(widest, line.size());
    else
      full = true;
  });
  longest = static_cast<int>(widest);
  if (read.status == ReadStatus::kOpenFailed) return {LoadStatus::kOpenFailed, read.error};
  if (full) return {LoadStatus::kNoMemory, ENOMEM};
  if (read.status == ReadStatus::kReadFailed) return {LoadStatus::kReadFailed, read.error};
  return {};
}

}  // namespace viewer
