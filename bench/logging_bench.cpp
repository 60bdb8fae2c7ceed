// A logging run of the whole program in real time: citac on a pseudo-terminal of its own, led
// by keys through the file choice and the setup to a run at interval 1 with stamps, against
// citac-sim on another. Figures: seconds of the run without a line, how late after the change
// of its second each reading was asked for (from the simulator's record), CPU per wall second.
// Then two runs of citac log side by side, each against a simulator of its own, one of them
// publishing to a broker on the loopback with a subscriber: the same lateness and CPU of each
// (_log without, _mqtt with), and how long after its line on standard output each reading
// reached the subscriber (mqtt_publish_ms_max).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
  double CpuSeconds() const;

 private:
  int master_ = -1;
};

double CpuSecondsOf(pid_t pid);
double Program::CpuSeconds() const {
  return CpuSecondsOf(pid);
}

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

// Starts citac-sim on `link` recording into `record`; returns the steady time of its start.
double StartSim(Child& sim, const std::string& link, const std::string& record) {
  sim.pid = fork();
  if (sim.pid < 0) Fail("fork");
  if (sim.pid == 0) {
    execl(CITAC_SIM_BIN, CITAC_SIM_BIN, "--link", link.c_str(), "--record", record.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The record counts from the simulator's start, which comes just before its link: taking the
  // link's appearance for it can only make the requests look later than they were.
  for (int i = 0; i < 5000; ++i) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) return bench::NowMs();
    usleep(200);
  }
  Fail("the simulator did not start");
}

// How late after the change of its second each stamped line's reading was asked for, at most.
double LateMax(const std::vector<int>& stamps, const std::vector<double>& requests,
               double simStartMs, double offsetMs) {
  if (requests.size() != stamps.size())
    Fail(std::to_string(requests.size()) + " requests for " + std::to_string(stamps.size()) +
         " lines");
  double lateMax = 0;
  for (size_t i = 0; i < stamps.size(); ++i) {
    const double dayMs = LocalDayMs(simStartMs + requests[i] + offsetMs);
    double late = dayMs - stamps[i] * 1000.0;
    if (late < -43'200'000) late += 86'400'000;  // across midnight
    lateMax = std::max(lateMax, late);
  }
  return lateMax;
}

double CpuSecondsOf(pid_t pid) {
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

// A child whose standard output the bench reads line by line, each line with its arrival time.
class Piped : public Child {
 public:
  void Start(const std::vector<std::string>& argv, const std::string& errLog) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
    pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
      const int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(fds[1], 1);
      dup2(err, 2);
      std::vector<char*> c;
      for (const std::string& a : argv) c.push_back(const_cast<char*>(a.c_str()));
      c.push_back(nullptr);
      execv(c[0], c.data());
      _exit(127);
    }
    close(fds[1]);
    fd = fds[0];
  }
  void Take() {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      close(fd);
      fd = -1;
      return;
    }
    const double now = bench::NowMs();
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        partial += buf[i];
        continue;
      }
      lines.push_back(partial);
      at.push_back(now);
      partial.clear();
    }
  }
  int fd = -1;
  std::string partial;
  std::vector<std::string> lines;
  std::vector<double> at;
};

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Fail("no free port");
  close(s);
  return ntohs(a.sin_port);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits up to 10 s for `text` in the file at `path`.
