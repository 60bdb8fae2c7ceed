#pragma once
// `citac log FILE [...]`: a logging run with no screen, for a service or an ssh session. It is
// the program's logging run (the same sampling clock, buffer and file format), led by the
// command line instead of the dialogs, each reading written as it is taken, and ended by
// SIGINT, SIGTERM or SIGHUP, by --count or --duration, or when the reader of its output goes.
#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/log_publish.h"
#include "logging/logging_run.h"
#include "platform/services.h"

// The usage lines of the command, for the program's --help.
extern const char* const kLogUsage;

struct LogOptions {
  std::string file;  // "-": no file, the readings to standard output only
  int16_t interval = 1;
  bool stamps = false, iso = false;  // --stamps, --stamps=iso
  bool append = false, rewrite = false, simulate = false;
  bool group = false;      // the program's grouped writes instead of each reading at once
  bool reconnect = false;  // a lost link is waited for instead of ending the run
  bool quiet = false;      // no readings on standard output
  long count = 0;          // end after so many readings; 0: no end of its own
  long duration = 0;       // end after so many seconds; 0: no end of its own
  uint8_t port = 0;        // 0 = COM1
  std::array<std::string, 4> devices = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  std::array<bool, 2> named = {};  // by --com1, --com2, not left at the default
  MqttOptions mqtt;                // --mqtt and its company
};

// Exit codes.
constexpr int kLogEnded = 0;        // ended by a signal, --count, --duration or the reader gone
constexpr int kLogNoSimulator = 1;  // --simulate: the simulated counter could not start
constexpr int kLogRefused = 2;      // a wrong command line, or an existing file not to be touched
constexpr int kLogLinkFailed = 3;   // no reading after the four requests, or no usable port
constexpr int kLogFileFailed = 4;   // the file could not be made, opened or written, or is
                                    // not a regular file, or another run writes it

// `args` are the words after "log". Returns 0 when the run may start, else the exit code
// (kLogRefused, or -1 for --help or --version answered).
int ParseLogOptions(const std::vector<std::string>& args, LogOptions& options, std::ostream& out,
                    std::ostream& err);

// Waits at most `ms` milliseconds for an end signal; returns its number, or 0 when none came.
using EndWait = std::function<int(int ms)>;

// The run itself on the given port services until an end or a failure; every reading also goes
// to `out` as its line (LF-ended), and to `observer` once it is written. Returns the exit code.
int RunLogging(const LogOptions& options, platform::PortIO& ports, platform::Clock& clock,
               const EndWait& waitForEnd, std::ostream& out, std::ostream& err,
               logging::ReadingObserver* observer = nullptr);

// The whole command on the real platform: the simulators for --simulate, the tty ports with
// their locks, the system clock and the end signals.
int RunLogCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
