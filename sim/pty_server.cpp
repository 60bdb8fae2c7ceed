// The simulated counter on a pseudo-terminal. What the program writes to the slave side is read
// from the master and fed to the model byte by byte; the model's answers go back through the
// master paced at the line's rate, each byte when its 10-bit slot ends. The server holds the
// slave open itself, so the line stays up while the program closes and reopens the device.
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace sim {

LinePacer::LinePacer(unsigned baud) : baud_(baud ? baud : 1) {}

void LinePacer::Add(Time arrival, const std::vector<platform::PeerChunk>& chunks) {
  using std::chrono::milliseconds;
  Time cursor = arrival;
  for (const platform::PeerChunk& chunk : chunks) {
    Time start = std::max(cursor + milliseconds(chunk.gapMs), lineFree_);
    // Each slot end from the chunk's start, so rounding never accumulates.
    for (size_t k = 0; k < chunk.bytes.size(); ++k) {
      Time at = start + Time((k + 1) * 10'000'000'000ull / baud_);
      queue_.push_back({at, chunk.bytes[k], false});
    }
    if (!chunk.bytes.empty()) start = queue_.back().at;
    lineFree_ = cursor = start;
    if (chunk.hangup) {
      queue_.push_back({start, 0, true});
      break;
    }
  }
}

std::vector<LinePacer::Due> LinePacer::TakeDue(Time now) {
  std::vector<Due> due;
  while (!queue_.empty() && queue_.front().at <= now) {
    due.push_back(queue_.front());
    queue_.pop_front();
  }
  return due;
}

namespace {

constexpr int kExitRefused = 2;  // bad options, or a path that is not ours to replace
constexpr int kExitFailed = 1;   // the system would not give what the server needs
constexpr char kReady = '+';
constexpr auto kStartDeadline = std::chrono::seconds(5);
// How long a dropped line waits for the program to read what came before, looking every ms.
constexpr auto kDrainLimit = std::chrono::seconds(1);
constexpr long kDrainLookNs = 1'000'000;
constexpr int kDrainEmptyLooks = 10;

volatile sig_atomic_t stopRequested = 0;
void OnStopSignal(int) {
  stopRequested = 1;
}
constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

LinePacer::Time Now() {
  return std::chrono::duration_cast<LinePacer::Time>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The pty ignores its rate; it is set only so that the device reports the counter's.
speed_t SpeedOf(unsigned baud) {
  static constexpr std::array<std::pair<unsigned, speed_t>, 8> kSpeeds = {{
      {110, B110},
      {150, B150},
      {300, B300},
      {600, B600},
      {1200, B1200},
      {2400, B2400},
      {4800, B4800},
      {9600, B9600},
  }};
  for (auto [rate, speed] : kSpeeds)
    if (rate == baud) return speed;
  return B1200;
}

// Makes `link` point to `target`; an earlier symbolic link there is replaced, anything else
// is left alone.
int MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = "refusing to replace " + link + ": it exists and is not a symbolic link";
      return kExitRefused;
    }
    if (unlink(link.c_str()) != 0) {
      error = Errno("cannot remove the old link " + link);
      return kExitFailed;
    }
  } else if (errno != ENOENT) {
    error = Errno("cannot examine " + link);
    return kExitFailed;
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = Errno("cannot make the link " + link);
    return kExitFailed;
  }
  return 0;
}

// Removes the link only while it is still ours: another server may have taken the path over.
void RemoveLink(const std::string& link, const std::string& target) {
  std::array<char, PATH_MAX> buf{};
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size() - 1);
  if (n >= 0 && target == std::string(buf.data(), static_cast<size_t>(n))) unlink(link.c_str());
}

