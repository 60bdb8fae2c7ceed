#include "logging/measurement_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/exit_guard.h"
#include "platform/flock_holder.h"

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

// Why `path` could not be opened: a symbolic link that is there gives ENOENT only because its
// target is missing.
int OpenError(const char* path, int error) {
  struct stat st {};
  if (error == ENOENT && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return danglingLink;
  return error;
}

// Keeps what the open file `fd` holds as `path`.bak with the permissions `mode`. The copy is
// written beside it under a name of its own and renamed over the older one, so that a failure
// leaves the older copy whole and a symbolic link named NAME.bak is replaced, never written
// through. It is on the disk before the file can be emptied. Returns 0 or the errno.
int KeepCopy(int fd, const char* path, mode_t mode) {
  const std::string name(path);
  const size_t slash = name.rfind('/');
  std::string temp =
      (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + ".citac-XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return errno;
  int error = 0;
  char buf[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    if (!WriteFully(out, buf, static_cast<size_t>(got))) {
      error = errno;
      break;
    }
    at += got;
  }
  if (error == 0 && fchmod(out, mode) != 0) error = errno;
  if (error == 0 && fsync(out) != 0) error = errno;
  error = CloseKeeping(out, error);
  if (error == 0 && rename(temp.c_str(), (name + ".bak").c_str()) != 0) error = errno;
  if (error != 0) unlink(temp.c_str());
  return error;
}

// Opens `path` for appending by the DOS convention and leaves the offset where writing goes
// on; writes go to the end through O_APPEND, so another writer's lines are never overwritten.
// No file is made: one gone since its choice is a failure to report. Anything but a regular
// file is refused: a named pipe would swallow the lines, a device never keep them. Returns the
// fd, or -1 with errno set (notRegularFile among its values).
int OpenForAppend(const char* path, off_t& at) {
  int fd = open(path, O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISREG(st.st_mode) ? errno : notRegularFile;
    close(fd);
    errno = error;
    return -1;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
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

char* Body(char* p, std::string_view value) {
  value = value.substr(0, valueLength);
  p = std::copy(value.begin(), value.end(), p);
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

char* TimeOfDayStamp(char* p, unsigned hour, unsigned minute, unsigned second, int hourDigits) {
  p = Decimal(p, hour, hourDigits);
  *p++ = ':';
  p = Decimal(p, minute, 2);
  *p++ = ':';
  return Decimal(p, second, 2);
}

}  // namespace

size_t FormatLine(char* out, bool stamped, const Stamp& stamp, std::string_view value) {
  char* p = out;
  if (stamped) p = std::fill_n(TimeOfDayStamp(p, stamp[0], stamp[1], stamp[2], 1), 4, ' ');
  return static_cast<size_t>(Body(p, value) - out);
}

size_t FormatLine(char* out, StampStyle style, const platform::DateTime& taken,
                  std::string_view value) {
  const platform::TimeOfDay& t = taken.time;
  if (style != StampStyle::Iso)
    return FormatLine(out, style == StampStyle::TimeOfDay, Stamp{t.hour, t.minute, t.second},
                      value);
  char* p = out;
  if (taken.year < 0) *p++ = '-';
  p = Decimal(p, static_cast<unsigned>(taken.year < 0 ? -taken.year : taken.year), 4);
  *p++ = '-';
  p = Decimal(p, taken.month, 2);
  *p++ = '-';
  p = Decimal(p, taken.day, 2);
  *p++ = 'T';
  p = TimeOfDayStamp(p, t.hour, t.minute, t.second, 2);
  const int offset = taken.utcOffsetMinutes;
  *p++ = offset < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(offset < 0 ? -offset : offset);
  p = Decimal(p, magnitude / 60, 2);
  *p++ = ':';
  p = Decimal(p, magnitude % 60, 2);
  p = std::fill_n(p, 4, ' ');
  return static_cast<size_t>(Body(p, value) - out);
}

std::string Describe(const FileResult& r, std::string_view path) {
  if (r.copyFailed)
    return "its copy " + std::string(path) + ".bak could not be made (" + Describe({r.error}) +
           "), so it was not emptied";
  switch (r.error) {
    case notRegularFile:
      return "not a regular file (a named pipe, a device or a socket); name an ordinary file";
    case fileBusy: {
      std::string text = "being written by another run";
      if (r.holder > 0) {
        std::ifstream comm("/proc/" + std::to_string(r.holder) + "/comm");
        std::string name;
        std::getline(comm, name);
        text += " (" + (name.empty() ? std::string() : name + ", ") + "process " +
                std::to_string(r.holder) + ")";
      }
      return text;
    }
    case danglingLink: {
      std::array<char, PATH_MAX> target{};
      const ssize_t n = readlink(std::string(path).c_str(), target.data(), target.size() - 1);
      return n > 0
                 ? "symbolic link to missing " + std::string(target.data(), static_cast<size_t>(n))
                 : "symbolic link to a missing file";
    }
    default:
      return std::strerror(r.error);
  }
}

MeasurementFile::~MeasurementFile() {
  Unlock();
}

MeasurementFile& MeasurementFile::operator=(MeasurementFile&& other) noexcept {
  if (this == &other) return *this;
  Bind(other.Name());
  Unlock();
  tooLong_ = other.tooLong_;
  lockFd_ = other.lockFd_;
  other.lockFd_ = -1;
  return *this;
}

void MeasurementFile::Bind(std::string_view name) {
  // The signal-time writer reads the name: it must never see half of one.
  platform::DeferEndSignals defer;
  if (name != Name()) Unlock();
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
      why = OpenError(path_.data(), errno);
    } else {
      struct stat st {};
      if (fstat(fd, &st) != 0)
        why = errno;
      else if (S_ISDIR(st.st_mode))
        why = EISDIR;
      else if (!S_ISREG(st.st_mode))
        why = notRegularFile;
      close(fd);
    }
  }
  if (error) *error = why;
  if (why == 0) return Presence::Present;
  return why == ENOENT ? Presence::Missing : Presence::Unreadable;
}

FileResult MeasurementFile::Create() {
  if (tooLong_) return {ENAMETOOLONG};
  int fd = open(path_.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
  if (fd < 0) return {errno};
  if (int error = CloseKeeping(fd, 0)) return {error};
  return Lock();
}

FileResult MeasurementFile::Rewrite() {
  if (tooLong_) return {ENAMETOOLONG};
  FileResult locked = Lock();
  if (locked.error == ENOENT) {
    // Gone meanwhile: made anew. Exclusively, so that a link to nothing put there meanwhile is
    // not followed; a file made by another meanwhile is taken as it is.
    int fd = open(path_.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
    if (fd < 0 && errno != EEXIST) return {errno};
    if (fd >= 0)
      if (int error = CloseKeeping(fd, 0)) return {error};
    locked = Lock();
  }
  if (!locked.ok()) return locked;
  struct stat st {};
  if (fstat(lockFd_, &st) != 0) return {errno};
  if (st.st_size > 0)
    if (int error = KeepCopy(lockFd_, path_.data(), st.st_mode & 0777))
      return {error, false, 0, true};
  if (ftruncate(lockFd_, 0) != 0) return {errno};
  return {};
}

FileResult MeasurementFile::Continue() {
  if (tooLong_) return {ENAMETOOLONG};
  if (FileResult locked = Lock(); !locked.ok()) return locked;
  off_t at;
  int fd = OpenForAppend(path_.data(), at);
  if (fd < 0) return {errno};
  return {CloseKeeping(fd, 0)};
}

FileResult MeasurementFile::Lock() {
  if (tooLong_) return {ENAMETOOLONG};
  if (lockFd_ >= 0) {
    // Still the file the name gives? One removed or replaced since is locked afresh.
    struct stat held {
    }, named{};
    if (fstat(lockFd_, &held) == 0 && stat(path_.data(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return {};
    Unlock();
  }
  // Non-blocking, so that a named pipe cannot hold the opening up.
  int fd = open(path_.data(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {OpenError(path_.data(), errno)};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISREG(st.st_mode) ? errno : notRegularFile;
    close(fd);
    return {error};
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    FileResult r{errno};
    if (r.error == EWOULDBLOCK) r = {fileBusy, false, platform::FlockHolder(fd)};
    close(fd);
    return r;
  }
  lockFd_ = fd;
  return {};
}

void MeasurementFile::Unlock() {
  if (lockFd_ < 0) return;
  close(lockFd_);  // the lock goes with it
  lockFd_ = -1;
}

bool MeasurementFile::RemoveIfEmpty() {
  struct stat st {};
  const bool empty = lockFd_ >= 0 ? fstat(lockFd_, &st) == 0 : stat(path_.data(), &st) == 0;
  if (!empty || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
  const bool removed = unlink(path_.data()) == 0;
  Unlock();
  return removed;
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
