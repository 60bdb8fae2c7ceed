#include "logging/measurement_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/exit_guard.h"

namespace logging {
namespace {

constexpr char endOfFile = 26;
constexpr off_t endOfFileWindow = 128;
constexpr mode_t newFileMode = 0666;  // narrowed by the umask

char* Decimal(char* out, unsigned value, int minDigits) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || n < minDigits);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Closes fd, keeping the first error: close's own, or `error` when there was one already.
int CloseKeeping(int fd, int error) {
  if (close(fd) != 0 && error == 0) return errno;
  return error;
}

bool ReadFully(int fd, char* buf, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteFully(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Opens `path` for appending by the DOS convention and leaves the offset where writing goes
// on. No file is made: one gone since its choice is a failure to report. Returns the fd, or -1
// with errno set.
int OpenForAppend(const char* path, off_t& at) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {  // a device or a pipe: it has no end to look at
    at = 0;
    return fd;
  }
  at = end;
  off_t from = std::max<off_t>(0, end - endOfFileWindow);
  char tail[endOfFileWindow];
  size_t got = 0;
  if (end > 0 && (lseek(fd, from, SEEK_SET) < 0 ||
                  !ReadFully(fd, tail, static_cast<size_t>(end - from), got))) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (const void* mark = std::memchr(tail, endOfFile, got)) {
    at = from + (static_cast<const char*>(mark) - tail);
    if (ftruncate(fd, at) != 0) {
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
  }
  if (lseek(fd, at, SEEK_SET) < 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Opens with `flags` only to close again: the file is made or emptied by the opening itself.
FileResult OpenAndClose(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC, newFileMode);
  if (fd < 0) return {errno};
  return {CloseKeeping(fd, 0)};
}

}  // namespace

size_t FormatLine(char* out, bool stamped, const Stamp& stamp, std::string_view value) {
  char* p = out;
  if (stamped) {
    p = Decimal(p, stamp[0], 1);
    *p++ = ':';
    p = Decimal(p, stamp[1], 2);
    *p++ = ':';
    p = Decimal(p, stamp[2], 2);
    p = std::fill_n(p, 4, ' ');
  }
  value = value.substr(0, valueLength);
  p = std::copy(value.begin(), value.end(), p);
  *p++ = '\r';
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

void MeasurementFile::Bind(std::string_view name) {
  // The signal-time writer reads the name: it must never see half of one.
  platform::DeferEndSignals defer;
  tooLong_ = name.size() >= path_.size();
  size_t n = tooLong_ ? 0 : name.size();
  std::copy_n(name.begin(), n, path_.begin());
  path_[n] = '\0';
}

Presence MeasurementFile::Test(int* error) const {
  int why = tooLong_ ? ENAMETOOLONG : 0;
  if (why == 0) {
    // Non-blocking, so that a named pipe cannot hold the test up.
    int fd = open(path_.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      why = errno;
    } else {
      struct stat st {};
      if (fstat(fd, &st) != 0)
        why = errno;
      else if (S_ISDIR(st.st_mode))
        why = EISDIR;
      close(fd);
    }
  }
  if (error) *error = why;
  if (why == 0) return Presence::Present;
  return why == ENOENT ? Presence::Missing : Presence::Unreadable;
}

FileResult MeasurementFile::Create() const {
  if (tooLong_) return {ENAMETOOLONG};
  return OpenAndClose(path_.data(), O_WRONLY | O_CREAT | O_EXCL);
}

FileResult MeasurementFile::Rewrite() const {
  if (tooLong_) return {ENAMETOOLONG};
  return OpenAndClose(path_.data(), O_WRONLY | O_CREAT | O_TRUNC);
}

FileResult MeasurementFile::Continue() const {
  if (tooLong_) return {ENAMETOOLONG};
  off_t at;
  int fd = OpenForAppend(path_.data(), at);
  if (fd < 0) return {errno};
  return {CloseKeeping(fd, 0)};
}

FileResult MeasurementFile::Append(const char* bytes, size_t n, bool sync) const {
  if (tooLong_) return {ENAMETOOLONG};
  off_t at;
  int fd = OpenForAppend(path_.data(), at);
  if (fd < 0) return {errno};
  int error = 0;
  if (!WriteFully(fd, bytes, n)) error = errno;
  // A file that cannot be synchronised (a device, a pipe) has nothing to wait for.
  if (error == 0 && sync && fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  // Whole or not at all; should even the cut fail, the partial lines stay and come again.
  if (error != 0 && ftruncate(fd, at) != 0) {
  }
  FileResult result{0, error == 0};
  result.error = CloseKeeping(fd, error);
  return result;
}

}  // namespace logging
