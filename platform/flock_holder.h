#pragma once
// Who holds a lock: a port or a measurement file refused as busy names its holder.
#include <sys/types.h>

namespace platform {

// The process holding a flock on the file behind `fd`, from /proc/locks; 0 when not found.
pid_t FlockHolder(int fd);

}  // namespace platform
