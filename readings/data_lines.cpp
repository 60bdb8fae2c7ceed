#include "readings/data_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "readings/parallel.h"

namespace readings {

namespace {

// The pass that counts the lines reads this much at a time: the system calls cost nothing beside
// the scan, and the buffer stays in the processor's cache.
constexpr size_t kPassBytes = 256 * 1024;
// The blocks that lines are drawn from: a screen of lines, with the scan from the kept start
// before it, lies in one or two of them.
constexpr int64_t kBlockBytes = 16 * 1024;
// Lines handed on in one scan beyond which ForLines reads large pieces past the blocks (the
// plot's pass over the whole file), so that it does not push the drawn lines out of them.
constexpr int64_t kStreamLines = 4096;

ssize_t ReadAt(int fd, char* to, size_t n, int64_t at) {
  ssize_t got;
  do got = pread(fd, to, n, static_cast<off_t>(at));
  while (got < 0 && errno == EINTR);
  return got;
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int OpenPlainFile(const std::string& path, int& error) {
  // Non-blocking, so that a pipe without a writer cannot hold the open; refused below.
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory, a device or a pipe: to the user a file that cannot be opened; a device or a
    // pipe might never end.
    error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// Bit i set where byte i of the 64 at `p` is `c`.
inline uint64_t Mask64(const char* p, __m128i c) {
  uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))))
         << (16 * k);
  }
  return m;
}

}  // namespace
#endif

bool LineIndexer::Feed(const char* p, size_t n) {
  if (ended_ || memoryShort_) return false;
  const char* const begin = p;
  const char* const end = p + n;
  const int64_t base = end_;
  while (p < end) {
#if defined(__SSE2__)
    // Sixty-four bytes without byte 26 at a time, their line ends found as bits: a line costs
    // a few instructions, not a search of its own.
    if (end - p >= 64) {
      const uint64_t eot = Mask64(p, _mm_set1_epi8(kEndOfText));
      if (eot == 0) {
        const uint64_t cr = Mask64(p, _mm_set1_epi8('\r'));
        const uint64_t lf = Mask64(p, _mm_set1_epi8('\n'));
        // An LF right after a CR belongs to it.
        const uint64_t swallowed = lf & ((cr << 1) | (afterCr_ ? 1 : 0));
        uint64_t ends = cr | (lf & ~swallowed);
        const int64_t at = base + (p - begin);
        // The state in locals: the loop keeps them in registers.
        int64_t lines = lines_;
        size_t longest = longest_, lineLen = lineLen_;
        bool inLine = inLine_;
        int from = 0;  // where the bytes of the line that goes on begin in this block
        auto keepStart = [&](int s) {
          if (starts_.push_back(at + s)) return true;
          lines_ = lines;
          longest_ = std::min(longest, kMaxLineChars);
          lineLen_ = 0;
          inLine_ = false;
          end_ = at + s;
          memoryShort_ = true;
          return false;
        };
        if (!inLine) {
          from = static_cast<int>(swallowed & 1);
          if ((lines - align_) % kLinesPerStart == 0 && !keepStart(from)) return false;
          inLine = true;
        }
        while (ends) {
          const int e = __builtin_ctzll(ends);
          ends &= ends - 1;
          longest = std::max(longest, lineLen + static_cast<size_t>(e - from));
          ++lines;
          lineLen = 0;
          const int next = e + 1 + static_cast<int>((swallowed >> e >> 1) & 1);
          if (next >= 64) {
            inLine = false;
            from = 64;
            break;  // the last byte ended the line: no other end follows
          }
          if ((lines - align_) % kLinesPerStart == 0 && !keepStart(next)) return false;
          from = next;
        }
        if (inLine) lineLen += static_cast<size_t>(64 - from);
        lines_ = lines;
        longest_ = std::min(longest, kMaxLineChars);
        lineLen_ = lineLen;
        inLine_ = inLine;
        afterCr_ = (cr >> 63) != 0;
        p += 64;
        continue;
      }
    }
#endif
    // Byte 26 keeps a CR's LF waiting: written over, the text goes on with it.
    if (afterCr_ && *p != kEndOfText) {
      afterCr_ = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    if (!inLine_) {
      if (*p == kEndOfText) {
        end_ = base + (p - begin);
        ended_ = true;
        return false;
      }
      if ((lines_ - align_) % kLinesPerStart == 0 && !starts_.push_back(base + (p - begin))) {
        end_ = base + (p - begin);
        memoryShort_ = true;
        return false;
      }
      inLine_ = true;
    }
    // One line, up to the next block.
    const char* limit = end - p >= 128 ? p + 64 : end;
    const char* brk = FindLineBreak(p, limit);
    lineLen_ += static_cast<size_t>(brk - p);
    if (brk == limit) {
      p = limit;
      continue;
    }
    if (*brk == kEndOfText) {
      end_ = base + (brk - begin);
      ended_ = true;
      return false;
    }
    longest_ = std::max(longest_, std::min(lineLen_, kMaxLineChars));
    ++lines_;
    inLine_ = false;
    lineLen_ = 0;
    afterCr_ = *brk == '\r';
    p = brk + 1;
  }
  end_ = base + static_cast<int64_t>(n);
  return true;
}

// Feeds `index` the bytes of `fd` from `at` up to `until` (−1: the end), under `lock` when
// another thread reads the index meanwhile; `reached` becomes where it stopped, −1 once the
// text is over. Stops early once `progress` is stopped; adds to it the bytes read.
LoadResult FeedRange(int fd, LineIndexer& index, std::mutex* lock, int64_t at, int64_t until,
                     int64_t& reached, Progress* progress) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPassBytes]);
  if (!buffer) return {LoadStatus::kNoMemory, ENOMEM};
  LoadResult result;
  reached = at;
  for (;;) {
    if (progress && progress->Stopped()) break;
    size_t want = kPassBytes;
    if (until >= 0) {
      if (at >= until) break;
      want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), until - at));
    }
    const ssize_t got = ReadAt(fd, buffer.get(), want, at);
    if (got < 0) {
      result = {LoadStatus::kReadFailed, errno};
      break;
    }
    bool more;
    if (lock) {
      std::lock_guard hold(*lock);
      more = got > 0 && index.Feed(buffer.get(), static_cast<size_t>(got));
    } else {
      more = got > 0 && index.Feed(buffer.get(), static_cast<size_t>(got));
    }
    at += got;
    reached = more ? at : -1;
    if (progress) progress->Add(got);
    if (!more) break;
  }
  if (index.MemoryShort()) result = {LoadStatus::kNoMemory, ENOMEM};
  return result;
}

