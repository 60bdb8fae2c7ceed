/*
 * Plays tones through the first candidate device that proves able to, either an input event device
 * or a console, and falls back to the bell callback when none was found or the tone request fails.
 * The constructor probes the candidates and keeps one descriptor open for the object's life. Sound
 * publishes that descriptor in process-wide atomics and NoSound withdraws it, so that the exit
 * handler can silence a tone still on.
 */
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/exit_guard.h"
#include "platform/real_services.h"

namespace platform {
namespace {

enum class Kind { None, Input, Console };

// The PC's timer clock, which the console divides down to the tone.
constexpr unsigned long timerHz = 1193180;

// A tone left on when the program is killed would sound until something else stops it.
std::atomic<int> soundingFd{-1};
std::atomic<int> soundingKind{0};
std::atomic<bool> cleanupRegistered{false};

bool ToneOn(int fd, Kind kind, unsigned hz) {
  if (kind == Kind::Input) {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = static_cast<int>(hz);
    return write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
  }
  // The console takes a timer divisor, where 0 means off: 440 Hz gives 2711. Rates at or above the
  // clock are held at 1, since dividing by a larger rate would give 0 and silence the tone.
  unsigned long divisor = hz == 0 ? 0 : (hz >= timerHz ? 1 : timerHz / hz);
  return ioctl(fd, KIOCSOUND, divisor) == 0;
}

void SilenceAtExit() {
  int fd = soundingFd.load();
  if (fd >= 0) ToneOn(fd, static_cast<Kind>(soundingKind.load()), 0);
}

bool HasBit(const unsigned char* bits, unsigned bit) {
  return bits[bit / 8] & (1u << (bit % 8));
}

bool IsToneInput(int fd, const std::string& path) {
  unsigned char sounds[(SND_MAX + 8) / 8] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) < 0 || !HasBit(sounds, SND_TONE))
    return false;
  // The last byte is not offered to the ioctl, so the name stays terminated, and it is empty if
  // the call fails.
  char name[256] = {};
  ioctl(fd, EVIOCGNAME(sizeof name - 1), name);
  return std::strstr(name, "PC Speaker") || path.find("pcspkr") != std::string::npos;
}

bool IsConsole(int fd) {
  char type = 0;
  // Asking for silence tests whether tones are permitted without making one.
  return ioctl(fd, KDGKBTYPE, &type) == 0 && ioctl(fd, KIOCSOUND, 0UL) == 0;
}

std::vector<std::string> UsualCandidates() {
  std::vector<std::string> paths;
  for (const char* pattern : {"/dev/input/by-path/*pcspkr*", "/dev/input/event*"}) {
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0)
      for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
    globfree(&found);
  }
  for (const char* console : {"/dev/tty", "/dev/tty0", "/dev/console"}) paths.emplace_back(console);
  return paths;
}

}  // namespace

struct SystemSpeaker::Impl {
  std::function<void()> bell;
  int fd = -1;
  Kind kind = Kind::None;
  bool sounding = false;

  void Find(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
      int f = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (f < 0) continue;
      if (IsToneInput(f, path)) {
        fd = f, kind = Kind::Input;
        return;
      }
      if (IsConsole(f)) {
        fd = f, kind = Kind::Console;
        return;
      }
      close(f);
    }
  }
};

SystemSpeaker::SystemSpeaker(std::function<void()> bell)
    : SystemSpeaker(std::move(bell), UsualCandidates()) {}

SystemSpeaker::SystemSpeaker(std::function<void()> bell, std::vector<std::string> candidates)
    : impl_(std::make_unique<Impl>()) {
  impl_->bell = std::move(bell);
  impl_->Find(candidates);
  // The exchange lets only the first speaker that finds a device register the handler, however
  // many are made.
  if (impl_->fd >= 0 && !cleanupRegistered.exchange(true)) AtExit(SilenceAtExit);
}

SystemSpeaker::~SystemSpeaker() {
  // Silencing needs the descriptor, so it comes before the close.
  NoSound();
  if (impl_->fd >= 0) close(impl_->fd);
}

void SystemSpeaker::Sound(unsigned hz) {
  if (hz == 0) {
    NoSound();
    return;
  }
  if (impl_->fd >= 0 && ToneOn(impl_->fd, impl_->kind, hz)) {
    impl_->sounding = true;
    // The kind is stored first, so that a handler that finds the descriptor also finds how to
    // silence it.
    soundingKind.store(static_cast<int>(impl_->kind));
    soundingFd.store(impl_->fd);
    return;
  }
  if (impl_->bell) impl_->bell();
}

void SystemSpeaker::NoSound() {
  if (!impl_->sounding) return;
  ToneOn(impl_->fd, impl_->kind, 0);
  impl_->sounding = false;
  soundingFd.store(-1);
}

}  // namespace platform
