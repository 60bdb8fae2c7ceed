#pragma once
// The measurement file: one reading a line, each line ended by CR LF, the value optionally
// preceded by the time of day as H:MM:SS and four blanks. Appending follows the DOS convention:
// writing continues at the first end-of-file character (26) among the last 128 bytes, which is
// cut off there, else at the end.
#include <limits.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace logging {

constexpr size_t valueLength = 10;
// Room for any stamp the fields can hold (an ISO one: "-32768-255-255T65535:65535:65535+2184:07"),
// so a line never overflows its slot.
constexpr size_t maxLineLength = 40 + 4 + valueLength + 2;

using Stamp = std::array<uint16_t, 3>;  // hour, minute, second

// The stamp before each value: none, the time of day as H:MM:SS, or the date and time with the
// offset from UTC as 2026-12-25T09:59:50+01:00.
enum class StampStyle { None, TimeOfDay, Iso };

// Writes one line of the file into `out` (room for maxLineLength) and returns its length; the
// value is cut to its first valueLength characters.
size_t FormatLine(char* out, bool stamped, const Stamp& stamp, std::string_view value);
size_t FormatLine(char* out, StampStyle style, const platform::DateTime& taken,
                  std::string_view value);

// Errors of our own beside the errno values.
constexpr int notRegularFile = -1;  // a named pipe, a device, a socket: not a measurement file
constexpr int fileBusy = -2;        // another run writes it; holder names it when known
// A symbolic link to nothing. It is refused, not followed to create its target: such a link
// mostly means a disk not mounted or a file moved, and readings made there would be missed.
constexpr int danglingLink = -3;

// The outcome of a file operation: error is 0, the errno of the step that failed or one of the
// errors above. For an append, written tells whether the bytes are in the file (a close can
// fail after them).
struct FileResult {
  int error = 0;
  bool written = false;
  int holder = 0;           // with fileBusy: the process that holds the file, 0 when unknown
  bool copyFailed = false;  // error is the copy's (NAME.bak): the file was not emptied
  bool ok() const { return error == 0; }
};

// The reason of a failure of the file `path` in words, for standard error: "Is a directory",
// "not a regular file ...", "being written by another run (process 4711)", "symbolic link to
// missing /mnt/data/run.mer".
std::string Describe(const FileResult& r, std::string_view path = {});

enum class Presence { Missing, Present, Unreadable };

// A name bound to the file, kept in fixed storage so that a signal-time clean-up can use it.
class MeasurementFile {
 public:
  // A name longer than the platform's paths binds to nothing: every operation then fails.
  void Bind(std::string_view name);
  std::string_view Name() const { return path_.data(); }

  ~MeasurementFile();
  MeasurementFile() = default;
  // The lock goes with a move; a copy would share it.
  MeasurementFile(MeasurementFile&& other) noexcept
      : path_(other.path_), tooLong_(other.tooLong_), lockFd_(other.lockFd_) {
    other.lockFd_ = -1;
  }
  MeasurementFile& operator=(MeasurementFile&& other) noexcept;
  MeasurementFile& operator=(const MeasurementFile&) = delete;

  // Decided by opening the file for reading: only a name that names nothing is missing; a
  // directory, anything but a regular file, a symbolic link to nothing or a file that may not
  // be read is unreadable (error gets the reason).
  Presence Test(int* error = nullptr) const;
  // Each of these takes the file's lock first (see Lock), so a file another run writes is
  // neither emptied nor continued.
  // A new, empty file; one that exists by now is left alone and reported (EEXIST).
  FileResult Create();
  // Emptied, or made anew if it has gone meanwhile. What it held is kept first as NAME.bak,
  // in place of an older one; when that copy cannot be made the file is left as it was.
  FileResult Rewrite();
  // Opened for appending and closed again: an end-of-file character is cut off.
  FileResult Continue();
  // Appends the bytes in one go, through O_APPEND; on a failure before they are all in, the
  // file is cut back to where they began. With sync, they are on the disk before it returns.
  // Async-signal-safe without sync (open, read, lseek, ftruncate, write, close only).
  FileResult Append(const char* bytes, size_t n, bool sync) const;

  // An advisory lock (flock) on the bound file, held until Unlock or another Bind, so that two
  // runs never write one file; refused with fileBusy and its holder when another has it, with
  // notRegularFile for anything but a regular file.
  FileResult Lock();
  void Unlock();
  bool Locked() const { return lockFd_ >= 0; }
  // Removes the bound file if it holds nothing; true when it was removed.
  bool RemoveIfEmpty();

 private:
  std::array<char, PATH_MAX> path_{};
  bool tooLong_ = false;
  int lockFd_ = -1;
};

}  // namespace logging
