#pragma once
// A logging run alone on virtual time: a scripted reading source, a sink that records what the
// application would be told, and a scratch directory for the measurement files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "logging/logging_run.h"
#include "platform/virtual_line.h"
#include "temp_dir.h"

// A full disk for this process while it lasts: no regular file may grow past `bytes`, and a
// write beyond fails (EFBIG) instead of raising SIGXFSZ.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes = 0) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit full = old_;
    full.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &full);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction_);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &old_);
    sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  struct sigaction oldAction_ {};
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// "V1\r\nV2\r\n" for the readings of a run without stamps.
inline std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "V" + std::to_string(i) + "\r\n";
  return s;
}

struct RecordingSink : logging::LoggingSink {
  void ReadingFailed() override { ++readingFailures; }
  void FileFailed(const logging::FileResult& r) override { fileFailures.push_back(r.error); }
  void MeasuringChanged(bool measuring) override { changes.push_back(measuring); }
  void SampleTaken(const platform::DateTime&, std::string_view line) override {
    taken.emplace_back(line);
  }
  void SampleWritten(std::string_view line) override { written.emplace_back(line); }
  int readingFailures = 0;
  std::vector<int> fileFailures;  // errno of each
  std::vector<bool> changes;
  std::vector<std::string> taken;    // each reading's line, as it was buffered
  std::vector<std::string> written;  // each reading's line, once it was written
};

class LoggingFixture : public ::testing::Test {
 protected:
  // The file as a new choice leaves it: created empty.
  LoggingFixture() {
    state.OutputFile.Bind(file);
    EXPECT_TRUE(state.OutputFile.Create().ok());
  }

  // Idle calls every 10 ms of virtual time, for `ms` milliseconds.
  void Idle(unsigned ms) {
    for (unsigned t = 0; t < ms; t += 10) {
      clock.AdvanceUs(10'000);
      run.SampleTick();
    }
  }
  // Idle time until `n` more readings have been asked for (at most a day).
  void IdleForReadings(size_t n) {
    const size_t target = fetchedAtMs.size() + n;
    for (int i = 0; i < 8'640'000 && fetchedAtMs.size() < target; ++i) Idle(10);
  }
  std::string FileText() const { return ReadAll(file); }

  TempDir dir{"citac-log"};
  std::string file = dir / "test.mer";
  platform::VirtualClock clock{{12, 0, 0, 50}};
  // Readings given out first; after them "V1", "V2", .. by the number of the request.
  std::deque<std::string> script;
  std::vector<uint64_t> fetchedAtMs;
  std::function<void()> onFetch;  // what the exchange does meanwhile
  logging::LoggingState state;
  RecordingSink sink;
  logging::LoggingRun run{state, clock,
                          [this](std::string& value) {
                            fetchedAtMs.push_back(clock.NowMs());
                            if (onFetch) onFetch();
                            if (!script.empty()) {
                              value = script.front();
                              script.pop_front();
                            } else {
                              value = "V" + std::to_string(fetchedAtMs.size());
                            }
                          },
                          sink};
};
