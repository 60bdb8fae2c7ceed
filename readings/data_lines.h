#pragma once
// The lines of a viewed file in file order, read from the file itself through an index of line
// starts, and how the file has changed since.
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "readings/growing_array.h"
#include "readings/line_reader.h"
#include "readings/progress.h"
#include "readings/text_file.h"

namespace readings {

// Lines between two kept starts: a line is found by a scan of at most this many from the
// nearest start, a few kilobytes however long the file is.
constexpr int64_t kLinesPerStart = 32;

// Counts the lines of a text fed in chunks as LineReader splits it, without copying any, keeping
// the offset of every kLinesPerStart-th line's first byte and the longest line's length. It
// stops where byte 26 ends the text; fed on from there (the file grew), it goes on as if the
// text had never ended there, so that a file appended to at its end-of-text mark reads right.
class LineIndexer {
 public:
  // Takes the `n` bytes that follow those fed so far; false once byte 26 ends the text (the
  // rest is ignored) or memory runs out (MemoryShort()).
  bool Feed(const char* p, size_t n);
  // Forgets byte 26: the next Feed starts at End(), where it stood.
  void Resume() { ended_ = false; }

  // Lines so far, the last one counted once it has a character, as at the end of a file.
  int64_t Lines() const { return lines_ + (inLine_ ? 1 : 0); }
  // Lines that a line end has ended.
  int64_t EndedLines() const { return lines_; }
  size_t Longest() const;
  // The offset up to which the text is counted: the bytes fed, or byte 26's offset.
  int64_t End() const { return end_; }
  bool Ended() const { return ended_; }
  bool MemoryShort() const { return memoryShort_; }
  // Every kept start, in file order.
  const GrowingArray<int64_t>& Starts() const { return starts_; }
  // The kept start nearest before line `line`: its offset and its line; false past the
  // lines begun.
  bool Locate(int64_t line, int64_t& at, int64_t& number) const;

  // An indexer for the text from `offset` on, where a line begins: a part of a file counted
  // beside the others.
  void StartAt(int64_t offset) { end_ = offset; }
  // Takes the lines of `part`, counted from End() on, as if they had been fed here.
  void Absorb(LineIndexer&& part);

 private:
  // The lines from `firstLine` on keep their starts from starts_[firstStart] on, one every
  // kLinesPerStart lines: a part counted on its own keeps the starts it found.
  struct Segment {
    int64_t firstLine;
    size_t firstStart;
  };
  std::vector<Segment> segments_{{0, 0}};
  GrowingArray<int64_t> starts_;
  int64_t lines_ = 0;   // lines ended by CR or LF
  int64_t align_ = 0;   // the first line of the last segment
  int64_t end_ = 0;     // offset of the next byte to feed
  size_t lineLen_ = 0;  // of the line that goes on
  size_t longest_ = 0;
  bool inLine_ = false;  // a line has begun and not ended
  bool afterCr_ = false;
  bool ended_ = false;
  bool memoryShort_ = false;
};

// The least part of a file that a count beside the screen's thread gives a thread of its own.
constexpr int64_t kCountPartBytes = 8 << 20;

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

// What a look at the file found (TDataLines::Sync).
enum class FileChange {
  kNone,      // as it was, or grown while appends are not taken
  kAppended,  // lines were added at the end
  kReloaded,  // shrunk, rewritten or replaced: read again from the start
};

}  // namespace readings

// The lines of a file: its descriptor, kept open, an index of line starts and a few blocks of
// the file last read. A line costs an eighth of a kept start, whatever its length; the lines
// asked for are read from the file again, through the blocks. Lines given with Append instead
// (no file) are held in memory.
class TDataLines {
 public:
  TDataLines() = default;
  explicit TDataLines(int, int) {}  // the collection's sizes of old: nothing to reserve
  ~TDataLines();
  TDataLines(const TDataLines&) = delete;
  TDataLines& operator=(const TDataLines&) = delete;

