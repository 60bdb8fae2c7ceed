// Loading a 100 MB measurement file into the viewer's lines, against the floor of reading the
// file once into memory and finding its line ends, and the resident memory the lines add.
// Every trial runs in a child of its own, so each starts from the same clean heap.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "viewer/data_lines.h"

namespace {

constexpr size_t kFileBytes = 100u * 1000 * 1000;
constexpr int kTrials = 5;

// Stamped readings a second apart, wrapping at midnight, with changing digits.
std::string WriteMeasurementFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::perror(path.c_str()), std::exit(1);
  size_t written = 0;
  unsigned seed = 12345;
  for (long second = 0; written < kFileBytes; ++second) {
    seed = seed * 1103515245u + 12345u;
    long t = second % 86400;
    char line[64];
    int n = std::snprintf(line, sizeof line, "%ld:%02ld:%02ld    %u.%02u\r\n", t / 3600,
                          t / 60 % 60, t % 60, 9999990u + (seed >> 16) % 20, (seed >> 8) % 100);
    std::fwrite(line, 1, n, f);
    written += n;
  }
  std::fclose(f);
  return path;
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// As fast a scan for line ends as the machine allows: sixteen bytes a step.
long CountLineEnds(const char* data, size_t size) {
  long ends = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= size; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    ends += __builtin_popcount(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
  }
#endif
  for (; i < size; ++i) ends += data[i] == '\n';
  return ends;
}

// The floor: the file read whole into a buffer of its size, then its line ends counted.
double FloorMs(const std::string& path) {
  double start = bench::NowMs();
  int fd = open(path.c_str(), O_RDONLY);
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
  double ms = bench::NowMs() - start;
  std::free(data);
  return ends > 0 ? ms : -1;
}

struct Load {
  double ms;
  double rssRatio;
};

Load LoadMs(const std::string& path, size_t fileBytes) {
  TDataLines lines;
  int longest = 0;
  long before = ResidentBytes();
  double start = bench::NowMs();
  viewer::LoadResult result = viewer::LoadDataLines(path, lines, longest);
  double ms = bench::NowMs() - start;
  long after = ResidentBytes();
  if (result.status != viewer::LoadStatus::kLoaded || lines.count < 1000000) std::exit(1);
  return {ms, static_cast<double>(after - before) / fileBytes};
}

// Runs `trial` in a child and returns the figures it sends back.
template <class Trial>
Load InChild(Trial trial) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    Load got = trial();
    ssize_t ignored = write(fds[1], &got, sizeof got);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  Load got{-1, -1};
  if (read(fds[0], &got, sizeof got) != sizeof got) got = {-1, -1};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.ms < 0) {
    std::fprintf(stderr, "viewer_bench: a trial failed\n");
    std::exit(1);
  }
  return got;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/citac-viewer-bench-XXXXXX";
  if (!mkdtemp(pattern)) std::perror("mkdtemp"), std::exit(1);
  const std::string dir = pattern;
  const std::string path = WriteMeasurementFile(dir + "/big.mer");
  size_t fileBytes = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    fileBytes = std::ftell(f);
    std::fclose(f);
  }

  std::vector<double> floor, load, rss;
  for (int i = 0; i < kTrials; ++i) {
    floor.push_back(InChild([&] { return Load{FloorMs(path), 0}; }).ms);
    Load got = InChild([&] { return LoadMs(path, fileBytes); });
    load.push_back(got.ms);
    rss.push_back(got.rssRatio);
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());

  bench::Figure("floor_ms", bench::Median(floor));
  bench::Figure("load_ms", bench::Median(load));
  bench::Figure("load_ratio", bench::Median(load) / bench::Median(floor));
  bench::Figure("rss_ratio", bench::Median(rss));
  return 0;
}
