#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/exit_guard.h"
#include "platform/flock_holder.h"
#include "platform/real_services.h"
#include "platform/uart.h"

namespace platform {
namespace {

// The termios rates of the BIOS rate codes, as in uart::kRates.
constexpr std::array<speed_t, 8> speeds = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
// How long a write may wait for room in a full output queue before the byte is dropped.
constexpr int writeWaitMs = 100;

// What the signal-time clean-up needs of an open device, kept where a handler can reach it
// without allocating.
struct Emergency {
  std::atomic<bool> claimed{false};
  std::atomic<bool> active{false};
  pid_t owner = 0;  // a forked child must not undo its parent's devices
  int fd = -1;
  termios saved{};
  char lockPath[PATH_MAX] = {};
};
Emergency emergencies[16];
std::atomic<bool> emergencyRegistered{false};

void EmergencyCleanup() {
  pid_t self = getpid();
  for (Emergency& e : emergencies) {
    if (!e.active.load() || e.owner != self) continue;
    tcflush(e.fd, TCOFLUSH);
    tcsetattr(e.fd, TCSANOW, &e.saved);
    if (e.lockPath[0]) unlink(e.lockPath);
    e.active.store(false);
  }
}

Emergency* ClaimEmergency() {
  if (!emergencyRegistered.exchange(true)) AtExit(EmergencyCleanup);
  for (Emergency& e : emergencies) {
    bool expected = false;
    if (e.claimed.compare_exchange_strong(expected, true)) return &e;
  }
  return nullptr;
}

// Whether a port this process has open holds the lock file at `path`.
bool HeldHere(const std::string& path) {
  pid_t self = getpid();
  for (const Emergency& e : emergencies)
    if (e.active.load() && e.owner == self && path == e.lockPath) return true;
  return false;
}

std::string ComName(uint16_t port) {
  return "COM" + std::to_string(port + 1);
}

// The lock file's name for a device: its path under /dev with slashes made underscores
// (pts/5 -> pts_5), or its base name elsewhere; nothing that could leave the lock directory.
std::string LockName(const std::string& realPath) {
  std::string name;
  if (realPath.rfind("/dev/", 0) == 0) {
    name = realPath.substr(5);
  } else {
    size_t slash = realPath.rfind('/');
    name = slash == std::string::npos ? realPath : realPath.substr(slash + 1);
  }
  for (char& c : name) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.';
    if (!safe) c = '_';
  }
  // Returned whole rather than assigned: assigning a literal here trips a false -Wrestrict.
  if (name.empty() || name == "." || name == "..") return "LCK.._";
  return "LCK.." + name;
}

// Whether the lock at `lockPath` was written before the pseudo-terminal `realPath` was made: a
// terminal's number goes to the next one opened once its other side closes, so such a lock
// names a terminal that is gone, even while its holder still runs.
bool EarlierDevice(const std::string& lockPath, const std::string& realPath) {
  if (realPath.rfind("/dev/pts/", 0) != 0) return false;
  struct stat lock {
  }, device{};
  if (stat(lockPath.c_str(), &lock) != 0 || stat(realPath.c_str(), &device) != 0) return false;
  const timespec& a = lock.st_mtim;
  const timespec& b = device.st_ctim;
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The PID in a lock file: ten ASCII characters by the usual convention, or the binary form of
// older programs. 0 when it cannot be read.
pid_t ReadLockPid(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (end != text && pid > 0 && pid <= INT_MAX) return static_cast<pid_t>(pid);
  if (n == sizeof(int)) {
    int binary;
    std::memcpy(&binary, text, sizeof binary);
    if (binary > 0) return binary;
  }
  return 0;
}

bool Running(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{}, *found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->gr_name;
  return std::to_string(gid);
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return std::to_string(uid);
}

// What to do about a device that refused us: join its group where the group may read and
// write it, otherwise who may use it at all.
std::string WhoMayUse(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  constexpr mode_t groupRw = S_IRGRP | S_IWGRP, ownerRw = S_IRUSR | S_IWUSR;
  if ((st.st_mode & groupRw) == groupRw)
    return "; add yourself to the group " + GroupName(st.st_gid) + " of " + path +
           " and log in again";
  if ((st.st_mode & ownerRw) == ownerRw)
    return "; only its owner " + UserName(st.st_uid) + " may read and write it";
  return "; only the superuser may read and write it";
}

// Whether `fd` is the terminal of standard input, output or error, or the controlling one
// (/dev/tty, character device 5,0, stands for it).
bool IsOwnTerminal(int fd) {
  struct stat device {};
  if (fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return false;
  if (device.st_rdev == makedev(5, 0)) return true;
  for (int own : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (isatty(own) && fstat(own, &st) == 0 && st.st_rdev == device.st_rdev) return true;
  }
  return false;
}

// Whether `path` is /dev/tty (character device 5,0) under whatever name.
bool IsControllingTerminalName(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 0);
}

void SleepMs(unsigned ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

void ApplyBiosParams(termios& t, uint8_t params) {
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  static constexpr std::array<tcflag_t, 4> sizes = {CS5, CS6, CS7, CS8};
  t.c_cflag |= sizes[params & 3];
  if (params & 0x04) t.c_cflag |= CSTOPB;
  switch ((params >> 3) & 3) {
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 3:
      t.c_cflag |= PARENB;
      break;
    default:
      break;
  }
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speeds[params >> 5]);
  cfsetospeed(&t, speeds[params >> 5]);
}

struct TtyPorts::Impl {
  struct Device {
    std::string path;
    int fd = -1;
    bool hungUp = false;
    bool wasOpen = false;  // opened at some time in this run
    PortProblem problem;
    std::string lockPath;  // empty: no lock file of ours
    termios saved{};
    bool haveSerialFlags = false;
    int serialFlags = 0;
    Emergency* emergency = nullptr;
    std::array<uint8_t, 256> buffer{};
    size_t head = 0, tail = 0;
  };

  std::array<Device, 4> devices;
  std::string lockDir = "/var/lock";

  Device* At(uint16_t address) {
    int port = uart::PortOf(address);
    return port < 0 ? nullptr : &devices[static_cast<size_t>(port)];
  }

  bool Open(uint16_t port);
  bool TakeLockFile(uint16_t port, const std::string& realPath);
  void Apply(Device& d, uint8_t params);
  void Release(Device& d);
  void Fill(Device& d);
  void HangUp(uint16_t port);
  uint16_t IndexOf(const Device& d) const { return static_cast<uint16_t>(&d - devices.data()); }
};

bool TtyPorts::Impl::TakeLockFile(uint16_t port, const std::string& realPath) {
  Device& d = devices[port];
  std::string path = lockDir + "/" + LockName(realPath);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      bool written = write(fd, text, n) == n;
      close(fd);
      if (!written) {
        unlink(path.c_str());
        return true;  // a full disk leaves only the flock
      }
      d.lockPath = path;
      return true;
    }
    if (errno != EEXIST) return true;  // no usable lock directory: the flock still guards us
    // A lock naming our process number that no open port of ours holds was left by an earlier
    // process that had the same number.
    if (HeldHere(path)) {
      d.problem = {PortFault::InUse,
                   ComName(port) + ": " + d.path + " is already in use by this program"};
      return false;
    }
    pid_t holder = ReadLockPid(path);
    if (holder > 0 && holder != getpid() && Running(holder) && !EarlierDevice(path, realPath)) {
      d.problem = {PortFault::InUse, ComName(port) + ": " + d.path +
                                         " is in use by another program (process " +
                                         std::to_string(holder) + ")"};
      return false;
    }
    unlink(path.c_str());  // stale: its owner is gone
  }
  d.problem = {PortFault::Failed, ComName(port) + ": cannot take the lock " + path};
  return false;
}

