#pragma once
// Reading a whole file once, in large chunks, for the line reader.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "readings/line_reader.h"

namespace readings {

enum class ReadStatus {
  kOk,          // read to its end, or to where the reader stopped
  kOpenFailed,  // nothing read: missing, refused, a directory
  kReadFailed,  // opened, then a read failed: the chunks before it were handed on
};

struct ReadResult {
  ReadStatus status = ReadStatus::kOk;
  int error = 0;  // the errno of a failure
};

using ChunkSink = std::function<bool(std::string_view)>;
// Hands the bytes of a text to its argument, chunk by chunk; stops when that returns false.
using ChunkSource = std::function<ReadResult(const ChunkSink&)>;

// Hands the bytes of the file at `path`, start to end, to `chunk` in large pieces; `chunk`
// returns false to stop early. The file is open only during the call.
ReadResult ReadFileChunks(const std::string& path, const ChunkSink& chunk);
// Opens `path` for reading: the descriptor and the file's status in `st`, or -1 with `failure`
// telling why (a directory is refused with EISDIR).
int OpenForReading(const std::string& path, struct stat& st, ReadResult& failure);
// The same for a descriptor that is already open (standard input); it stays open.
ReadResult ReadDescriptorChunks(int fd, const ChunkSink& chunk);

// Sources for the two.
ChunkSource FileSource(const std::string& path);
ChunkSource DescriptorSource(int fd);

// Hands every line of the text from `source` to `line(std::string_view)` as LineReader splits
// it; a line cut short by a read failure is handed on too. A sink that takes a second
// argument is told whether the line was cut at 255 characters.
template <class Sink>
ReadResult ReadLines(const ChunkSource& source, Sink&& line) {
  LineReader reader;
  auto each = [&](std::string_view text) {
    if constexpr (std::is_invocable_v<Sink&, std::string_view, bool>)
      line(text, reader.LastCut());
    else
      line(text);
  };
  ReadResult result = source([&](std::string_view chunk) { return reader.Feed(chunk, each); });
  if (result.status != ReadStatus::kOpenFailed) reader.Finish(each);
  return result;
}

}  // namespace readings