// Where the first line that begins at or after `at` begins: past the first CR, LF or CR LF from
// `at` − 1 on, or at byte 26; −1 when none begins before `limit` (or the work is stopped).
int64_t LineStartAt(int fd, int64_t at, int64_t limit, const Progress& progress) {
  if (at <= 0) return 0;
  char buffer[64 * 1024];
  for (int64_t pos = at - 1; pos < limit && !progress.Stopped();) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buffer, limit - pos));
    const ssize_t got = ReadAt(fd, buffer, want, pos);
    if (got <= 0) return -1;
    const char* brk = FindLineBreak(buffer, buffer + got);
    if (brk == buffer + got) {
      pos += got;
      continue;
    }
    const int64_t i = pos + (brk - buffer);
    if (*brk != '\r') return *brk == kEndOfText ? i : i + 1;
    char next = 0;
    return ReadAt(fd, &next, 1, i + 1) == 1 && next == '\n' ? i + 2 : i + 1;
  }
  return -1;
}

bool LineIndexer::Locate(int64_t line, int64_t& at, int64_t& number) const {
  auto segment = std::upper_bound(segments_.begin(), segments_.end(), line,
                                  [](int64_t l, const Segment& s) { return l < s.firstLine; });
  if (segment == segments_.begin() || line < 0) return false;
  --segment;
  const int64_t within = (line - segment->firstLine) / kLinesPerStart;
  const size_t k = segment->firstStart + static_cast<size_t>(within);
  if (k >= starts_.size()) return false;
  at = starts_[k];
  number = segment->firstLine + within * kLinesPerStart;
  return true;
}

