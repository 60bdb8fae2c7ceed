/*
 * Reads a two-line login through a single descriptor: open, check what was opened, read it with a
 * size limit, then split it. The caller's credentials are assigned only once both lines have
 * passed.
 */
#include "publish/credentials.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace publish {

namespace {

// The overwrite has to come before clear(), which sets the size to 0 and would leave nothing to
// cover. explicit_bzero is used because a compiler may drop a plain memset of memory that is not
// read again.
void Wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// The file's bytes, at most 4 KiB: a login is short, anything longer is not one.
bool ReadSmall(int fd, std::string& text) {
  // One byte above the limit, so that a file of exactly 4096 bytes can be told from a longer one.
  char buf[4097];
  size_t n = 0;
  for (;;) {
    const ssize_t got = read(fd, buf + n, sizeof buf - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    n += static_cast<size_t>(got);
    if (n == sizeof buf) break;
  }
  text.assign(buf, n);
  explicit_bzero(buf, sizeof buf);
  return true;
}

}  // namespace

Credentials::~Credentials() {
  Wipe(user);
  Wipe(password);
}

bool ReadCredentials(const std::string& path, Credentials& credentials, std::string& why) {
  const std::string name = "the login file " + path;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check below
  // then turns it away.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // fstat looks at the open descriptor, so the checks hold for the file that is read even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = name + " is not a regular file";
    return false;
  }
  // 077 covers every group and other permission bit: 0600 and 0400 pass, 0640 does not.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    why = name + " may be read by others than its owner; make it yours alone (chmod 600 " + path +
          ")";
    return false;
  }
  std::string text;
  const bool read = ReadSmall(fd, text);
  // Saved before close(), which may change errno.
  const int error = errno;
  close(fd);
  if (!read) {
    why = name + ": " + std::strerror(error);
    return false;
  }
  if (text.size() > 4096) {
    Wipe(text);
    why = name + " is too long for a user name and a password";
    return false;
  }
  Credentials got;
  // For "ann\npw\n", `first` is 3 and `second` is 6, so the password starts at 4 and is 6 - 3 - 1
  // = 2 characters long.
  const size_t first = text.find('\n');
  if (first != std::string::npos) {
    got.user.assign(text, 0, first);
    const size_t second = text.find('\n', first + 1);
    got.password.assign(text, first + 1,
                        second == std::string::npos ? std::string::npos : second - first - 1);
    // Anything after the two lines but blank lines is not a login file of ours.
    if (second != std::string::npos &&
        text.find_first_not_of("\r\n", second + 1) != std::string::npos) {
      Wipe(text);
      why = name + " has more than two lines (the user name, then the password)";
      return false;
    }
  }
  Wipe(text);
  // Files with CRLF line ends leave a '\r' on each line. It goes before the empty check, so a user
  // line of only "\r" counts as empty; an empty password is accepted.
  for (std::string* s : {&got.user, &got.password})
    if (!s->empty() && s->back() == '\r') s->pop_back();
  if (first == std::string::npos || got.user.empty()) {
    why = name + " needs two lines: the user name, then the password";
    return false;
  }
  credentials = got;
  return true;
}

}  // namespace publish
