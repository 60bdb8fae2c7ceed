// Running short of memory: the report says so, with every line counted and what the file needs,
// and holds no figure from part of the file, however many readers share it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "readings/data_lines.h"
#include "readings/growing_array.h"
#include "readings/measurement_stats_run.h"
#include "temp_dir.h"

namespace {

// Arrays may map no more than `bytes` while it lives.
class MappingLimit {
 public:
  explicit MappingLimit(size_t bytes) { readings::largestMapping = bytes; }
  ~MappingLimit() { readings::largestMapping = SIZE_MAX; }
};

// `n` stamped readings with a gap now and then and a jump back, a line of text every 401.
std::string Log(int n, int64_t& lines) {
  std::string text;
  unsigned seed = 11;
  int t = 3600;
  lines = 0;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    t += (seed >> 16) % 97 == 0 ? 3 : 1;
    if (i == n / 2) t -= 100;
    const int d = t % 86400;
    char line[64];
    std::snprintf(line, sizeof line, "%d:%02d:%02d    %u.%03u\r\n", d / 3600, d / 60 % 60, d % 60,
                  9999990u + (seed >> 8) % 20, (seed >> 4) % 1000);
    text += line;
    ++lines;
    if (i % 401 == 0) {
      text += "ERR\r\n";
      ++lines;
    }
  }
  return text;
}

void ExpectShort(const readings::StatsReport& r, int64_t lines) {
  EXPECT_TRUE(r.memoryShort);
  EXPECT_EQ(r.lines, lines);
  EXPECT_EQ(r.neededBytes, lines * 16);
  // Nothing from the part that was read.
  EXPECT_EQ(r.readings, 0);
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.stretches.empty());
  EXPECT_EQ(r.gaps, 0);
  EXPECT_EQ(r.missing, 0);
  EXPECT_TRUE(r.points.empty());
  EXPECT_TRUE(r.minText.empty());
}

// From no mapping at all, through room for each reader's readings but not for their phase, the
// file read by one reader or many, from its bytes or from a window's lines.
TEST(StatsMemory, AShortageGivesTheLinesAndTheNeedAndNoFigure) {
  TempDir dir;
  int64_t lines = 0;
  const std::string file = dir.Write("run.mer", Log(40000, lines));
  TDataLines window;
  ASSERT_EQ(window.Open(file).status, readings::LoadStatus::kLoaded);
  for (size_t limit : {size_t{0}, size_t{1} << 16, size_t{1} << 17}) {
    for (int threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(testing::Message() << limit << " bytes, " << threads << " threads");
      readings::StatsOptions options;
      options.threads = threads;
      options.readerBytes = 20000;
      options.readerLines = 1000;
      MappingLimit shortage(limit);
      for (int run = 0; run < 2; ++run) {
        readings::StatsReport r;
        ASSERT_EQ(readings::AnalyzeFile(file, options, r).status, readings::ReadStatus::kOk);
        ExpectShort(r, lines);
      }
      ExpectShort(readings::AnalyzeLines(window, options), lines);
    }
  }
  // With the room back, the figures.
  readings::StatsReport r;
  ASSERT_EQ(readings::AnalyzeFile(file, {}, r).status, readings::ReadStatus::kOk);
  EXPECT_FALSE(r.memoryShort);
  EXPECT_EQ(r.readings, 40000);
  EXPECT_FALSE(r.points.empty());
}

// Under a real limit of address space, in a child process: far too little gives the shortage
// with every line counted, twice the resident need the figures of a run without a limit.
TEST(StatsMemory, UnderALimitOfAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a limit of address space; the stats_memory "
                  "test runs a build without it";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer cannot run under a limit of address space; the stats_memory "
                  "test runs a build without it";
#endif
#endif
  TempDir dir;
  int64_t lines = 0;
  const std::string file = dir.Write("run.mer", Log(1000000, lines));
  auto status = [](const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) return std::stoll(line.substr(line.find(':') + 1)) * 1024;
    return 0LL;
  };
  struct Outcome {
    long long memoryShort = -1, lines = -1, readings = -1, points = -1;
    long double adev = 0;
    long long peak = 0;  // the child's resident bytes at most
  };
  // The report of a child limited to `extra` bytes of address space beyond what it has (0: no
  // limit).
  auto inChild = [&](long long extra, int threads) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      if (extra > 0) {
        const rlim_t bytes = static_cast<rlim_t>(status("VmSize:") + extra);
        const rlimit rl{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
      }
      readings::StatsOptions options;
      options.threads = threads;
      readings::StatsReport r;
      readings::AnalyzeFile(file, options, r);
      Outcome o{r.memoryShort,
                r.lines,
                r.readings,
                static_cast<long long>(r.points.size()),
                r.points.empty() ? 0 : r.points.back().adev,
                0};
      if (write(fds[1], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) _exit(3);
      _exit(0);
    }
    close(fds[1]);
    Outcome o;
    EXPECT_EQ(read(fds[0], &o, sizeof o), static_cast<ssize_t>(sizeof o));
    close(fds[0]);
    int wstatus = 0;
    rusage usage{};
    EXPECT_EQ(wait4(child, &wstatus, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    o.peak = usage.ru_maxrss * 1024LL;
    return o;
  };
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const Outcome full = inChild(0, threads);
    ASSERT_EQ(full.memoryShort, 0);
    ASSERT_EQ(full.readings, 1000000);
    for (int run = 0; run < 3; ++run) {
      const Outcome tight = inChild(1 << 20, threads);
      EXPECT_EQ(tight.memoryShort, 1);
      EXPECT_EQ(tight.lines, lines);
      EXPECT_EQ(tight.readings, 0);
      EXPECT_EQ(tight.points, 0);
    }
    // The address space the process holds already (helpers' arenas among it) and twice the
    // child's resident need.
    const Outcome room = inChild(2 * full.peak, threads);
    EXPECT_EQ(room.memoryShort, 0);
    EXPECT_EQ(room.readings, full.readings);
    EXPECT_EQ(room.points, full.points);
    EXPECT_EQ(room.adev, full.adev);
  }
}

}  // namespace
