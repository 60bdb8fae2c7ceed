#include "readings/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace readings {

namespace {

// Large enough that the system calls cost nothing beside the copying, small enough to stay in
// the processor's cache while the lines are taken out of it.
constexpr size_t kChunkBytes = 256 * 1024;

}  // namespace

ReadResult ReadDescriptorChunks(int fd, const ChunkSink& chunk) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunkBytes]);
  if (!buffer) return {ReadStatus::kReadFailed, ENOMEM};
  for (;;) {
    ssize_t got = read(fd, buffer.get(), kChunkBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {ReadStatus::kReadFailed, errno};
    if (got == 0) return {};
    if (!chunk(std::string_view(buffer.get(), static_cast<size_t>(got)))) return {};
  }
}

int OpenForReading(const std::string& path, struct stat& st, ReadResult& failure) {
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    failure = {ReadStatus::kOpenFailed, errno};
    return -1;
  }
  // A directory opens but cannot be read: to the user that is a file that cannot be opened.
  st = {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    failure = {ReadStatus::kOpenFailed, EISDIR};
    return -1;
  }
  return fd;
}

ReadResult ReadFileChunks(const std::string& path, const ChunkSink& chunk) {
  struct stat st;
  ReadResult failure;
  const int fd = OpenForReading(path, st, failure);
  if (fd < 0) return failure;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  ReadResult result = ReadDescriptorChunks(fd, chunk);
  close(fd);
  return result;
}

ChunkSource FileSource(const std::string& path) {
  return [path](const ChunkSink& chunk) { return ReadFileChunks(path, chunk); };
}

ChunkSource DescriptorSource(int fd) {
  return [fd](const ChunkSink& chunk) { return ReadDescriptorChunks(fd, chunk); };
}

}  // namespace readings
