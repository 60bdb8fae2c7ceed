#pragma once
// Serves a CounterModel on a pseudo-terminal, pacing what it sends at the line's rate.
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "sim/counter_model.h"

namespace sim {

struct ServerOptions {
  std::string linkPath;             // symbolic link made to the pty's device; removed at end
  std::string recordFile;           // "<ms since start> <hex>" per received byte; empty: none
  std::vector<std::string> faults;  // as ApplyFault takes them: NAME or NAME=ARG
  char function = '1';
  unsigned baud = 1200;
  unsigned latencyMs = 2;
  std::string value;  // a fixed value text instead of the drifting readings; empty: drifting
};

// When the bytes of the counter's answers are complete at the far end of the line: each at the
// end of its own 10-bit slot, chunks after their gaps, nothing before the line is free. Times are
// absolute, so a late wake-up never shifts the bytes after it.
class LinePacer {
 public:
  using Time = std::chrono::nanoseconds;
  struct Due {
    Time at;
    uint8_t byte;
    bool hangup;  // the line drops here; no byte
  };
  explicit LinePacer(unsigned baud);
  // The answers to a byte that arrived completely at `arrival`.
  void Add(Time arrival, const std::vector<platform::PeerChunk>& chunks);
  bool Empty() const { return queue_.empty(); }
  Time NextDue() const { return queue_.front().at; }  // only when not Empty()
  // Everything due at or before `now`, in line order.
  std::vector<Due> TakeDue(Time now);

 private:
  unsigned baud_;
  Time lineFree_{0};
  std::deque<Due> queue_;
};

// Opens the pty, makes the link and serves until SIGTERM, SIGINT, SIGHUP or the hangup fault.
// Returns the process exit code; prints the reason on stderr when it cannot start.
int RunPtyServer(const ServerOptions& options);

// Starts RunPtyServer in a child process and waits until the link exists. Returns the child's
// pid, or -1 (with `error` set).
int StartPtyServerChild(const ServerOptions& options, std::string& error);

}  // namespace sim