bool TtyPorts::Impl::Open(uint16_t port) {
  Device& d = devices[port];
  const std::string com = ComName(port);
  if (d.path.empty()) {
    d.problem = {PortFault::NotAssigned, com + ": no device assigned"};
    return false;
  }
  char real[PATH_MAX];
  if (!realpath(d.path.c_str(), real)) {
    if (errno == ENOENT && d.wasOpen) {
      // The line hung up and its device went with it (an adapter pulled, a simulator ended).
      d.problem = {PortFault::Disappeared, com + ": " + d.path + " disappeared during the run"};
    } else if (errno == ENOENT) {
      d.problem = {PortFault::Missing, com + ": " + d.path + " does not exist"};
    } else {
      d.problem = {errno == EACCES ? PortFault::Denied : PortFault::Failed,
                   com + ": cannot open " + d.path + ": " + std::strerror(errno)};
    }
    return false;
  }
  if (!TakeLockFile(port, real)) return false;

  auto fail = [&](PortFault kind, std::string why) {
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
    if (!d.lockPath.empty()) unlink(d.lockPath.c_str());
    d.lockPath.clear();
    d.problem = {kind, com + ": " + why};
    return false;
  };
  // The resolved name, so that the device opened is the one the lock names.
  d.fd = open(real, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (d.fd < 0) {
    int err = errno;
    switch (err) {
      case EACCES:
      case EPERM:
        return fail(PortFault::Denied,
                    "cannot open " + d.path + ": permission denied" + WhoMayUse(d.path));
      case EIO:
        return fail(PortFault::HungUp,
                    d.path + " is hung up (nothing is connected on the other end)");
      case ENXIO:
      case ENODEV:
        if (IsControllingTerminalName(real))
          return fail(PortFault::NotSerial,
                      d.path + " stands for the controlling terminal, and citac runs without one");
        return fail(PortFault::NoDevice,
                    d.path + " has no device behind it (is the adapter plugged in?)");
      case EBUSY:
        return fail(PortFault::InUse, d.path + " is in use by another program");
      default:
        return fail(PortFault::Failed, "cannot open " + d.path + ": " + std::strerror(err));
    }
  }
  // The terminal the program is shown on would be taken over and left in the line's modes.
  if (IsOwnTerminal(d.fd))
    return fail(PortFault::NotSerial, d.path + " is the terminal citac runs in");
  if (flock(d.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return fail(PortFault::Failed, "cannot lock " + d.path + ": " + std::strerror(errno));
    pid_t holder = FlockHolder(d.fd);
    if (holder == getpid())
      return fail(PortFault::InUse, d.path + " is already in use by this program");
    return fail(PortFault::InUse,
                d.path + " is in use by another program" +
                    (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()));
  }
  if (tcgetattr(d.fd, &d.saved) != 0)
    return fail(PortFault::NotSerial, d.path + " is not a serial device");

  serial_struct serial{};
  if (ioctl(d.fd, TIOCGSERIAL, &serial) == 0) {
    d.haveSerialFlags = true;
    d.serialFlags = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(d.fd, TIOCSSERIAL, &serial);  // a hint only; some drivers refuse it
  }

  d.emergency = ClaimEmergency();
  if (Emergency* e = d.emergency) {
    e->owner = getpid();
    e->fd = d.fd;
    e->saved = d.saved;
    std::snprintf(e->lockPath, sizeof e->lockPath, "%s", d.lockPath.c_str());
    e->active.store(true);
  }
  d.hungUp = false;
  d.wasOpen = true;
  d.head = d.tail = 0;
  d.problem = {};
  return true;
}

void TtyPorts::Impl::Apply(Device& d, uint8_t params) {
  termios t = d.saved;
  ApplyBiosParams(t, params);
  if (tcsetattr(d.fd, TCSANOW, &t) != 0)
    d.problem = {PortFault::Failed,
                 ComName(IndexOf(d)) + ": cannot set up " + d.path + ": " + std::strerror(errno)};
}

void TtyPorts::Impl::Release(Device& d) {
  auto standDown = [&] {
    if (!d.emergency) return;
    d.emergency->active.store(false);
    d.emergency->claimed.store(false);
    d.emergency = nullptr;
  };
  if (d.fd >= 0) {
    // Output that cannot drain under the earlier settings (flow control) would hold up close.
    tcflush(d.fd, TCOFLUSH);
    tcsetattr(d.fd, TCSANOW, &d.saved);
    if (d.haveSerialFlags) {
      serial_struct serial{};
      if (ioctl(d.fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags = d.serialFlags;
        ioctl(d.fd, TIOCSSERIAL, &serial);
      }
    }
    // The signal-time clean-up stays armed until the settings are back, and goes before the
    // descriptor it uses is closed.
    standDown();
    flock(d.fd, LOCK_UN);
    close(d.fd);
    d.fd = -1;
  }
  standDown();
  if (!d.lockPath.empty()) unlink(d.lockPath.c_str());
  d.lockPath.clear();
  d.haveSerialFlags = false;
  d.hungUp = false;
  d.head = d.tail = 0;
}

void TtyPorts::Impl::HangUp(uint16_t port) {
  Device& d = devices[port];
  d.hungUp = true;
  d.head = d.tail = 0;
  d.problem = {PortFault::HungUp, ComName(port) + ": the line on " + d.path + " hung up"};
}

void TtyPorts::Impl::Fill(Device& d) {
  if (d.fd < 0 || d.hungUp || d.head < d.tail) return;
  d.head = d.tail = 0;
  ssize_t n;
  do {
    n = read(d.fd, d.buffer.data(), d.buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    d.tail = static_cast<size_t>(n);
    return;
  }
  if (n < 0 && errno != EAGAIN) {
    HangUp(IndexOf(d));
    return;
  }
  // With VMIN and VTIME 0 an empty read says nothing; only poll tells a hang-up from silence.
  if (n == 0) {
    pollfd p{d.fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) HangUp(IndexOf(d));
  }
}

TtyPorts::TtyPorts(std::array<std::string, 4> devices) : impl_(std::make_unique<Impl>()) {
  for (size_t i = 0; i < devices.size(); ++i) impl_->devices[i].path = std::move(devices[i]);
}

TtyPorts::~TtyPorts() {
  ReleaseAll();
}

void TtyPorts::ReleaseAll() {
  for (Impl::Device& d : impl_->devices) impl_->Release(d);
}

void TtyPorts::SetLockDir(std::string dir) {
  impl_->lockDir = std::move(dir);
}

void TtyPorts::BiosSerialInit(uint16_t port, uint8_t params) {
  if (port >= impl_->devices.size()) return;
  Impl::Device& d = impl_->devices[port];
  // A line that hung up, or a device that was missing, gets a fresh try.
  if (d.fd >= 0 && d.hungUp) impl_->Release(d);
  if (d.fd < 0 && !impl_->Open(port)) return;
  impl_->Apply(d, params);
}

uint8_t TtyPorts::PortRead(uint16_t address) {
  Impl::Device* d = impl_->At(address);
  if (!d) return 0;
  switch (address & 7u) {
    case uart::kData:
      return d->head < d->tail ? d->buffer[d->head++] : 0;
    case uart::kLineStatus:
      impl_->Fill(*d);
      return static_cast<uint8_t>(uart::kTransmitterEmpty |
                                  (d->head < d->tail ? uart::kDataReady : 0));
    default:
      return 0;
  }
}

void TtyPorts::PortWrite(uint16_t address, uint8_t value) {
  Impl::Device* d = impl_->At(address);
  if (!d || (address & 7u) != uart::kData || d->fd < 0 || d->hungUp) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeWaitMs);
  for (;;) {
    ssize_t n = write(d->fd, &value, 1);
    if (n == 1) return;
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      impl_->HangUp(impl_->IndexOf(*d));
      return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;  // the line does not drain: the byte is lost, as on a UART
    pollfd p{d->fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

unsigned TtyPorts::WaitForData(uint16_t base, unsigned maxMs) {
  Impl::Device* d = impl_->At(base);
  if (d && d->head < d->tail) return 0;
  if (!d || d->fd < 0 || d->hungUp) {
    SleepMs(maxMs);
    return maxMs;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(maxMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return maxMs;
    timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                     static_cast<long>(left.count() % 1000000000)};
    pollfd p{d->fd, POLLIN, 0};
    int r = ppoll(&p, 1, &timeout, nullptr);
    if (r < 0 && errno == EINTR) continue;
    if (r == 1 && (p.revents & POLLIN)) {
      // Taken now, so that a ready report always comes with a byte and the caller's budget
      // cannot stall on a wake-up that brought nothing.
      impl_->Fill(*d);
      if (d->head < d->tail) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return std::min<unsigned>(static_cast<unsigned>(spent.count()), maxMs);
      }
      if (!d->hungUp) continue;
    }
    if (r != 0) {
      // Hung up or failed: the rest of the budget passes as silence.
      impl_->HangUp(impl_->IndexOf(*d));
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (rest.count() > 0) SleepMs(static_cast<unsigned>(rest.count()));
      return maxMs;
    }
  }
}

PortProblem TtyPorts::Problem(uint16_t port) const {
  return port < impl_->devices.size() ? impl_->devices[port].problem : PortProblem{};
}

}  // namespace platform
