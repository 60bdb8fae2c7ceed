/*
 * Finds a lock's holder by matching the file's device and inode against the kernel's lock table.
 */
#include "platform/flock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace platform {

pid_t FlockHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    int pid;
    unsigned maj, min;
    unsigned long ino;
    // In "1: FLOCK ADVISORY WRITE 4711 08:01:131 0 EOF" the device numbers are hexadecimal, the
    // inode decimal.
    if (std::sscanf(line.c_str(), "%*d: FLOCK %*s %*s %d %x:%x:%lu", &pid, &maj, &min, &ino) == 4 &&
        maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino)
      return pid;
  }
  return 0;
}

}  // namespace platform
