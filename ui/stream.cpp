/*
 * Moves numbers, byte strings and whole objects to and from a file or a memory buffer. The typed
 * calls all pass through Read and Write, which check the status and hand the bytes to the RawRead
 * and RawWrite of the concrete stream; a short count from these becomes the stream's error.
 * Objects go through Put and Get, which share one process-wide registry of types, so a type has to
 * be registered before either meets it. An object's own Read and Write may call Get and Put again
 * for objects it holds.
 */
#include "ui/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Built on first use, so types can be registered during static initialization whatever the order
// of the source files.
std::map<uint16_t, std::unique_ptr<TStreamable> (*)()>& Registry() {
  static std::map<uint16_t, std::unique_ptr<TStreamable> (*)()> types;
  return types;
}

}  // namespace

void RegisterType(const TStreamRec& rec) {
  // Number 0 stands for the null object on a stream, so a record with it is ignored, as is one
  // without a builder.
  if (rec.objType != 0 && rec.build) Registry()[rec.objType] = rec.build;
}

// ---- TStream

void TStream::Read(void* buf, size_t n) {
  if (n == 0) return;
  if (status == stOk) {
    const size_t got = RawRead(buf, n);
    if (got == n) return;
    Error(stReadError);
  }
  // Clears the whole buffer, also the bytes that did arrive: 3 of 4 read still gives four zeros.
  std::memset(buf, 0, n);
}

void TStream::Write(const void* buf, size_t n) {
  if (n == 0 || status != stOk) return;
  if (RawWrite(buf, n) != n) Error(stWriteError, errno);
}

uint8_t TStream::ReadU8() {
  uint8_t b = 0;
  Read(&b, 1);
  return b;
}

uint16_t TStream::ReadU16() {
  uint8_t b[2];
  Read(b, 2);
  // The low byte comes first: 0x34, 0x12 gives 0x1234.
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t TStream::ReadU32() {
  uint8_t b[4];
  Read(b, 4);
  // Each byte is widened before the shift; as a signed int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

std::string TStream::ReadBytes(size_t n) {
  if (status != stOk) return {};
  if (static_cast<int64_t>(n) > Left()) {
    Error(stReadError);
    return {};
  }
  std::string s(n, '\0');
  Read(s.data(), n);
  // The transfer can fail even after the length check; the caller then gets an empty string, not a
  // run of zeros.
  return status == stOk ? s : std::string();
}

void TStream::WriteU8(uint8_t v) {
  Write(&v, 1);
}

void TStream::WriteU16(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Write(b, 2);
}

void TStream::WriteU32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  Write(b, 4);
}

std::unique_ptr<TStreamable> TStream::Get() {
  const uint16_t type = ReadU16();
  // nullptr comes back both for a stored null object and for a failure; only the status tells them
  // apart.
  if (status != stOk || type == 0) return nullptr;
  const auto it = Registry().find(type);
  if (it == Registry().end()) {
    // No length is stored with an object, so the data of an unknown type cannot be skipped and
    // reading stops here.
    Error(stGetError, type);
    return nullptr;
  }
  std::unique_ptr<TStreamable> obj = it->second();
  obj->Read(*this);
  // A partly read object is destroyed, never handed out.
  if (status != stOk) return nullptr;
  return obj;
}

void TStream::Put(const TStreamable* obj) {
  if (!obj) {
    WriteU16(0);
    return;
  }
  const uint16_t type = obj->StreamType();
  // Tested before anything is written, so a refused object leaves no stray type number on the
  // stream.
  if (!Registry().count(type)) {
    Error(stPutError, type);
    return;
  }
  WriteU16(type);
  obj->Write(*this);
}

void TStream::Error(int code, int info) {
  if (status != stOk) return;
  status = code;
  errorInfo = info;
}

void TStream::Reset() {
  status = stOk;
  errorInfo = 0;
}

int64_t TStream::Left() {
  // A position beyond the end, which Seek permits, counts as nothing left.
  const int64_t left = GetSize() - GetPos();
  return left > 0 ? left : 0;
}

// ---- TDosStream

TDosStream::TDosStream(const std::string& name, uint16_t mode) {
  int flags;
  switch (mode) {
    case stCreate:
      flags = O_RDWR | O_CREAT | O_TRUNC;
      break;
    case stOpenRead:
      flags = O_RDONLY;
      break;
    case stOpenWrite:
      flags = O_WRONLY;
      break;
    case stOpen:
      flags = O_RDWR;
      break;
    default:
      Error(stInitError, EINVAL);
      return;
  }
  // The permission bits matter only when stCreate makes a new file, and the umask reduces them.
  fd_ = open(name.c_str(), flags | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    Error(stInitError, errno);
    return;
  }
  // A directory opens for reading but is no file to read.
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Error(stInitError, EISDIR);
    close(fd_);
    // Marks the stream as closed: the destructor will not close the descriptor again, and raw
    // transfers move nothing.
    fd_ = -1;
  }
}

TDosStream::~TDosStream() {
  if (fd_ >= 0) close(fd_);
}

int64_t TDosStream::GetPos() {
  if (fd_ < 0) return 0;
  const off_t pos = lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? 0 : pos;
}

int64_t TDosStream::GetSize() {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

void TDosStream::Seek(int64_t pos) {
  if (status != stOk) return;
  if (fd_ < 0 || pos < 0 || lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0)
    Error(stError, errno);
}

// An earlier error also gives false, and then fsync is not called.
bool TDosStream::Flush() {
  if (status == stOk && fd_ >= 0 && fsync(fd_) != 0) Error(stWriteError, errno);
  return status == stOk;
}

size_t TDosStream::RawRead(void* buf, size_t n) {
  if (fd_ < 0) return 0;
  size_t done = 0;
  // One read may deliver less than asked or be interrupted by a signal, so it repeats until n
  // bytes are in, the end is reached or a real error occurs.
  while (done < n) {
    const ssize_t got = read(fd_, static_cast<char*>(buf) + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t TDosStream::RawWrite(const void* buf, size_t n) {
  if (fd_ < 0) return 0;
  size_t done = 0;
  // Partial and interrupted writes are continued in the same way.
  while (done < n) {
    const ssize_t put = write(fd_, static_cast<const char*>(buf) + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

// ---- TMemoryStream

void TMemoryStream::Seek(int64_t pos) {
  if (status != stOk) return;
  if (pos < 0)
    Error(stError, EINVAL);
  else
    pos_ = static_cast<size_t>(pos);
}

size_t TMemoryStream::RawRead(void* buf, size_t n) {
  if (pos_ >= bytes_.size()) return 0;
  // Near the end this gives what is left, and the short count makes Read report the error.
  const size_t got = std::min(n, bytes_.size() - pos_);
  std::memcpy(buf, bytes_.data() + pos_, got);
  pos_ += got;
  return got;
}

size_t TMemoryStream::RawWrite(const void* buf, size_t n) {
  // Overwrites in place and grows only when needed; a gap left by Seek is filled with zeros: 2
  // bytes written at position 10 of a 4-byte buffer make it 12 long, with bytes 4 to 9 zero.
  if (bytes_.size() < pos_ + n) bytes_.resize(pos_ + n);
  std::memcpy(bytes_.data() + pos_, buf, n);
  pos_ += n;
  return n;
}