void LineIndexer::Absorb(LineIndexer&& part) {
  // A part that read nothing leaves the line that goes on as it is.
  if (part.end_ == end_ && !part.ended_ && !part.memoryShort_) return;
  if (!part.starts_.empty()) {
    if (!starts_.Reserve(starts_.size() + part.starts_.size())) {
      memoryShort_ = true;
      return;
    }
    segments_.push_back({lines_, starts_.size()});
    for (size_t k = 0; k < part.starts_.size(); ++k) starts_.push_back(part.starts_[k]);
    align_ = lines_;
  }
  lines_ += part.lines_;
  longest_ = std::max(longest_, part.longest_);
  lineLen_ = part.lineLen_;
  inLine_ = part.inLine_;
  afterCr_ = part.afterCr_;
  end_ = part.end_;
  ended_ = part.ended_;
  memoryShort_ = part.memoryShort_;
}

size_t LineIndexer::Longest() const {
  return std::max(longest_, inLine_ ? std::min(lineLen_, kMaxLineChars) : 0);
}

LoadResult LoadDataLines(const std::string& path, TDataLines& lines, int& longest) {
  LoadResult result = lines.Open(path);
  longest = lines.longest;
  return result;
}

LoadResult LoadDataLinesFrom(const ChunkSource& source, TDataLines& lines, int& longest) {
  bool full = false;  // memory ran out: the rest is passed over
  ReadResult read = ReadLines(source, [&](std::string_view line) {
    if (!full && !lines.Append(line)) full = true;
  });
  longest = lines.longest;
  if (read.status == ReadStatus::kOpenFailed) return {LoadStatus::kOpenFailed, read.error};
  if (full) return {LoadStatus::kNoMemory, ENOMEM};
  if (read.status == ReadStatus::kReadFailed) return {LoadStatus::kReadFailed, read.error};
  return {};
}

}  // namespace readings

using readings::FileChange;
using readings::LoadResult;
using readings::LoadStatus;

TDataLines::~TDataLines() {
  if (fd_ >= 0) close(fd_);
}

bool TDataLines::Append(std::string_view line) {
  if (count == INT_MAX) return false;
  try {
    held_.emplace_back(line.substr(0, readings::kMaxLineChars));
  } catch (const std::bad_alloc&) {
    return false;
  }
  longest = std::max(longest, static_cast<int>(held_.back().size()));
  heldBytes_ += static_cast<int64_t>(held_.back().size()) + 2;
  count = static_cast<int>(held_.size());
  return true;
}

LoadResult TDataLines::Open(const std::string& path) {
  return OpenFirst(path, -1);
}

LoadResult TDataLines::Index(int fd, int64_t firstBytes) {
  BeginIndex(fd);
  int64_t reached = 0;
  const LoadResult result = Pass(0, firstBytes, reached, nullptr);
  if (result.status == LoadStatus::kLoaded && firstBytes >= 0 && reached == firstBytes) {
    counting_ = true;
    countFrom_ = reached;
    TakeCounted();
    return result;
  }
  EndIndex(result);
  return result;
}

LoadResult TDataLines::OpenFirst(const std::string& path, int64_t firstBytes) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  counting_ = false;
  path_ = path;
  // The name is looked at again later, when the current directory may have changed.
  if (!path.empty() && path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path_ = std::string(cwd) + "/" + path;
  }
  int error = 0;
  const int fd = readings::OpenPlainFile(path, error);
  if (fd < 0) {
    {
      std::lock_guard lock(indexLock_);
      index_ = readings::LineIndexer();
    }
    Settle();
    return {LoadStatus::kOpenFailed, error};
  }
  fd_ = fd;
  // A file read again later is counted the same way: its first bytes at once, the rest beside.
  reloadFirstBytes_ = firstBytes;
  return Index(fd_, firstBytes);
}

