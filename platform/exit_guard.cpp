#include "platform/exit_guard.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

std::array<ExitCleanup, 16> cleanups{};
std::atomic<int> count{0};
std::atomic<bool> ran{false};

constexpr std::array<int, 3> kEndSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnEndSignal(int sig) {
  RunExitCleanups();
  _exit(128 + sig);
}

void OnCrashSignal(int sig) {
  RunExitCleanups();
  signal(sig, SIG_DFL);
  raise(sig);
}

sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void AtExit(ExitCleanup cleanup) {
  int i = count.load();
  if (i < static_cast<int>(cleanups.size())) {
    cleanups[i] = cleanup;
    count.store(i + 1);
  }
}

void RunExitCleanups() {
  // A stop signal meanwhile would end the process with the rest of the clean-ups undone; it
  // waits until they are all through.
  DeferEndSignals defer;
  if (!ran.exchange(true))
    for (int i = count.load() - 1; i >= 0; --i) cleanups[i]();
}

DeferEndSignals::DeferEndSignals() {
  sigset_t block = EndSignalSet();
  sigprocmask(SIG_BLOCK, &block, &old_);
}

DeferEndSignals::~DeferEndSignals() {
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void InstallExitSignalHandlers() {
  struct sigaction sa {};
  // Blocked in every handler, so that the first signal also decides the exit code.
  sa.sa_mask = EndSignalSet();
  sa.sa_handler = OnEndSignal;
  for (int sig : kEndSignals) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnCrashSignal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : kCrashSignals) sigaction(sig, &sa, nullptr);
  std::atexit(RunExitCleanups);
}

}  // namespace platform
