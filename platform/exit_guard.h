#pragma once
// Clean-ups that must run however the process ends: normal exit, SIGINT, SIGTERM, SIGHUP or a
// crash signal. Each clean-up must be async-signal-safe (write, tcsetattr, unlink, kill, close).
#include <signal.h>

namespace platform {

using ExitCleanup = void (*)();

// Registers a clean-up; they run once, latest first. At most 16.
void AtExit(ExitCleanup cleanup);
// Runs the clean-ups now (normal end of the program); later calls do nothing.
void RunExitCleanups();
// Installs the signal handlers: SIGINT, SIGTERM and SIGHUP run the clean-ups and end the
// process with 128 + the signal; crash signals run them and re-raise.
void InstallExitSignalHandlers();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a clean-up never sees data that
// is half changed; a signal that came meanwhile is handled when it ends.
class DeferEndSignals {
 public:
  DeferEndSignals();
  ~DeferEndSignals();
  DeferEndSignals(const DeferEndSignals&) = delete;
  DeferEndSignals& operator=(const DeferEndSignals&) = delete;

 private:
  sigset_t old_;
};

}  // namespace platform