LoadResult TDataLines::CountRest(readings::Progress& progress, int64_t partBytes) const {
  const int64_t size = begun_.st_size;
  progress.Set(countFrom_, size);
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  const int parts = static_cast<int>(
      std::clamp<int64_t>((size - countFrom_) / std::max<int64_t>(partBytes, 1), 1, threads));
  int64_t reached = 0;
  if (parts <= 1) return Pass(countFrom_, -1, reached, &progress);
  // Parts that begin where a line begins, each counted on a thread of its own; the first into
  // the index the screen draws from, the others apart, taken in at the end in file order.
  std::vector<int64_t> bounds(static_cast<size_t>(parts) + 1, -1);
  bounds[0] = countFrom_;
  auto nominal = [&](int k) { return countFrom_ + (size - countFrom_) * k / parts; };
  for (int k = parts - 1; k >= 1; --k) {
    // Where no line begins within a part's share (one long line), the part is empty and the
    // one before takes its share.
    const int64_t next = k + 1 == parts ? size : bounds[k + 1];
    const int64_t found = readings::LineStartAt(fd_, nominal(k), nominal(k + 1), progress);
    bounds[k] = found < 0 ? next : std::min(found, next);
  }
  std::vector<readings::LineIndexer> counted(static_cast<size_t>(parts));
  std::vector<LoadResult> results(static_cast<size_t>(parts));
  std::vector<int64_t> ends(static_cast<size_t>(parts), 0);
  readings::RunOnNewThreads(static_cast<size_t>(parts), static_cast<size_t>(parts), [&](size_t k) {
    if (k == 0) {
      results[0] = Pass(bounds[0], bounds[1], ends[0], &progress);
      return;
    }
    counted[k].StartAt(bounds[k]);
    results[k] =
        readings::FeedRange(fd_, counted[k], nullptr, bounds[k], bounds[k + 1], ends[k], &progress);
  });
  std::lock_guard lock(indexLock_);
  for (size_t k = 0;; ++k) {
    // A part goes on from the one before only where that one counted all of its bytes.
    if (results[k].status != LoadStatus::kLoaded) return results[k];
    if (k + 1 == counted.size() || progress.Stopped() || ends[k] != bounds[k + 1] ||
        index_.Ended() || index_.MemoryShort())
      return {};
    index_.Absorb(std::move(counted[k + 1]));
  }
}

void TDataLines::TakeCounted() {
  std::lock_guard lock(indexLock_);
  count = static_cast<int>(std::min<int64_t>(index_.EndedLines(), INT_MAX));
  longest = static_cast<int>(index_.Longest());
}

void TDataLines::FinishCount(const LoadResult& result) {
  counting_ = false;
  EndIndex(result);
}

void TDataLines::BeginIndex(int fd) {
  {
    std::lock_guard lock(indexLock_);
    index_ = readings::LineIndexer();
  }
  Forget();
  begun_ = {};
  fstat(fd, &begun_);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

LoadResult TDataLines::Pass(int64_t at, int64_t until, int64_t& reached,
                            readings::Progress* progress) const {
  return readings::FeedRange(fd_, index_, &indexLock_, at, until, reached, progress);
}

void TDataLines::EndIndex(LoadResult) {
  // The size before the pass: what grew during it is taken as an append.
  TakeStat(begun_);
  headLen_ = tailLen_ = 0;
  head_ = Edge(fd_, 0, headLen_);
  tail_ = Edge(fd_, End() - static_cast<int64_t>(tail_.size()), tailLen_);
  Settle();
}

int64_t TDataLines::End() const {
  std::lock_guard lock(indexLock_);
  return index_.End();
}

bool TDataLines::StartOf(int64_t line, int64_t& at, int64_t& number) const {
  std::lock_guard lock(indexLock_);
  return index_.Locate(line, at, number);
}

void TDataLines::Settle() {
  cursorLine_ = -1;  // the last line may have grown
  std::lock_guard lock(indexLock_);
  count = static_cast<int>(std::min<int64_t>(index_.Lines(), INT_MAX));
  longest = static_cast<int>(index_.Longest());
}

void TDataLines::TakeStat(const struct stat& st) {
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  mtimeNs_ = readings::MtimeNs(st);
}

std::array<char, 64> TDataLines::Edge(int fd, int64_t from, size_t& n) const {
  std::array<char, 64> bytes{};
  from = std::max<int64_t>(from, 0);
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(bytes.size()), End() - from);
  const ssize_t got =
      want > 0 ? readings::ReadAt(fd, bytes.data(), static_cast<size_t>(want), from) : 0;
  n = got > 0 ? static_cast<size_t>(got) : 0;
  return bytes;
}

