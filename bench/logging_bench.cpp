// Logging runs in real time, paired in one run against a simulator each: the program on a
// pseudo-terminal of its own, led by keys through the file choice and the setup to a run at
// interval 1 with stamps, and `citac log --stamps` beside it. Figures of each (program_*,
// log_*): how late after the change of its second each reading was asked for (from the
// simulator's record against the wall clock), stamps missing and doubled, CPU per wall second.
// `logging_bench SECONDS` runs longer than the default 100 s (300 for the 300 readings).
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

constexpr int kDefaultRunSeconds = 100;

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
  // User and system time so far, in seconds.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) Fail("no statistics of a program");
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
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

// A simulator recording what it receives, and when it started on the steady clock.
struct RecordedSim {
  RecordedSim(const std::string& dir, const std::string& name)
      : link(dir + "/" + name), record(dir + "/" + name + ".record") {
    sim.pid = fork();
    if (sim.pid < 0) Fail("fork");
    if (sim.pid == 0) {
      execl(CITAC_SIM_BIN, CITAC_SIM_BIN, "--link", link.c_str(), "--record", record.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The record counts from the simulator's start, which comes just before its link: taking
    // the link's appearance for it can only make the requests look later than they were.
    for (int i = 0; i < 5000 && startMs == 0; ++i) {
      struct stat st {};
      if (lstat(link.c_str(), &st) == 0) startMs = bench::NowMs();
      usleep(200);
    }
    if (startMs == 0) Fail("the simulator did not start");
  }
  ~RecordedSim() { std::remove(record.c_str()); }
  std::string link, record;
  Child sim;
  double startMs = 0;
};

// `citac log FILE --stamps` on the simulator's line, its readings printed to /dev/null.
class LogCommand : public Child {
 public:
  LogCommand(const std::string& file, const std::string& link, const std::string& none) {
    pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execl(CITAC_BIN, CITAC_BIN, "log", file.c_str(), "--stamps", "--com1", link.c_str(), "--com2",
            none.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Ends it as a service manager would and waits for it.
  void End() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("citac log did not end with 0");
  }
};

// The figures of one run from its file and its simulator's record.
void Figures(const std::string& prefix, const std::string& file, const RecordedSim& sim,
             double offsetMs, double cpuPerWall, int runSeconds) {
  const std::vector<int> stamps = Stamps(file);
  const std::vector<double> requests = Requests(sim.record);
  if (stamps.size() < static_cast<size_t>(runSeconds - 3))
    Fail(prefix + ": only " + std::to_string(stamps.size()) + " lines");
  if (requests.size() != stamps.size())
    Fail(prefix + ": " + std::to_string(requests.size()) + " requests for " +
         std::to_string(stamps.size()) + " lines");
  const std::set<int> seconds(stamps.begin(), stamps.end());
  const int span = (stamps.back() - stamps.front() + 86'400) % 86'400 + 1;
  std::vector<double> lateness;
  for (size_t i = 0; i < stamps.size(); ++i) {
    const double dayMs = LocalDayMs(sim.startMs + requests[i] + offsetMs);
    double late = dayMs - stamps[i] * 1000.0;
    if (late < -43'200'000) late += 86'400'000;  // across midnight
    lateness.push_back(late);
  }
  auto figure = [&](const char* name, double value) {
    bench::Figure((prefix + name).c_str(), value);
  };
  figure("lateness_ms_median", bench::Median(lateness));
  figure("lateness_ms_max", *std::max_element(lateness.begin(), lateness.end()));
  figure("stamps_missing", static_cast<double>(span - static_cast<int>(seconds.size())));
  figure("stamps_doubled", static_cast<double>(stamps.size() - seconds.size()));
  figure("cpu_per_wall", cpuPerWall);
}

}  // namespace

int main(int argc, char** argv) {
  const int runSeconds = argc > 1 ? std::atoi(argv[1]) : kDefaultRunSeconds;
  if (runSeconds < 10) Fail("run at least 10 seconds");
  char pattern[] = "/tmp/citac-logbench-XXXXXX";
  if (!mkdtemp(pattern)) Fail("mkdtemp");
  const std::string dir = pattern, programFile = dir + "/program.mer", logFile = dir + "/log.mer",
                    none = dir + "/none";
  const double offsetMs = WallOffsetMs();
  double programCpu = 0, logCpu = 0;
  {
    RecordedSim programSim(dir, "program"), logSim(dir, "log");
    Program citac(dir, programSim.link);
    citac.Drain(1500);
    citac.Keys("\x1b[21~\x1bOC\x1bOB\r");  // F10, Right, Down, Enter: "COM 1"
    citac.Keys("\x1bs");                   // Alt+S: the file dialog
    citac.Keys(programFile + "\r");        // a new file, made at once
    citac.Keys("\x1bm");                   // Alt+M: the setup
    citac.Keys("1\t \r", 0);               // interval 1, stamps, "Spustit"
    LogCommand log(logFile, logSim.link, none);
    // Both settle in first: the figures are of the run, not of the start.
    citac.Drain(1000);
    const double programCpu0 = citac.CpuSeconds(), logCpu0 = log.CpuSeconds(),
                 wall0 = bench::NowMs();
    citac.Drain(runSeconds * 1000);
    const double wall = (bench::NowMs() - wall0) / 1000.0;
    programCpu = (citac.CpuSeconds() - programCpu0) / wall;
    logCpu = (log.CpuSeconds() - logCpu0) / wall;
    log.End();
    citac.Keys("\r");     // "UKONCIT MERENI A UKLADANI"
    citac.Keys("\x1bx");  // Alt+X
    Figures("program_", programFile, programSim, offsetMs, programCpu, runSeconds);
    Figures("log_", logFile, logSim, offsetMs, logCpu, runSeconds);
  }
  std::remove(programFile.c_str());
  std::remove(logFile.c_str());
  rmdir(dir.c_str());
  return 0;
}
