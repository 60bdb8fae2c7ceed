#include "publish/credentials.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace publish {

namespace {

// A login is short: a file longer than this is not one.
constexpr size_t kMostLogin = 4096;

// Reads the whole of `fd` into `into`, at most `most` bytes and one more to see that there are
// more; false with errno set when a read fails.
bool ReadInto(int fd, SecretText& into, size_t most) {
  size_t n = 0;
  for (;;) {
    const ssize_t got = read(fd, into.data() + n, most + 1 - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    n += static_cast<size_t>(got);
    if (n == most + 1) break;
  }
  into.Resize(n);
  return true;
}

}  // namespace

SecretText::SecretText(std::string_view text) {
  if (!Reserve(text.size())) return;
  std::memcpy(text_, text.data(), text.size());
  Resize(text.size());
}

SecretText::~SecretText() {
  Release();
}

SecretText::SecretText(SecretText&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Release();
    text_ = std::exchange(other.text_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool SecretText::Reserve(size_t capacity) {
  Release();
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (capacity + 1 + page - 1) / page * page;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  // Out of core dumps always; out of swap as far as the lock limit allows.
  madvise(p, length, MADV_DONTDUMP);
  mlock(p, length);
  text_ = static_cast<char*>(p);
  mapped_ = length;
  return true;
}

void SecretText::Resize(size_t size) {
  if (!text_) return;
  size_ = size < mapped_ ? size : mapped_ - 1;
  // The rest of the room, a text that was longer among it, holds nothing.
  explicit_bzero(text_ + size_, mapped_ - size_);
}

void SecretText::Release() {
  if (!text_) return;
  explicit_bzero(text_, mapped_);
  munlock(text_, mapped_);
  munmap(text_, mapped_);
  text_ = nullptr;
  mapped_ = size_ = 0;
}

bool ReadCredentials(const std::string& path, Credentials& credentials, std::string& why) {
  const std::string name = "the login file " + path;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = name + " is not a regular file";
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    why = name + " may be read by others than its owner; make it yours alone (chmod 600 " + path +
          ")";
    return false;
  }
  // The file's bytes go straight into the secret's pages; the password is moved to their
  // start there, so that no other copy of it is made.
  SecretText text;
  if (!text.Reserve(kMostLogin + 1)) {
    close(fd);
    why = name + ": no memory for it";
    return false;
  }
  const bool read = ReadInto(fd, text, kMostLogin);
  const int error = errno;
  close(fd);
  if (!read) {
    why = name + ": " + std::strerror(error);
    return false;
  }
  if (text.size() > kMostLogin) {
    why = name + " is too long for a user name and a password";
    return false;
  }
  const std::string_view all = text.view();
  const size_t first = all.find('\n');
  const size_t second = first == std::string_view::npos ? first : all.find('\n', first + 1);
  // Anything after the two lines but blank lines is not a login file of ours.
  if (second != std::string_view::npos && all.find_first_not_of("\r\n", second + 1) != all.npos) {
    why = name + " has more than two lines (the user name, then the password)";
    return false;
  }
  std::string user(all.substr(0, first));
  if (!user.empty() && user.back() == '\r') user.pop_back();
  if (user.empty()) {
    why = name + " needs two lines: the user name, then the password";
    return false;
  }
  // A line of its own, though it may be empty; a file that ends after the user name has none.
  if (first == std::string_view::npos || first + 1 == all.size()) {
    why = name +
          " has no password line: the user name is on the first line, the password on "
          "the second";
    return false;
  }
  size_t length = (second == std::string_view::npos ? all.size() : second) - first - 1;
  if (length > 0 && all[first + length] == '\r') --length;
  std::memmove(text.data(), text.data() + first + 1, length);
  text.Resize(length);
  credentials.user = std::move(user);
  credentials.password = std::move(text);
  return true;
}

}  // namespace publish
