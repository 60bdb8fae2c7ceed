#pragma once
// Reading a whole file once, in large chunks, for the line reader.
#include <functional>
#include <string>
#include <string_view>

namespace viewer {

enum class ReadStatus {
  kOk,          // read to its end, or to where the reader stopped
  kOpenFailed,  // nothing read: missing, refused, a directory
  kReadFailed,  // opened, then a read failed: the chunks before it were handed on
};

struct ReadResult {
  ReadStatus status = ReadStatus::kOk;
  int error = 0;  // the errno of a failure
};

// Hands the bytes of the file at `path`, start to end, to `chunk` in large pieces; `chunk`
// returns false to stop early. The file is open only during the call.
ReadResult ReadFileChunks(const std::string& path,
                          const std::function<bool(std::string_view)>& chunk);
// The same for a descriptor that is already open (standard input); it stays open.
ReadResult ReadDescriptorChunks(int fd, const std::function<bool(std::string_view)>& chunk);

}  // namespace viewer