void WaitForText(const std::string& path, const std::string& text, const char* what) {
  for (int i = 0; i < 1000; ++i) {
    if (ReadAll(path).find(text) != std::string::npos) return;
    usleep(10'000);
  }
  Fail(std::string(what) + ":\n" + ReadAll(path));
}

// The two citac log runs side by side, one with --mqtt.
void LogRuns(const std::string& dir, double offsetMs) {
  const bool mqtt =
      CITAC_MQTT_BUILT && access(MOSQUITTO_BIN, X_OK) == 0 && access(MOSQUITTO_SUB_BIN, X_OK) == 0;
  if (!mqtt)
    std::fprintf(stderr, "logging_bench: no MQTT build or no mosquitto: no _mqtt figures\n");
  const int port = FreePort();
  Child broker;
  Piped sub;
  const std::string conf = dir + "/broker.conf", brokerLog = dir + "/broker.log";
  if (mqtt) {
    std::ofstream(conf) << "log_type subscribe\nlog_type error\nlistener " << port
                        << " 127.0.0.1\nallow_anonymous true\n";
    broker.pid = fork();
    if (broker.pid == 0) {
      const int log = open(brokerLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      execl(MOSQUITTO_BIN, MOSQUITTO_BIN, "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Listening once a connection is taken.
    for (int i = 0;; ++i) {
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      if (up) break;
      if (i == 1000) Fail("the broker did not start:\n" + ReadAll(brokerLog));
      usleep(10'000);
    }
    sub.Start({MOSQUITTO_SUB_BIN, "-h", "127.0.0.1", "-p", std::to_string(port), "-t",
               "bench/reading", "-q", "1"},
              dir + "/sub.err");
    WaitForText(brokerLog, " 1 bench/reading", "the subscriber did not subscribe");
  }

  struct Run {
    const char* suffix;
    Child sim;
    Piped log;
    std::string link, record, file;
    double simStartMs = 0, cpu0 = 0, wall0 = 0, cpu1 = 0, wall1 = 0;
  } runs[2];
  runs[0].suffix = "_log";
  runs[1].suffix = "_mqtt";
  const int count = mqtt ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    Run& r = runs[i];
    r.link = dir + "/counter" + std::to_string(i);
    r.record = dir + "/record" + std::to_string(i);
    r.file = dir + "/log" + std::to_string(i) + ".mer";
    r.simStartMs = StartSim(r.sim, r.link, r.record);
    std::vector<std::string> argv = {CITAC_BIN, "log", r.file, "--stamps", "--com1", r.link};
    if (i == 1)
      argv.insert(argv.end(), {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(port) + "/bench"});
    r.log.Start(argv, dir + "/log" + std::to_string(i) + ".err");
  }
  // CPU counts from the first reading on, when the start (and the connection) is done.
  auto pump = [&](double untilMs) {
    for (;;) {
      const int left = static_cast<int>(untilMs - bench::NowMs());
      if (left <= 0) return;
      std::vector<pollfd> p;
      std::vector<Piped*> of;
      for (Piped* c : {&runs[0].log, &runs[1].log, &sub})
        if (c->fd >= 0) {
          p.push_back({c->fd, POLLIN, 0});
          of.push_back(c);
        }
      if (p.empty()) return;
      if (poll(p.data(), p.size(), left) <= 0) continue;
      for (size_t k = 0; k < p.size(); ++k)
        if (p[k].revents) of[k]->Take();
    }
  };
  for (int i = 0; i < 300 && (runs[0].log.lines.empty() || runs[count - 1].log.lines.empty()); ++i)
    pump(bench::NowMs() + 20);
  for (int i = 0; i < count; ++i) {
    runs[i].cpu0 = CpuSecondsOf(runs[i].log.pid);
    runs[i].wall0 = bench::NowMs();
  }
  pump(bench::NowMs() + kRunSeconds * 1000);
  for (int i = 0; i < count; ++i) {
    runs[i].cpu1 = CpuSecondsOf(runs[i].log.pid);
    runs[i].wall1 = bench::NowMs();
    kill(runs[i].log.pid, SIGTERM);
  }
  // The last messages come after the runs end.
  pump(bench::NowMs() + 2000);
  for (int i = 0; i < count; ++i) {
    waitpid(runs[i].log.pid, nullptr, 0);
    runs[i].log.pid = -1;
  }

  for (int i = 0; i < count; ++i) {
    Run& r = runs[i];
    const std::vector<int> stamps = Stamps(r.file);
    if (stamps.size() < kRunSeconds - 2)
      Fail("citac log" + std::string(r.suffix) + ": only " + std::to_string(stamps.size()) +
           " lines");
    const std::set<int> seconds(stamps.begin(), stamps.end());
    const int span = stamps.back() - stamps.front() + 1;
    bench::Figure(("stamps_missing" + std::string(r.suffix)).c_str(),
                  static_cast<double>(span - static_cast<int>(seconds.size())));
    bench::Figure(("stamp_late_ms_max" + std::string(r.suffix)).c_str(),
                  LateMax(stamps, Requests(r.record), r.simStartMs, offsetMs));
    bench::Figure(("cpu_per_wall" + std::string(r.suffix)).c_str(),
                  (r.cpu1 - r.cpu0) / ((r.wall1 - r.wall0) / 1000.0));
    std::remove(r.file.c_str());
    std::remove(r.record.c_str());
  }
  if (!mqtt) return;
  const Piped& out = runs[1].log;
  if (sub.lines.size() < out.lines.size())
    Fail(std::to_string(sub.lines.size()) + " messages for " + std::to_string(out.lines.size()) +
         " readings");
  double publishMax = 0;
  for (size_t k = 0; k < out.lines.size(); ++k) {
    // The k-th message is the k-th reading: its value is in it.
    const std::string value = out.lines[k].substr(out.lines[k].find_last_of(' ') + 1);
    if (sub.lines[k].find("\"value\":\"" + value + "\"") == std::string::npos)
      Fail("message " + std::to_string(k) + " is not reading " + out.lines[k] + ": " +
           sub.lines[k]);
    publishMax = std::max(publishMax, sub.at[k] - out.at[k]);
  }
  bench::Figure("mqtt_publish_ms_max", publishMax);
  for (const std::string& f :
       {conf, brokerLog, dir + "/sub.err", dir + "/log0.err", dir + "/log1.err"})
    std::remove(f.c_str());
}

}  // namespace

int main() {
  char pattern[] = "/tmp/citac-logbench-XXXXXX";
  if (!mkdtemp(pattern)) Fail("mkdtemp");
  const std::string dir = pattern, link = dir + "/counter", record = dir + "/record",
                    file = dir + "/bench.mer";

  Child sim;
  const double offsetMs = WallOffsetMs();
  const double simStartMs = StartSim(sim, link, record);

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
  if (stamps.size() < kRunSeconds - 2) Fail("only " + std::to_string(stamps.size()) + " lines");
  const std::set<int> seconds(stamps.begin(), stamps.end());
  const int span = stamps.back() - stamps.front() + 1;
  bench::Figure("stamps_missing", static_cast<double>(span - static_cast<int>(seconds.size())));
  bench::Figure("stamp_late_ms_max", LateMax(stamps, Requests(record), simStartMs, offsetMs));
  std::remove(file.c_str());
  std::remove(record.c_str());
  LogRuns(dir, offsetMs);
  rmdir(dir.c_str());
  return 0;
}
