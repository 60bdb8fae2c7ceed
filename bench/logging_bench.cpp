// Logging runs in real time, paired in one run against a simulator each: the program on a
// pseudo-terminal of its own, led by keys through the file choice and the setup to a run at
// interval 1 with stamps, and `citac log --stamps` beside it. Figures of each (program_*,
// log_*): how late after the change of its second each reading was asked for (from the
// simulator's record against the wall clock), stamps missing and doubled, CPU per wall second.
// A third run beside them, `citac log --stamps --mqtt` to a broker on the loopback with a
// subscriber (mqtt_*), has the same figures and mqtt_publish_ms_max: how long after its line on
// standard output each reading reached the subscriber.
// `logging_bench SECONDS` runs longer than the default 100 s (300 for the 300 readings).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts `argv` with standard input from /dev/null, standard output to `out` (a descriptor, -1
// for /dev/null) and standard error to the file `errLog`.
pid_t Spawn(const std::vector<std::string>& argv, int out, const std::string& errLog) {
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(err, 2);
    std::vector<char*> c;
    for (const std::string& a : argv) c.push_back(const_cast<char*>(a.c_str()));
    c.push_back(nullptr);
    execv(c[0], c.data());
    _exit(127);
  }
  return pid;
}

bool Listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return up;
}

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

// The lines of a pipe, each with the steady time it came.
struct TimedLines {
  int fd = -1;
  std::string partial;
  std::vector<std::string> lines;
  std::vector<double> at;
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
};

