// citac log as a service runs it: no terminal, readings to a pipe, ended by a signal, against
// citac-sim in real time; and the same bytes as the program's own logging run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::Ms;
using e2e::SimProcess;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

int LineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The file's lines as standard output prints them: LF alone.
std::string Unix(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Seconds since midnight of each line's H:MM:SS stamp.
std::vector<int> StampSeconds(const std::string& text) {
  std::vector<int> seconds;
  for (const std::string& line : Lines(text)) {
    int h, m, s;
    if (std::sscanf(line.c_str(), "%d:%d:%d", &h, &m, &s) == 3)
      seconds.push_back(h * 3600 + m * 60 + s);
  }
  return seconds;
}

double WallMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// `citac log ARGS` in a session of its own with no terminal: standard input from /dev/null,
// standard output and error to pipes that the test reads.
class LogProcess {
 public:
  // `args` after "citac log"; with `shell`, args[0] is a script that sh -c runs with citac as
  // $0 and the other args after it.
  explicit LogProcess(const std::vector<std::string>& args, bool shell = false) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<std::string> argv = {CITAC_BIN, "log"};
      argv.insert(argv.end(), args.begin(), args.end());
      if (shell) {
        argv = {"/bin/sh", "-c", args[0], CITAC_BIN};
        argv.insert(argv.end(), args.begin() + 1, args.end());
      }
      std::vector<char*> c;
      for (std::string& a : argv) c.push_back(a.data());
      c.push_back(nullptr);
      execv(c[0], c.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~LogProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads what the pipes hold, waiting at most `ms` for something.
  void Pump(int ms) {
    // A closed end is left out (poll skips a negative descriptor).
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return;
    char buf[4096];
    if (p[0].revents) Take(out_, out, buf, sizeof buf);
    if (p[1].revents) Take(err_, err, buf, sizeof buf);
  }
  bool WaitForOut(int lines, Ms timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (LineCount(out) < lines && std::chrono::steady_clock::now() < until) Pump(20);
    return LineCount(out) >= lines;
  }
  // The exit code once it has ended (-1 when it did not within `timeout`, 128 + a signal).
  int Wait(Ms timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      Pump(20);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        for (int i = 0; i < 50 && (out_ >= 0 || err_ >= 0); ++i) Pump(10);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // To its whole process group, as a service manager's stop or Ctrl+C does.
  void SignalGroup(int sig) { kill(-pid_, sig); }
  pid_t Pid() const { return pid_; }
  // The reader of the readings goes away.
  void CloseOut() {
    close(out_);
    out_ = -1;
  }

  std::string out, err;

 private:
  void Take(int& fd, std::string& to, char* buf, size_t size) {
    const ssize_t n = read(fd, buf, size);
    if (n > 0) {
      to.append(buf, static_cast<size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool ended_ = false;
};

// A simulator of its own in a directory of its own.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (SimProcess& s : sims_) s.Stop();
  }
  // Starts simulator `i` and returns the link to its line.
  std::string Sim(size_t i, std::vector<std::string> faults = {},
                  std::vector<std::string> extra = {}, std::string record = {}) {
    SimProcess::Options o;
    o.link = dir_ + "/counter" + std::to_string(i);
    o.record = std::move(record);
    o.faults = std::move(faults);
    o.extra = std::move(extra);
    EXPECT_TRUE(sims_[i].Start(o)) << sims_[i].Error();
    return o.link;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  TempDir scratch_{"citac-logcmd"};
  const std::string dir_ = scratch_.path();
  SimProcess sims_[3];
};

TEST_F(LogTest, FiveStampedReadingsInRealTimeToThePipeAndTheFileEachAskedForAtItsSecond) {
  const std::string record = Path("record");
  const std::string link = Sim(0, {}, {}, record), file = Path("five.mer");
  // The record counts from the simulator's start, just before its link appeared: taking now
  // for it can only make the requests look later than they were.
  const double simStartWallMs = WallMs();
  LogProcess log({file, "--stamps", "--com1", link, "--com2", Path("none")});
  ASSERT_TRUE(log.WaitForOut(5, Ms(9000))) << log.err;
  log.Signal(SIGTERM);
  ASSERT_EQ(log.Wait(Ms(5000)), 0) << log.err;
  EXPECT_EQ(log.err, "");
  const std::string text = ReadAll(file);
  EXPECT_EQ(Unix(text), log.out) << "each reading printed as its line, LF-ended";
  std::istringstream lines(text);
  std::string line;
  std::vector<int> seconds;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r' &&
                e2e::IsStampedLine(line.substr(0, line.size() - 1)))
        << line;
    int h, m, s;
    if (std::sscanf(line.c_str(), "%d:%d:%d", &h, &m, &s) == 3)
      seconds.push_back(h * 3600 + m * 60 + s);
  }
  ASSERT_GE(seconds.size(), 5u);
  for (size_t i = 1; i < seconds.size(); ++i)
    EXPECT_EQ((seconds[i] - seconds[i - 1] + 86400) % 86400, 1) << "one a second";

  // Each "M" reached the counter within the second its stamp names (the benchmark measures
  // how early in it).
  std::ifstream in(record);
  std::vector<double> requests;
  long ms;
  std::string hex;
  while (in >> ms >> hex)
    if (std::stoul(hex, nullptr, 16) == 'M') requests.push_back(simStartWallMs + ms);
  ASSERT_EQ(requests.size(), seconds.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    const time_t wall = static_cast<time_t>(requests[i] / 1000);
    tm local{};
    localtime_r(&wall, &local);
    const double dayMs = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000.0 +
                         (requests[i] - wall * 1000.0);
    double late = dayMs - seconds[i] * 1000.0;
    if (late < -43'200'000) late += 86'400'000;
    EXPECT_GT(late, -100) << "reading " << i << " asked for before its second";
    EXPECT_LT(late, 1000) << "reading " << i << " asked for after its second";
  }
}

// How many readings the simulator of `record` has been asked for.
int Requests(const std::string& record) {
  std::ifstream in(record);
  int n = 0;
  long ms;
  std::string hex;
  while (in >> ms >> hex)
    if (std::stoul(hex, nullptr, 16) == 'M') ++n;
  return n;
}

TEST_F(LogTest, EachEndSignalToTheGroupWithGroupedWritesLeavesTheBufferedReadingsInTheFile) {
  // Interval 3 with --group: the first group is due only with the third reading, and a reading
  // is printed only once written. The first run has the built-in simulator, in the group's way
  // of the signal; it is ended after its first group, the others while two readings wait.
  const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
  std::vector<std::unique_ptr<LogProcess>> logs;
  for (size_t i = 0; i < signals.size(); ++i) {
    std::vector<std::string> args = {Path("sig" + std::to_string(i) + ".mer"), "--interval", "3",
                                     "--group"};
    if (i == 0) {
      args.push_back("--simulate");
    } else {
      args.insert(args.end(), {"--com1", Sim(i, {}, {}, Path("record" + std::to_string(i)))});
    }
    logs.push_back(std::make_unique<LogProcess>(args));
  }
  // The built-in simulator's run last: the others are caught before their first group.
  for (size_t i : {1, 2, 0}) {
    SCOPED_TRACE(strsignal(signals[i]));
    const std::string file = Path("sig" + std::to_string(i) + ".mer");
    if (i == 0) {
      ASSERT_TRUE(logs[i]->WaitForOut(3, Ms(20'000))) << logs[i]->err;
    } else {
      const std::string record = Path("record" + std::to_string(i));
      const auto until = std::chrono::steady_clock::now() + Ms(20'000);
      while (Requests(record) < 2 && std::chrono::steady_clock::now() < until) logs[i]->Pump(20);
      ASSERT_EQ(Requests(record), 2) << logs[i]->err;
      EXPECT_EQ(ReadAll(file), "") << "a group is written only with its third reading";
      EXPECT_EQ(logs[i]->out, "") << "nothing printed before it is written";
    }
    logs[i]->SignalGroup(signals[i]);
    EXPECT_EQ(logs[i]->Wait(Ms(5000)), 0) << logs[i]->err;
    EXPECT_EQ(logs[i]->err, "") << "no link failure, no hang-up";
    EXPECT_EQ(Unix(ReadAll(file)), logs[i]->out);
    EXPECT_GE(LineCount(ReadAll(file)), 2);
  }
}

// A device named that is not there: the advice is the devices there are, not to name one.
TEST_F(LogTest, AMissingNamedDeviceIsRefusedWithTheDevicesThereAre) {
  LogProcess log({Path("none.mer"), "--com1", Path("ttyUSB9")});
  EXPECT_EQ(log.Wait(Ms(5000)), 3) << log.err;
  EXPECT_NE(log.err.find("citac log: COM1: " + Path("ttyUSB9") + " does not exist; "),
            std::string::npos)
      << log.err;
  EXPECT_TRUE(log.err.find("; the serial devices present are /dev/") != std::string::npos ||
              log.err.find("; no serial device is present\n") != std::string::npos)
      << log.err;
  EXPECT_EQ(log.err.find("name the device"), std::string::npos) << log.err;
}

TEST_F(LogTest, HeadThreeEndsTheRunWithEveryReadingInTheFile) {
  const std::string link = Sim(0), file = Path("head.mer");
  const std::string status = Path("status");
  LogProcess log(
      {"{ \"$0\" log \"$1\" --com1 \"$2\"; echo $? >\"$3\"; } | head -3", file, link, status},
      true);
  // The test reads what head passed on.
  EXPECT_EQ(log.Wait(Ms(15'000)), 0) << log.err;
  EXPECT_EQ(ReadAll(status), "0\n") << "citac log's own exit status";
  EXPECT_EQ(LineCount(log.out), 3);
  EXPECT_EQ(log.out.find('\r'), std::string::npos) << "LF line ends on standard output";
  EXPECT_GE(LineCount(ReadAll(file)), 3);
  EXPECT_EQ(ReadAll(file).substr(0, log.out.size() + 3),
            Lines(log.out)[0] + "\r\n" + Lines(log.out)[1] + "\r\n" + Lines(log.out)[2] + "\r\n");
  EXPECT_EQ(log.err, "");
}

TEST_F(LogTest, CitacLogEndsWithExitZeroWhenItsReaderGoes) {
  const std::string link = Sim(0), file = Path("pipe.mer");
  LogProcess log({file, "--com1", link});
  ASSERT_TRUE(log.WaitForOut(1, Ms(5000))) << log.err;
  log.CloseOut();
  EXPECT_EQ(log.Wait(Ms(5000)), 0) << log.err;
  EXPECT_GE(LineCount(ReadAll(file)), 2) << "the reading that found no reader is in the file";
  EXPECT_EQ(log.err, "");
}

TEST_F(LogTest, SecondRunOnTheSameFileIsRefusedWithItsHolderNamed) {
  const std::string file = Path("shared.mer");
  LogProcess first({file, "--com1", Sim(0)});
  ASSERT_TRUE(first.WaitForOut(1, Ms(5000))) << first.err;
  {
    LogProcess second({file, "--append", "--com1", Sim(1)});
    EXPECT_EQ(second.Wait(Ms(5000)), 4) << second.err;
    EXPECT_NE(second.err.find("shared.mer: being written by another run (citac, process " +
                              std::to_string(first.Pid()) + ")"),
              std::string::npos)
        << second.err;
  }
  ASSERT_TRUE(first.WaitForOut(3, Ms(5000))) << first.err;
  first.Signal(SIGTERM);
  ASSERT_EQ(first.Wait(Ms(5000)), 0) << first.err;
  EXPECT_EQ(Unix(ReadAll(file)), first.out) << "every reading of the first run, none else";

  // Once it has ended, the same file is continued.
  LogProcess third({file, "--append", "--count", "2", "--com1", Sim(1)});
  ASSERT_EQ(third.Wait(Ms(10'000)), 0) << third.err;
  EXPECT_EQ(Unix(ReadAll(file)), first.out + third.out);
}

TEST_F(LogTest, NamedPipeAsTheFileIsRefused) {
  const std::string link = Sim(0), fifo = Path("fifo.mer");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* mode : {"--append", "--rewrite"}) {
    LogProcess log({fifo, mode, "--com1", link});
    EXPECT_EQ(log.Wait(Ms(5000)), 4) << log.err;
    EXPECT_NE(log.err.find("fifo.mer: not a regular file"), std::string::npos) << log.err;
    EXPECT_EQ(log.out, "");
  }
}

TEST_F(LogTest, CountWithIsoStampsEndsByItselfWithTodaysDate) {
  const std::string link = Sim(0), file = Path("iso.mer");
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char today[16];
  strftime(today, sizeof today, "%Y-%m-%dT", &local);
  LogProcess log({"--count=3", "--stamps=iso", "--com1", link, "--", file});
  ASSERT_EQ(log.Wait(Ms(10'000)), 0) << log.err;
  const std::vector<std::string> lines = Lines(ReadAll(file));
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    // 2026-12-25T09:59:50+01:00, four blanks, the value, CR.
    ASSERT_GT(line.size(), 30u) << line;
    if (line.compare(0, 11, today) != 0) {
      EXPECT_EQ(line.substr(11, 8), "00:00:0") << "only across midnight another date: " << line;
    }
    EXPECT_TRUE(line[13] == ':' && line[16] == ':' && (line[19] == '+' || line[19] == '-') &&
                line[22] == ':')
        << line;
    EXPECT_EQ(line.substr(25, 4), "    ") << line;
    EXPECT_EQ(line.back(), '\r');
  }
  EXPECT_EQ(Unix(ReadAll(file)), log.out);
}

TEST_F(LogTest, UnpluggedCounterWithReconnectIsTakenUpAgainWithTheGapInTheStamps) {
  const std::string link = Sim(0), file = Path("unplug.mer");
  LogProcess log({file, "--reconnect", "--stamps", "--com1", link});
  ASSERT_TRUE(log.WaitForOut(2, Ms(5000))) << log.err;
  // The adapter pulled: the line hangs up and its device goes; it is back after 3 s.
  sims_[0].Stop();
  const auto gone = std::chrono::steady_clock::now();
  while (log.err.find("trying again every second\n") == std::string::npos &&
         std::chrono::steady_clock::now() < gone + Ms(5000))
    log.Pump(20);
  EXPECT_NE(log.err.find("link lost"), std::string::npos) << log.err;
  while (std::chrono::steady_clock::now() < gone + Ms(3000)) log.Pump(20);
  const int before = LineCount(log.out);
  Sim(0);
  while (log.err.find("missed\n") == std::string::npos &&
         std::chrono::steady_clock::now() < gone + Ms(15'000))
    log.Pump(20);
  ASSERT_NE(log.err.find("readings missed"), std::string::npos) << log.err;
  ASSERT_TRUE(log.WaitForOut(before + 2, Ms(5000))) << log.err;
  log.Signal(SIGTERM);
  ASSERT_EQ(log.Wait(Ms(5000)), 0) << log.err;

  const std::vector<int> seconds = StampSeconds(ReadAll(file));
  EXPECT_EQ(Unix(ReadAll(file)), log.out);
  int gaps = 0;
  for (size_t i = 1; i < seconds.size(); ++i) {
    const int step = (seconds[i] - seconds[i - 1] + 86400) % 86400;
    EXPECT_GE(step, 1) << "no reading doubled";
    if (step >= 3) ++gaps;
  }
  EXPECT_EQ(gaps, 1) << ReadAll(file);
  // "reconnected after N s, M readings missed": as many missed as the stamps leave out.
  int after = 0, missed = 0;
  const size_t at = log.err.find("reconnected after");
  ASSERT_EQ(std::sscanf(log.err.c_str() + at, "reconnected after %d s, %d readings missed", &after,
                        &missed),
            2)
      << log.err;
  EXPECT_GE(after, 3);
  const int span = (seconds.back() - seconds.front() + 86400) % 86400 + 1;
  EXPECT_EQ(span - static_cast<int>(seconds.size()), missed) << log.err;
}

TEST_F(LogTest, SigkillLosesAtMostTheReadingBeingExchanged) {
  const std::string link = Sim(0), file = Path("kill.mer");
  LogProcess log({file, "--com1", link});
  ASSERT_TRUE(log.WaitForOut(3, Ms(8000))) << log.err;
  log.Signal(SIGKILL);
  EXPECT_EQ(log.Wait(Ms(5000)), 128 + SIGKILL);
  const std::string text = ReadAll(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "no line cut in half";
  // Printed only once written: all that was shown is in the file, and at most the one being
  // shown when the kill came is not.
  EXPECT_EQ(Unix(text).substr(0, log.out.size()), log.out);
  EXPECT_LE(LineCount(text), LineCount(log.out) + 1);
}

TEST_F(LogTest, BuiltInSimulatorEndsWhenCitacIsKilled) {
  LogProcess log({Path("sim.mer"), "--simulate"});
  ASSERT_TRUE(log.WaitForOut(1, Ms(8000))) << log.err;
  std::ifstream children("/proc/" + std::to_string(log.Pid()) + "/task/" +
                         std::to_string(log.Pid()) + "/children");
  std::vector<pid_t> sims;
  for (pid_t pid; children >> pid;) sims.push_back(pid);
  ASSERT_EQ(sims.size(), 2u) << "a simulated counter on COM1 and on COM2";
  log.Signal(SIGKILL);
  EXPECT_EQ(log.Wait(Ms(5000)), 128 + SIGKILL);
  auto ended = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    return all.empty() || close == std::string::npos || all[close + 2] == 'Z';
  };
  for (pid_t pid : sims) {
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
      gone = ended(pid);
      if (!gone) usleep(20'000);
    }
    EXPECT_TRUE(gone) << "simulator " << pid << " outlived citac";
  }
}

TEST_F(LogTest, ExistingFileIsRefusedAndLeftAlone) {
  const std::string link = Sim(0), file = Path("old.mer");
  std::ofstream(file, std::ios::binary) << "old\r\n";
  LogProcess log({file, "--com1", link});
  EXPECT_EQ(log.Wait(Ms(5000)), 2);
  EXPECT_NE(log.err.find("exists; give --append to continue it or --rewrite to start it anew"),
            std::string::npos)
      << log.err;
  EXPECT_EQ(ReadAll(file), "old\r\n");
  EXPECT_EQ(log.out, "");
}

TEST_F(LogTest, SilentCounterEndsTheRunWithTheLinkFailureAndTheSameCommandCanRunAgain) {
  const std::string link = Sim(0, {"silent"}), file = Path("silent.mer");
  for (int attempt = 0; attempt < 2; ++attempt) {
    LogProcess log({file, "--com1", link});
    EXPECT_EQ(log.Wait(Ms(10'000)), 3) << "not refused for a file left by the first";
    EXPECT_NE(log.err.find("communication with the counter failed"), std::string::npos) << log.err;
    struct stat st {};
    EXPECT_NE(lstat(file.c_str(), &st), 0) << "the empty file it made is gone";
  }
}

// The program and citac log against the same unchanging value: the same file, byte for byte.
class LogLikeTheProgram : public CitacTest {};

TEST_F(LogLikeTheProgram, WritesTheSameBytesAsTheProgramsRunAndTakesTheSamePortLock) {
  // More than ten characters, blanks among them: the cut and the text kept as they are.
  const std::string value = " 1.2345678 MHz";
  SimProcess::Options o;
  o.link = dir_ + "/counter";
  o.extra = {"--value", value};
  ASSERT_TRUE(sim_.Start(o)) << sim_.Error();
  session_ = std::make_unique<e2e::TmuxSession>(
      std::vector<std::string>{CITAC_BIN, "--com1", o.link, "--com2", dir_ + "/none"});
  ASSERT_TRUE(S().WaitForText("Alt+X Exit")) << S().Describe();
  ChoosePort();
  const std::string programFile = S().Dir() + "/program.mer";
  ASSERT_TRUE(S().Keys({"M-s"}));
  ASSERT_TRUE(S().WaitForText("Vyber souboru")) << S().Describe();
  ASSERT_TRUE(S().Text(programFile));
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(WaitForGone("Vyber souboru")) << S().Describe();
  ASSERT_TRUE(S().Keys({"M-m"}));
  ASSERT_TRUE(S().WaitForText("ZADEJTE PARAMETRY UKLADANI")) << S().Describe();
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(S().WaitForText("MERENI A UKLADANI DAT")) << S().Describe();
  for (int i = 0; i < 600 && LineCount(ReadAll(programFile)) < 3; ++i) usleep(10'000);
  ASSERT_TRUE(S().Keys({"Enter"}));
  ASSERT_TRUE(WaitForGone("MERENI A UKLADANI DAT")) << S().Describe();
  const std::string program = ReadAll(programFile);
  ASSERT_GE(LineCount(program), 3);

  {
    // The program holds the port: a headless run on it is refused.
    LogProcess busy({dir_ + "/busy.mer", "--com1", o.link});
    EXPECT_EQ(busy.Wait(Ms(5000)), 3) << busy.err;
    EXPECT_NE(busy.err.find("COM1"), std::string::npos) << busy.err;
  }
  ASSERT_TRUE(S().Keys({"M-x"}));
  e2e::PaneState state;
  ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();

  const std::string logFile = dir_ + "/log.mer";
  LogProcess log({logFile, "--com1", o.link});
  ASSERT_TRUE(log.WaitForOut(LineCount(program), Ms(10'000))) << log.err;
  log.Signal(SIGTERM);
  ASSERT_EQ(log.Wait(Ms(5000)), 0) << log.err;
  EXPECT_EQ(ReadAll(logFile), program);
  EXPECT_EQ(program.substr(0, 12), " 1.2345678\r\n") << "the value cut to ten characters";
  std::remove(logFile.c_str());
  std::remove((dir_ + "/busy.mer").c_str());
}

}  // namespace
