// A logging run of the whole program in real time: citac on a pseudo-terminal of its own, led
// by keys through the file choice and the setup to a run at interval 1 with stamps, against
// citac-sim on another. Figures: seconds of the run without a line, how late after the change
// of its second each reading was asked for (from the simulator's record), CPU per wall second.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"

namespace {

constexpr int kRunSeconds = 30;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "logging_bench: %s\n", why.c_str());
  std::exit(1);
}

// Milliseconds since the epoch on the wall clock at steady-clock time `steadyMs`.
double WallOffsetMs() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  const double steady = bench::NowMs();
  return wall.tv_sec * 1000.0 + wall.tv_nsec / 1e6 - steady;
}

// Milliseconds since local midnight of wall time `epochMs`.
double LocalDayMs(double epochMs) {
  const time_t secs = static_cast<time_t>(epochMs / 1000.0);
  tm local{};
  localtime_r(&secs, &local);
  return (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000.0 +
         (epochMs - secs * 1000.0);
}

class Child {
 public:
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
};

// The program on a pseudo-terminal; what it draws is read and dropped so it never blocks.
class Program : public Child {
 public:
  Program(const std::string& dir, const std::string& link) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    pid = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid < 0) Fail("forkpty: " + std::string(std::strerror(errno)));
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      const std::string none = dir + "/none";
      execl(CITAC_BIN, CITAC_BIN, "--com1", link.c_str(), "--com2", none.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Drains the screen output for `ms`.
  void Drain(int ms) {
    const double until = bench::NowMs() + ms;
    char buf[4096];
    for (;;) {
      const int left = static_cast<int>(until - bench::NowMs());
      if (left <= 0) return;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, left) > 0 && read(master_, buf, sizeof buf) <= 0) return;
    }
  }
  void Keys(const std::string& bytes, int thenMs = 400) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      Fail("cannot type into the program");
    Drain(thenMs);
  }
  // User and system time so far, in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) Fail("no statistics of the program");
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  int master_ = -1;
};

// Seconds since midnight of each stamped line of the file.
std::vector<int> Stamps(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int> stamps;
  std::string line;
  while (std::getline(in, line)) {
    int h = 0, m = 0, s = 0;
    if (std::sscanf(line.c_str(), "%d:%d:%d    ", &h, &m, &s) != 3)
      Fail("a line without a stamp: " + line);
    stamps.push_back(h * 3600 + m * 60 + s);
  }
  return stamps;
}

// Milliseconds since the simulator's start at which each "M" arrived.
std::vector<double> Requests(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> at;
  unsigned long ms;
  std::string hex;
  while (in >> ms >> hex)
    if (std::stoul(hex, nullptr, 16) == 'M') at.push_back(static_cast<double>(ms));
  return at;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/citac-logbench-XXXXXX";
  if (!mkdtemp(pattern)) Fail("mkdtemp");
  const std::string dir = pattern, link = dir + "/counter", record = dir + "/record",
                    file = dir + "/bench.mer";

  Child sim;
  const double offsetMs = WallOffsetMs();
  sim.pid = fork();
  if (sim.pid < 0) Fail("fork");
  if (sim.pid == 0) {
    execl(CITAC_SIM_BIN, CITAC_SIM_BIN, "--link", link.c_str(), "--record", record.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The record counts from the simulator's start, which comes just before its link: taking the
  // link's appearance for it can only make the requests look later than they were.
  double simStartMs = 0;
  for (int i = 0; i < 5000; ++i) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
      simStartMs = bench::NowMs();
      break;
    }
    usleep(200);
  }
  if (simStartMs == 0) Fail("the simulator did not start");

  {
    Program citac(dir, link);
    citac.Drain(1500);
    citac.Keys("\x1b[21~\x1bOC\x1bOB\r");  // F10, Right, Down, Enter: "COM 1"
    citac.Keys("\x1bs");                   // Alt+S: the file dialog
    citac.Keys(file + "\r");               // a new file, made at once
    citac.Keys("\x1bm");                   // Alt+M: the setup
    citac.Keys("1\t \r", 0);               // interval 1, stamps, "Spustit"
    const double cpu0 = citac.CpuSeconds(), wall0 = bench::NowMs();
    citac.Drain(kRunSeconds * 1000);
    const double cpu1 = citac.CpuSeconds(), wall1 = bench::NowMs();
    citac.Keys("\r");     // "UKONCIT MERENI A UKLADANI"
    citac.Keys("\x1bx");  // Alt+X
    bench::Figure("cpu_per_wall", (cpu1 - cpu0) / ((wall1 - wall0) / 1000.0));
  }

  const std::vector<int> stamps = Stamps(file);
  const std::vector<double> requests = Requests(record);
  if (stamps.size() < kRunSeconds - 2) Fail("only " + std::to_string(stamps.size()) + " lines");
  if (requests.size() != stamps.size())
    Fail(std::to_string(requests.size()) + " requests for " + std::to_string(stamps.size()) +
         " lines");
  const std::set<int> seconds(stamps.begin(), stamps.end());
  const int span = stamps.back() - stamps.front() + 1;
  double lateMax = 0;
  for (size_t i = 0; i < stamps.size(); ++i) {
    const double dayMs = LocalDayMs(simStartMs + requests[i] + offsetMs);
    double late = dayMs - stamps[i] * 1000.0;
    if (late < -43'200'000) late += 86'400'000;  // across midnight
    lateMax = std::max(lateMax, late);
  }
  bench::Figure("stamps_missing", static_cast<double>(span - static_cast<int>(seconds.size())));
  bench::Figure("stamp_late_ms_max", lateMax);

  std::remove(file.c_str());
  std::remove(record.c_str());
  rmdir(dir.c_str());
  return 0;
}
