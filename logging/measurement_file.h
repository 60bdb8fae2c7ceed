#pragma once
// The measurement file: one reading a line, each line ended by CR LF, the value optionally
// preceded by the time of day as H:MM:SS and four blanks. Appending follows the DOS convention:
// writing continues at the first end-of-file character (26) among the last 128 bytes, which is
// cut off there, else at the end.
#include <limits.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace logging {

constexpr size_t valueLength = 10;
// Room for any stamp the three 16-bit fields can hold, so a line never overflows its slot.
constexpr size_t maxLineLength = 5 + 1 + 5 + 1 + 5 + 4 + valueLength + 2;

using Stamp = std::array<uint16_t, 3>;  // hour, minute, second

// Writes one line of the file into `out` (room for maxLineLength) and returns its length; the
// value is cut to its first valueLength characters.
size_t FormatLine(char* out, bool stamped, const Stamp& stamp, std::string_view value);

// The outcome of a file operation: error is 0 or the errno of the step that failed. For an
// append, written tells whether the bytes are in the file (a close can fail after them).
struct FileResult {
  int error = 0;
  bool written = false;
  bool ok() const { return error == 0; }
};

enum class Presence { Missing, Present, Unreadable };

// A name bound to the file, kept in fixed storage so that a signal-time clean-up can use it.
class MeasurementFile {
 public:
  // A name longer than the platform's paths binds to nothing: every operation then fails.
  void Bind(std::string_view name);
  std::string_view Name() const { return path_.data(); }

  // Decided by opening the file for reading: only a name that names nothing is missing; a
  // directory or a file that may not be read is unreadable (error gets the reason).
  Presence Test(int* error = nullptr) const;
  // A new, empty file; one that exists by now is left alone and reported (EEXIST).
  FileResult Create() const;
  // Emptied, or made anew if it has gone meanwhile.
  FileResult Rewrite() const;
  // Opened for appending and closed again: an end-of-file character is cut off.
  FileResult Continue() const;
  // Appends the bytes in one go; on a failure before they are all in, the file is cut back to
  // where they began. With sync, they are on the disk before it returns. Async-signal-safe
  // without sync (open, read, lseek, ftruncate, write, close only).
  FileResult Append(const char* bytes, size_t n, bool sync) const;

 private:
  std::array<char, PATH_MAX> path_{};
  bool tooLong_ = false;
};

}  // namespace logging