bool TDataLines::SameText(int fd, const struct stat& st) const {
  if (st.st_size < End()) return false;
  size_t n = 0;
  const std::array<char, 64> head = Edge(fd, 0, n);
  if (n != headLen_ || std::memcmp(head.data(), head_.data(), n) != 0) return false;
  const std::array<char, 64> tail = Edge(fd, End() - static_cast<int64_t>(tail_.size()), n);
  return n == tailLen_ && std::memcmp(tail.data(), tail_.data(), n) == 0;
}

FileChange TDataLines::Sync(bool takeAppends) {
  // Nothing is read again while another thread counts or scans the lines.
  if (fd_ < 0 || Busy()) return FileChange::kNone;
  struct stat named {};
  if (stat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
      (named.st_dev != dev_ || named.st_ino != ino_)) {
    // Another file under the name (written anew and renamed into place): that one is read.
    int error = 0;
    const int fd = readings::OpenPlainFile(path_, error);
    if (fd >= 0) {
      close(fd_);
      fd_ = fd;
      Index(fd_, reloadFirstBytes_);
      ++reloads;
      return FileChange::kReloaded;
    }
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) return FileChange::kNone;
  const bool changed = st.st_size != size_ || readings::MtimeNs(st) != mtimeNs_;
  if (st.st_size < index_.End() || (changed && !SameText(fd_, st))) {
    // Shrunk or rewritten: what was counted is no longer there, and no old line may show.
    Index(fd_, reloadFirstBytes_);
    ++reloads;
    return FileChange::kReloaded;
  }
  TakeStat(st);
  if (!takeAppends || st.st_size <= index_.End()) return FileChange::kNone;
  if (index_.Ended()) {
    // Byte 26 ended the text: it goes on only once something has been written over it.
    char c = 0;
    if (readings::ReadAt(fd_, &c, 1, index_.End()) != 1 || c == readings::kEndOfText)
      return FileChange::kNone;
    index_.Resume();
  }
  const int before = count, widest = longest;
  const int64_t from = index_.End();
  char buffer[16 * 1024];
  for (int64_t at = from; at < st.st_size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buffer, st.st_size - at));
    const ssize_t got = readings::ReadAt(fd_, buffer, want, at);
    if (got <= 0 || !index_.Feed(buffer, static_cast<size_t>(got))) break;
    at += got;
  }
  if (index_.End() > from) {
    tail_ = Edge(fd_, index_.End() - static_cast<int64_t>(tail_.size()), tailLen_);
    if (headLen_ < head_.size()) head_ = Edge(fd_, 0, headLen_);
  }
  Settle();
  // The last line may have grown without a new one: the blocks read it again (Bytes).
  return count != before || longest != widest || index_.End() > from ? FileChange::kAppended
                                                                     : FileChange::kNone;
}

int64_t TDataLines::Complete() const {
  if (!held_.empty() || fd_ < 0) return count;
  std::lock_guard lock(indexLock_);
  return std::min<int64_t>(index_.EndedLines(), count);
}

void TDataLines::Forget() const {
  cursorLine_ = -1;
  for (Block& b : blocks_) b.number = -1;
}

std::string_view TDataLines::Bytes(int64_t offset) const {
  const int64_t end = End();
  if (fd_ < 0 || offset >= end) return {};
  const int64_t number = offset / readings::kBlockBytes;
  const int64_t first = number * readings::kBlockBytes;
  const size_t wanted = static_cast<size_t>(std::min(readings::kBlockBytes, end - first));
  Block* block = nullptr;
  for (Block& b : blocks_)
    if (b.number == number) block = &b;
  if (!block || block->bytes < wanted) {
    if (!block) {
      block = &*std::min_element(blocks_.begin(), blocks_.end(),
                                 [](const Block& a, const Block& b) { return a.used < b.used; });
    }
    if (!block->data) block->data.reset(new (std::nothrow) char[readings::kBlockBytes]);
    block->number = -1;
    if (!block->data) return {};
    const ssize_t got = readings::ReadAt(fd_, block->data.get(), wanted, first);
    if (got <= 0) return {};
    block->number = number;
    block->bytes = static_cast<size_t>(got);
  }
  block->used = ++clock_;
  const size_t at = static_cast<size_t>(offset - first);
  if (at >= block->bytes) return {};
  return std::string_view(block->data.get() + at, std::min(block->bytes, wanted) - at);
}