  // Opens the file at `path` and counts its lines in one pass. Only a plain file opens: a
  // device or a pipe might never end.
  readings::LoadResult Open(const std::string& path);
  // Opens the file and counts the lines of its first `firstBytes` only, so that they can be
  // drawn at once; when there is more, Counting() holds until FinishCount, and CountRest counts
  // the rest beside the thread that draws them.
  readings::LoadResult OpenFirst(const std::string& path, int64_t firstBytes);
  // Counts the rest of the lines, on any thread, while the screen's thread draws those counted
  // so far; returns early once `progress` is stopped. `progress` goes through the file's bytes.
  // A large rest is counted in parts of at least `partBytes`, a thread each.
  readings::LoadResult CountRest(readings::Progress& progress,
                                 int64_t partBytes = readings::kCountPartBytes) const;
  // Takes the lines counted so far into `count` and `longest`: those whose line end has been
  // read. The screen's thread.
  void TakeCounted();
  // The count has ended with `result`: the lines are those of an Open.
  void FinishCount(const readings::LoadResult& result);
  bool Counting() const { return counting_; }
  // Scans in large reads (ScanLines, long ForLines) add the bytes they read to `progress` and
  // end early once it is stopped, until Watch(nullptr); meanwhile Sync leaves the lines alone.
  // The thread that calls it scans in large reads only, so that it leaves the blocks to the
  // thread that draws.
  void Watch(readings::Progress* progress) const {
    watcher_.store(progress ? std::this_thread::get_id() : std::thread::id());
    watch_.store(progress);
  }
  // The bytes of the text counted so far: what a scan of every line reads.
  int64_t End() const;
  // Looks at the file again. A file that shrank, no longer begins or ends as it did, or whose
  // name now leads to another file is read again from the start (the name's file, when there
  // is one); lines appended are taken only with `takeAppends`. A file that is gone stays as it
  // was read.
  readings::FileChange Sync(bool takeAppends);

  // Appends a line (its first 255 characters) held in memory, for lines that come from no file;
  // false when memory runs out.
  bool Append(std::string_view line);

  // Line `index` (0 to count − 1), valid until the next call on these lines; empty outside.
  std::string_view Line(int index) const;
  // Hands lines first .. first + n − 1 (those that exist) to `line(index, text)` in order, in
  // one scan; the text is valid during the call only.
  void ForLines(int64_t first, int64_t n,
                const std::function<void(int64_t, std::string_view)>& line) const;
  // The same in large reads straight from the file, past the blocks, so that several threads
  // may scan at once (as long as nothing else is called meanwhile).
  void ScanLines(int64_t first, int64_t n,
                 const std::function<void(int64_t, std::string_view)>& line) const;
  // The same through the caller's `buffer` of `room` bytes (4096 or more), the line handed to
  // `line(index, text)` inlined: a pass over every line of a large file costs a call a line
  // less. The scan ends early once `line` returns false.
  template <class Take>
  void ScanLinesInto(int64_t first, int64_t n, char* buffer, size_t room, Take&& line) const;

  // The lines whose line end has been read: the last line of a file being written may not have
  // its end yet.
  int64_t Complete() const;
  // The bytes of the text the lines come from (of the lines held, when there is no file).
  int64_t Bytes() const { return held_.empty() && fd_ >= 0 ? index_.End() : heldBytes_; }

  int count = 0;    // the lines, at most INT32_MAX (the scroller's limit)
  int longest = 0;  // the longest line's length, 0 to 255

  // How often the file was read again from the start (a test sees that it happened).
  int reloads = 0;

