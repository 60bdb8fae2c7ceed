#pragma once
// Serves a CounterModel on a pseudo-terminal, pacing what it sends at the line's rate.
#include <string>
#include <vector>

#include "sim/counter_model.h"

namespace sim {

struct ServerOptions {
  std::string linkPath;                // symbolic link made to the pty's device; removed at end
  std::string recordFile;              // "<ms since start> <hex>" per received byte; empty: none
  std::vector<std::string> faults;     // ApplyFault specs
  char function = '1';
  unsigned baud = 1200;
  unsigned latencyMs = 2;
};

// Opens the pty, makes the link and serves until SIGTERM/SIGINT (or the hangup fault). Returns
// the process exit code; prints the reason on stderr when it cannot start.
int RunPtyServer(const ServerOptions& options);

// Starts RunPtyServer in a child process and waits until the link exists. Returns the child's
// pid, or -1 (with `error` set).
int StartPtyServerChild(const ServerOptions& options, std::string& error);

}  // namespace sim