// `citac log FILE --stamps --mqtt` on the simulator's line with a broker and a subscriber of
// its own; a thread of the bench reads the readings and the messages as they come.
class MqttRun : public Child {
 public:
  // Null when this build has no MQTT or the broker is not installed.
  static std::unique_ptr<MqttRun> Start(const std::string& dir, const std::string& file,
                                        const std::string& link, const std::string& none) {
    if (!CITAC_MQTT_BUILT || access(MOSQUITTO_BIN, X_OK) != 0 ||
        access(MOSQUITTO_SUB_BIN, X_OK) != 0) {
      std::fprintf(stderr, "logging_bench: no MQTT in this build or no mosquitto: no mqtt_*\n");
      return nullptr;
    }
    return std::unique_ptr<MqttRun>(new MqttRun(dir, file, link, none));
  }
  ~MqttRun() {
    Stop();
    for (const std::string& f : {conf_, brokerLog_, dir_ + "/sub.err", dir_ + "/mqtt.err"})
      std::remove(f.c_str());
  }
  // Ends the run as a service manager would, then gives the last messages two seconds.
  void End() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      Fail("citac log --mqtt did not end with 0:\n" + ReadAll(dir_ + "/mqtt.err"));
    usleep(2'000'000);
    Stop();
  }
  // The most a reading's message came after its line; every reading must have come.
  double PublishMsMax() {
    std::lock_guard lock(m_);
    if (messages_.lines.size() < out_.lines.size())
      Fail(std::to_string(messages_.lines.size()) + " messages for " +
           std::to_string(out_.lines.size()) + " readings");
    double most = 0;
    for (size_t k = 0; k < out_.lines.size(); ++k) {
      // The k-th message is the k-th reading: its value is in it.
      const std::string& line = out_.lines[k];
      const std::string value = line.substr(line.find_last_of(' ') + 1);
      if (messages_.lines[k].find("\"value\":\"" + value + "\"") == std::string::npos)
        Fail("message " + std::to_string(k) + " is not reading " + line + ": " +
             messages_.lines[k]);
      most = std::max(most, messages_.at[k] - out_.at[k]);
    }
    return most;
  }

 private:
  MqttRun(const std::string& dir, const std::string& file, const std::string& link,
          const std::string& none)
      : dir_(dir), conf_(dir + "/broker.conf"), brokerLog_(dir + "/broker.log") {
    const int port = FreePort();
    std::ofstream(conf_) << "log_type subscribe\nlog_type error\nlistener " << port
                         << " 127.0.0.1\nallow_anonymous true\n";
    broker_.pid = Spawn({MOSQUITTO_BIN, "-c", conf_}, -1, brokerLog_);
    for (int i = 0; !Listening(port); ++i) {
      if (i == 1000) Fail("the broker did not start:\n" + ReadAll(brokerLog_));
      usleep(10'000);
    }
    messages_.fd = Piped(sub_,
                         {MOSQUITTO_SUB_BIN, "-h", "127.0.0.1", "-p", std::to_string(port), "-t",
                          "bench/reading", "-q", "1"},
                         dir + "/sub.err");
    for (int i = 0; ReadAll(brokerLog_).find(" 1 bench/reading") == std::string::npos; ++i) {
      if (i == 1000) Fail("the subscriber did not subscribe:\n" + ReadAll(dir + "/sub.err"));
      usleep(10'000);
    }
    out_.fd = Piped(*this,
                    {CITAC_BIN, "log", file, "--stamps", "--com1", link, "--com2", none, "--mqtt",
                     "mqtt://127.0.0.1:" + std::to_string(port) + "/bench"},
                    dir + "/mqtt.err");
    reader_ = std::thread([this] { Read(); });
  }
  static int Piped(Child& child, const std::vector<std::string>& argv, const std::string& err) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
    child.pid = Spawn(argv, fds[1], err);
    close(fds[1]);
    return fds[0];
  }
  void Read() {
    while (!stop_) {
      pollfd p[2] = {{out_.fd, POLLIN, 0}, {messages_.fd, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      std::lock_guard lock(m_);
      if (p[0].revents) out_.Take();
      if (p[1].revents) messages_.Take();
    }
  }
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  std::string dir_, conf_, brokerLog_;
  Child broker_, sub_;
  std::mutex m_;
  TimedLines out_, messages_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runSeconds = argc > 1 ? std::atoi(argv[1]) : kDefaultRunSeconds;
  if (runSeconds < 10) Fail("run at least 10 seconds");
  char pattern[] = "/tmp/citac-logbench-XXXXXX";
  if (!mkdtemp(pattern)) Fail("mkdtemp");
  const std::string dir = pattern, programFile = dir + "/program.mer", logFile = dir + "/log.mer",
                    mqttFile = dir + "/mqtt.mer", none = dir + "/none";
  const double offsetMs = WallOffsetMs();
  double programCpu = 0, logCpu = 0, mqttCpu = 0;
  {
    RecordedSim programSim(dir, "program"), logSim(dir, "log"), mqttSim(dir, "mqtt");
    Program citac(dir, programSim.link);
    citac.Drain(1500);
    citac.Keys("\x1b[21~\x1bOC\x1bOB\r");  // F10, Right, Down, Enter: "COM 1"
    citac.Keys("\x1bs");                   // Alt+S: the file dialog
    citac.Keys(programFile + "\r");        // a new file, made at once
    citac.Keys("\x1bm");                   // Alt+M: the setup
    citac.Keys("1\t \r", 0);               // interval 1, stamps, "Spustit"
    LogCommand log(logFile, logSim.link, none);
    std::unique_ptr<MqttRun> mqtt = MqttRun::Start(dir, mqttFile, mqttSim.link, none);
    // All settle in first: the figures are of the run, not of the start.
    citac.Drain(1000);
    const double programCpu0 = citac.CpuSeconds(), logCpu0 = log.CpuSeconds(),
                 mqttCpu0 = mqtt ? mqtt->CpuSeconds() : 0, wall0 = bench::NowMs();
    citac.Drain(runSeconds * 1000);
    const double wall = (bench::NowMs() - wall0) / 1000.0;
    programCpu = (citac.CpuSeconds() - programCpu0) / wall;
    logCpu = (log.CpuSeconds() - logCpu0) / wall;
    if (mqtt) mqttCpu = (mqtt->CpuSeconds() - mqttCpu0) / wall;
    log.End();
    if (mqtt) mqtt->End();
    citac.Keys("\r");     // "UKONCIT MERENI A UKLADANI"
    citac.Keys("\x1bx");  // Alt+X
    Figures("program_", programFile, programSim, offsetMs, programCpu, runSeconds);
    Figures("log_", logFile, logSim, offsetMs, logCpu, runSeconds);
    if (mqtt) {
      Figures("mqtt_", mqttFile, mqttSim, offsetMs, mqttCpu, runSeconds);
      bench::Figure("mqtt_publish_ms_max", mqtt->PublishMsMax());
    }
  }
  std::remove(programFile.c_str());
  std::remove(logFile.c_str());
  std::remove(mqttFile.c_str());
  rmdir(dir.c_str());
  return 0;
}
