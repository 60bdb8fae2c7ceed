#pragma once
// Shared pieces of the benchmarks: a simulator child on a pseudo-terminal, timing, figures.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline void Figure(const char* name, double value) {
  std::printf("%s %.4g\n", name, value);
}

}  // namespace bench