// While it lives, the stop signals only set a flag and reach the process only inside ppoll, so
// a stop request can neither slip in between a check and a wait nor run a parent's handlers.
class StopSignals {
 public:
  StopSignals() {
    sigset_t stopSet;
    sigemptyset(&stopSet);
    for (int sig : kStopSignals) sigaddset(&stopSet, sig);
    sigprocmask(SIG_BLOCK, &stopSet, &oldMask_);
    struct sigaction stop {
    }, ignore{};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    for (size_t i = 0; i < kStopSignals.size(); ++i)
      sigaction(kStopSignals[i], &stop, &oldActions_[i]);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe_);
    stopRequested = 0;
    waitMask_ = oldMask_;
    for (int sig : kStopSignals) sigdelset(&waitMask_, sig);
  }
  ~StopSignals() {
    // Unblocked while our handler is still in place, so a late stop request is absorbed.
    sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    for (size_t i = 0; i < kStopSignals.size(); ++i)
      sigaction(kStopSignals[i], &oldActions_[i], nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
  }
  const sigset_t* WaitMask() const { return &waitMask_; }

 private:
  sigset_t oldMask_, waitMask_;
  std::array<struct sigaction, kStopSignals.size()> oldActions_{};
  struct sigaction oldPipe_ {};
};

class Server {
 public:
  explicit Server(const ServerOptions& options)
      : options_(options), model_(options.latencyMs), pacer_(options.baud) {}
  ~Server() { Close(); }

  int Start(std::string& error);
  int Serve(const sigset_t* waitMask, std::string& error);

 private:
  void Close();
  void Record(uint8_t byte);
  bool TakeInput(std::string& error);
  bool SendDue(bool& hungUp, std::string& error);
  void AwaitDrain(const sigset_t* waitMask);

  const ServerOptions& options_;
  CounterModel model_;
  LinePacer pacer_;
  LinePacer::Time start_{};
  std::FILE* record_ = nullptr;
  int master_ = -1, slave_ = -1;
  std::string slaveName_;
  bool linked_ = false;
};

int Server::Start(std::string& error) {
  start_ = Now();
  if (options_.linkPath.empty()) {
    error = "no link path given";
    return kExitRefused;
  }
  for (const std::string& fault : options_.faults) {
    if (!ApplyFault(fault, model_.faults)) {
      error = "unknown fault or bad argument: " + fault;
      return kExitRefused;
    }
  }
  char function = options_.function;
  if (!((function >= '1' && function <= '9') || function == 'A')) {
    error = std::string("unknown measuring function '") + function + "' (1 to 9 or A)";
    return kExitRefused;
  }
  model_.SetFunction(function);
  if (!options_.value.empty()) model_.SetValue(options_.value);
  if (options_.baud == 0) {
    error = "the line rate must be positive";
    return kExitRefused;
  }
  if (!options_.recordFile.empty()) {
    record_ = std::fopen(options_.recordFile.c_str(), "ae");
    if (!record_) {
      error = Errno("cannot open the record file " + options_.recordFile);
      return kExitFailed;
    }
  }

  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    error = Errno("cannot open a pseudo-terminal");
    return kExitFailed;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // A line has no flow control: what the far end does not take is lost, never waited for.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  termios tio{};
  if (tcgetattr(slave_, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, SpeedOf(options_.baud));
    cfsetospeed(&tio, SpeedOf(options_.baud));
    tcsetattr(slave_, TCSANOW, &tio);
  }
  std::array<char, PATH_MAX> name{};
  if (ttyname_r(slave_, name.data(), name.size()) != 0) {
    error = "cannot name the pseudo-terminal";
    return kExitFailed;
  }
  slaveName_ = name.data();

  if (int code = MakeLink(options_.linkPath, slaveName_, error)) return code;
  linked_ = true;
  return 0;
}

void Server::Close() {
  if (linked_) RemoveLink(options_.linkPath, slaveName_);
  linked_ = false;
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
  if (record_) std::fclose(record_);
  record_ = nullptr;
}

void Server::Record(uint8_t byte) {
  if (!record_) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - start_).count();
  std::fprintf(record_, "%lld %02X\n", static_cast<long long>(ms), byte);
  std::fflush(record_);
}

bool Server::TakeInput(std::string& error) {
  std::array<uint8_t, 256> buf;
  for (;;) {
    ssize_t n = read(master_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      error = n == 0 ? "the pseudo-terminal closed" : Errno("cannot read the pseudo-terminal");
      return false;
    }
    LinePacer::Time arrival = Now();
    for (ssize_t i = 0; i < n; ++i) {
      Record(buf[i]);
      pacer_.Add(arrival, model_.OnByte(buf[i]));
    }
  }
}

