#pragma once
// Shared pieces of the file benchmarks: a generated measurement file in a directory of its
// own, the floor of reading a file once and finding its line ends, resident memory, and trials
// run each in a child of its own so that every one starts from the same clean heap.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_timing.h"

namespace bench {

// A measurement file of stamped readings a second apart (wrapping at midnight, changing
// digits): about `bytes` bytes or `count` lines, whichever comes first; removed with its
// directory at the end. The directory is made under `where`.
class MeasurementFile {
 public:
  explicit MeasurementFile(size_t bytes, long count = LONG_MAX, const std::string& where = "/tmp") {
    std::string pattern = where + "/citac-bench-file-XXXXXX";
    if (!mkdtemp(pattern.data())) std::perror("mkdtemp"), std::exit(1);
    dir_ = pattern;
    path = dir_ + "/run.mer";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::perror(path.c_str()), std::exit(1);
    unsigned seed = 12345;
    for (long second = 0; size < bytes && lines < count; ++second) {
      seed = seed * 1103515245u + 12345u;
      long t = second % 86400;
      char line[64];
      int n = std::snprintf(line, sizeof line, "%ld:%02ld:%02ld    %u.%02u\r\n", t / 3600,
                            t / 60 % 60, t % 60, 9999990u + (seed >> 16) % 20, (seed >> 8) % 100);
      std::fwrite(line, 1, n, f);
      size += n;
      ++lines;
    }
    std::fclose(f);
  }
  ~MeasurementFile() {
    std::remove(path.c_str());
    rmdir(dir_.c_str());
  }
  std::string path;
  size_t size = 0;
  long lines = 0;

 private:
  std::string dir_;
};

inline long ResidentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// As fast a scan for line ends as the machine allows: sixteen bytes a step, counted in
// byte-wide sums that are added up every 255 steps.
inline long CountLineEnds(const char* data, size_t size) {
  long ends = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= size) {
    __m128i counts = _mm_setzero_si128();
    for (int step = 0; step < 255 && i + 16 <= size; ++step, i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, lf));
    }
    __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    ends += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
  }
#endif
  for (; i < size; ++i) ends += data[i] == '\n';
  return ends;
}

// The floor: the file read whole into a buffer of its size, then its line ends counted;
// milliseconds, or −1 when the file could not be read.
inline double FloorMs(const std::string& path) {
  double start = NowMs();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  char* data = static_cast<char*>(std::malloc(size));
  for (off_t at = 0; at < size;) {
    ssize_t got = read(fd, data + at, size - at);
    if (got <= 0) std::exit(1);
    at += got;
  }
  close(fd);
  long ends = CountLineEnds(data, size);
  double ms = NowMs() - start;
  std::free(data);
  return ends > 0 ? ms : -1;
}

// What one trial measured; a negative `ms` is a failed trial.
struct Trial {
  double ms;
  double other = 0;
};

// Runs `trial` in a child and returns what it measured; a failed trial ends the benchmark.
template <class Run>
Trial InChild(Run run) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    Trial got = run();
    ssize_t ignored = write(fds[1], &got, sizeof got);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  Trial got{-1};
  if (read(fds[0], &got, sizeof got) != sizeof got) got = {-1};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.ms < 0) {
    std::fprintf(stderr, "a trial failed\n");
    std::exit(1);
  }
  return got;
}

}  // namespace bench