void TDataLines::ForLines(int64_t first, int64_t n,
                          const std::function<void(int64_t, std::string_view)>& line) const {
  Scan(first, n, line, n > readings::kStreamLines || watcher_.load() == std::this_thread::get_id());
}

void TDataLines::ScanLines(int64_t first, int64_t n,
                           const std::function<void(int64_t, std::string_view)>& line) const {
  Scan(first, n, line, true);
}

void TDataLines::Scan(int64_t first, int64_t n,
                      const std::function<void(int64_t, std::string_view)>& line,
                      bool stream) const {
  const int64_t last = std::min<int64_t>(first + std::max<int64_t>(n, 0), count);
  first = std::max<int64_t>(first, 0);
  if (first >= last) return;
  if (!held_.empty() || fd_ < 0) {
    for (int64_t i = first; i < last && i < static_cast<int64_t>(held_.size()); ++i)
      line(i, held_[static_cast<size_t>(i)]);
    return;
  }
  int64_t at = 0, number = 0;
  if (!StartOf(first, at, number)) return;
  readings::LineReader reader;
  auto sink = [&](std::string_view text) {
    if (number >= first && number < last) line(number, text);
    ++number;
  };
  const int64_t end = End();
  readings::Progress* const watch = watch_.load();
  if (stream) {
    // Large pieces straight from the file, so that a long run does not push the drawn lines
    // out of the blocks.
    // No more than the stretch asked for needs: many readers may scan short stretches at once.
    int64_t stop = end, stopNumber = 0;
    if (!StartOf(last + readings::kLinesPerStart, stop, stopNumber)) stop = end;
    const size_t room = static_cast<size_t>(
        std::clamp<int64_t>(stop - at + 4096, 4096, static_cast<int64_t>(readings::kPassBytes)));
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]);
    if (!buffer) return;
    while (at < end && number < last) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(room, end - at));
      const ssize_t got = readings::ReadAt(fd_, buffer.get(), want, at);
      if (got <= 0) return;
      if (watch) {
        watch->Add(got);
        if (watch->Stopped()) return;
      }
      reader.Feed(std::string_view(buffer.get(), static_cast<size_t>(got)), sink);
      at += got;
    }
  } else {
    while (at < end && number < last) {
      const std::string_view bytes = Bytes(at);
      if (bytes.empty()) return;
      reader.Feed(bytes, sink);
      at += static_cast<int64_t>(bytes.size());
    }
  }
  if (at >= end) reader.Finish(sink);
}

ssize_t TDataLines::ReadAt(char* to, size_t n, int64_t at) const {
  return readings::ReadAt(fd_, to, n, at);
}

int64_t TDataLines::LineAt(int64_t offset, std::string& text) const {
  text.clear();
  const int64_t end = End();
  while (offset < end) {
    const std::string_view bytes = Bytes(offset);
    if (bytes.empty()) return end;
    const char* const from = bytes.data();
    const char* const brk = readings::FindLineBreak(from, from + bytes.size());
    const size_t n = static_cast<size_t>(brk - from);
    text.append(from, std::min(n, readings::kMaxLineChars - text.size()));
    offset += static_cast<int64_t>(n);
    if (n == bytes.size()) continue;
    // CR or LF (byte 26 lies beyond the text counted); an LF after a CR belongs to it.
    ++offset;
    if (*brk == '\r' && offset < end) {
      const std::string_view next = Bytes(offset);
      if (!next.empty() && next[0] == '\n') ++offset;
    }
    return offset;
  }
  return end;
}

std::string_view TDataLines::Line(int index) const {
  line_.clear();
  if (index < 0 || index >= count) return line_;
  if (!held_.empty() || fd_ < 0) {
    if (static_cast<size_t>(index) < held_.size()) line_ = held_[static_cast<size_t>(index)];
    return line_;
  }
  // Line after line goes on from where the one before ended; any other from its kept start.
  int64_t at;
  if (index == cursorLine_ + 1 && cursorLine_ >= 0) {
    at = cursorNext_;
  } else {
    int64_t number = 0;
    if (!StartOf(index, at, number)) return line_;
    for (int64_t i = number; i < index; ++i) at = LineAt(at, line_);
  }
  cursorNext_ = LineAt(at, line_);
  cursorLine_ = index;
  return line_;
}