bool Server::SendDue(bool& hungUp, std::string& error) {
  for (const LinePacer::Due& due : pacer_.TakeDue(Now())) {
    if (due.hangup) {
      hungUp = true;
      return true;
    }
    ssize_t n;
    do n = write(master_, &due.byte, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = Errno("cannot write the pseudo-terminal");
      return false;
    }
  }
  return true;
}

// Closing the master discards what the program has not read yet, where a UART keeps what came
// before the line dropped: the line stays up until the program has taken it, or a while passed.
void Server::AwaitDrain(const sigset_t* waitMask) {
  const LinePacer::Time until = Now() + kDrainLimit;
  // Empty for some looks in a row: the last byte written takes a moment to reach the other side.
  for (int emptyLooks = 0; emptyLooks < kDrainEmptyLooks && !stopRequested && Now() < until;) {
    timespec look{0, kDrainLookNs};
    ppoll(nullptr, 0, &look, waitMask);
    int unread = 0;
    bool empty = ioctl(slave_, FIONREAD, &unread) != 0 || unread == 0;
    emptyLooks = empty ? emptyLooks + 1 : 0;
  }
}

int Server::Serve(const sigset_t* waitMask, std::string& error) {
  int code = 0;
  bool hungUp = false;
  while (!stopRequested && !hungUp) {
    timespec timeout{}, *limit = nullptr;
    if (!pacer_.Empty()) {
      auto wait = std::max(pacer_.NextDue() - Now(), LinePacer::Time(0));
      timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
      limit = &timeout;
    }
    pollfd pfd{master_, POLLIN, 0};
    int r = ppoll(&pfd, 1, limit, waitMask);
    if (r < 0 && errno != EINTR) {
      error = Errno("cannot wait for the pseudo-terminal");
      code = kExitFailed;
      break;
    }
    if (r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
      if (!TakeInput(error)) {
        code = kExitFailed;
        break;
      }
    }
    if (!SendDue(hungUp, error)) {
      code = kExitFailed;
      break;
    }
  }
  if (hungUp) AwaitDrain(waitMask);
  // The line drops, or the server ends: either way the link goes with it.
  Close();
  return code;
}

// The server's work; `ready` (when not negative) is told once the link exists, then closed.
int RunServer(const ServerOptions& options, int& ready, std::string& error) {
  StopSignals signals;
  Server server(options);
  if (int code = server.Start(error)) return code;
  if (ready >= 0) {
    ssize_t n;
    do n = write(ready, &kReady, 1);
    while (n < 0 && errno == EINTR);
    close(ready);
    ready = -1;
  }
  return server.Serve(signals.WaitMask(), error);
}

}  // namespace

int RunPtyServer(const ServerOptions& options) {
  std::string error;
  int ready = -1;
  int code = RunServer(options, ready, error);
  if (!error.empty()) std::fprintf(stderr, "citac-sim: %s\n", error.c_str());
  return code;
}

int StartPtyServerChild(const ServerOptions& options, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = Errno("cannot make a pipe");
    return -1;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error = Errno("cannot start a process");
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(fds[0]);
    // The parent's crash handlers would run the parent's clean-ups here.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, SIG_DFL);
    // A session of its own: a signal to the parent's process group (Ctrl+C, a service
    // manager's stop, timeout) must not end the counter before the parent's last reading; the
    // parent ends it itself, and should the parent die even of SIGKILL, so does the counter.
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(0);
    std::string why;
    int ready = fds[1];
    int code = RunServer(options, ready, why);
    if (ready >= 0 && !why.empty()) {
      ssize_t ignored = write(ready, why.data(), why.size());
      (void)ignored;
    }
    _exit(code);
  }

  close(fds[1]);
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  bool ready = false, ended = false;
  while (!ready && !ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fds[0], POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    std::array<char, 512> buf;
    ssize_t n = read(fds[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else if (said.empty() && buf[0] == kReady) {
      ready = true;
    } else {
      said.append(buf.data(), static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  if (ready) return pid;

  int status = 0;
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    error = "the simulated counter did not start within " + std::to_string(kStartDeadline.count()) +
            " s";
    return -1;
  }
  waitpid(pid, &status, 0);
  error = !said.empty() ? said
          : WIFEXITED(status)
              ? "the simulated counter ended with code " + std::to_string(WEXITSTATUS(status))
              : "the simulated counter was ended by signal " + std::to_string(WTERMSIG(status));
  return -1;
}

}  // namespace sim
