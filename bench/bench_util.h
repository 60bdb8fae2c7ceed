#pragma once
// Shared pieces of the benchmarks: a simulator child on a pseudo-terminal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_timing.h"
#include "sim/pty_server.h"

namespace bench {

// The time one byte takes on the line at 1200 baud, 10 bits a byte.
constexpr double byteMs = 10.0 * 1000.0 / 1200.0;
constexpr double framePauseMs = 30.0;
constexpr double displayPauseMs = 20.0;

class Simulator {
 public:
  // `value`: a fixed value text for the counter to report; empty: drifting readings.
  explicit Simulator(const std::string& name, std::string value = {}) {
    char pattern[] = "/tmp/citac-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::perror("mkdtemp"), std::exit(1);
    dir_ = pattern;
    options.linkPath = dir_ + "/" + name;
    options.recordFile = dir_ + "/record";
    options.value = std::move(value);
    std::string error;
    pid_ = sim::StartPtyServerChild(options, error);
    if (pid_ < 0) std::fprintf(stderr, "simulator: %s\n", error.c_str()), std::exit(1);
  }
  ~Simulator() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::remove(options.recordFile.c_str());
    rmdir(dir_.c_str());
  }
  sim::ServerOptions options;

 private:
  std::string dir_;
  pid_t pid_;
};

}  // namespace bench