 private:
  struct Block {
    int64_t number = -1;
    size_t bytes = 0;
    uint64_t used = 0;
    std::unique_ptr<char[]> data;
  };
  // Counts the lines of the file from the start: all of them, or (`firstBytes` ≥ 0) those of
  // its first `firstBytes`, Counting() holding where there is more.
  readings::LoadResult Index(int fd, int64_t firstBytes = -1);
  // An Index in steps: the start; the pass over the bytes from `at` up to `until` (or the end),
  // counted under the lock; the end, which takes what was found.
  void BeginIndex(int fd);
  readings::LoadResult Pass(int64_t at, int64_t until, int64_t& reached,
                            readings::Progress* progress) const;
  void EndIndex(readings::LoadResult result);
  bool Busy() const { return counting_ || watch_.load() != nullptr; }
  bool StartOf(int64_t line, int64_t& at, int64_t& number) const;
  // pread of the file at `at`, again where a signal cut it short.
  ssize_t ReadAt(char* to, size_t n, int64_t at) const;
  void Scan(int64_t first, int64_t n, const std::function<void(int64_t, std::string_view)>& line,
            bool stream) const;
  // The bytes of the text from `offset` to at most the end of the block it lies in.
  std::string_view Bytes(int64_t offset) const;
  void Forget() const;
  // Reads the line that begins at `offset` into `text` (its first 255 characters); returns where
  // the next one begins.
  int64_t LineAt(int64_t offset, std::string& text) const;
  void Settle();
  bool SameText(int fd, const struct stat& st) const;
  void TakeStat(const struct stat& st);
  std::array<char, 64> Edge(int fd, int64_t from, size_t& n) const;

  std::string path_;
  int fd_ = -1;
  // Grown by a count on another thread: every use of it takes the lock.
  mutable readings::LineIndexer index_;
  mutable std::mutex indexLock_;
  bool counting_ = false;
  int64_t countFrom_ = 0;          // where CountRest goes on
  int64_t reloadFirstBytes_ = -1;  // the bytes a file read again is counted at once (−1: all)
  struct stat begun_ {};           // the file when the count began
  mutable std::atomic<readings::Progress*> watch_{nullptr};
  mutable std::atomic<std::thread::id> watcher_{};
  // The first and the last bytes of the text counted, to tell a rewritten file.
  std::array<char, 64> head_{}, tail_{};
  size_t headLen_ = 0, tailLen_ = 0;
  // The file as it was last looked at.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  int64_t mtimeNs_ = 0;

  std::vector<std::string> held_;  // lines given with Append
  int64_t heldBytes_ = 0;
  mutable std::array<Block, 8> blocks_;
  mutable uint64_t clock_ = 0;
  mutable std::string line_;
  // The line Line gave last, and where the one after it begins.
  mutable int64_t cursorLine_ = -1;
  mutable int64_t cursorNext_ = 0;
};

template <class Take>
void TDataLines::ScanLinesInto(int64_t first, int64_t n, char* buffer, size_t room,
                               Take&& line) const {
  const int64_t last = std::min<int64_t>(first + std::max<int64_t>(n, 0), count);
  first = std::max<int64_t>(first, 0);
  if (first >= last) return;
  if (!held_.empty() || fd_ < 0) {
    for (int64_t i = first; i < last && i < static_cast<int64_t>(held_.size()); ++i)
      if (!line(i, std::string_view(held_[static_cast<size_t>(i)]))) return;
    return;
  }
  int64_t at = 0, number = 0;
  if (!StartOf(first, at, number)) return;
  readings::LineReader reader;
  bool going = true;
  auto sink = [&](std::string_view text) __attribute__((always_inline)) {
    if (going && number >= first && number < last) going = line(number, text);
    ++number;
  };
  const int64_t end = End();
  readings::Progress* const watch = watch_.load();
  // No further than the kept start after the last line asked for, while that lies ahead.
  int64_t stop = end, stopNumber = 0;
  if (!StartOf(last + readings::kLinesPerStart, stop, stopNumber)) stop = end;
  while (going && at < end && number < last) {
    const int64_t until = at < stop ? stop : end;
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), until - at));
    const ssize_t got = ReadAt(buffer, want, at);
    if (got <= 0) return;
    if (watch) {
      watch->Add(got);
      if (watch->Stopped()) return;
    }
    reader.Feed(std::string_view(buffer, static_cast<size_t>(got)), sink);
    at += got;
  }
  if (going && at >= end) reader.Finish(sink);
}

namespace readings {

// Opens the file at `path` in `lines`; `longest` becomes the longest line's length.
LoadResult LoadDataLines(const std::string& path, TDataLines& lines, int& longest);
// The lines of the text that `source` hands on, held in memory.
LoadResult LoadDataLinesFrom(const ChunkSource& source, TDataLines& lines, int& longest);

}  // namespace readings
