// citac log as a service runs it: no terminal, readings to a pipe, ended by a signal, against
// citac-sim in real time; and the same bytes as the program's own logging run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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

// `citac log ARGS` in a session of its own with no terminal: standard input from /dev/null,
// standard output and error to pipes that the test reads.
class LogProcess {
 public:
  explicit LogProcess(const std::vector<std::string>& args) {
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
                  std::vector<std::string> extra = {}) {
    SimProcess::Options o;
    o.link = dir_ + "/counter" + std::to_string(i);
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

TEST_F(LogTest, FiveStampedReadingsInRealTimeToThePipeAndTheFile) {
  const std::string link = Sim(0), file = Path("five.mer");
  LogProcess log({file, "--stamps", "--com1", link, "--com2", Path("none")});
  ASSERT_TRUE(log.WaitForOut(5, Ms(9000))) << log.err;
  log.Signal(SIGTERM);
  ASSERT_EQ(log.Wait(Ms(5000)), 0) << log.err;
  EXPECT_EQ(log.err, "");
  const std::string text = ReadAll(file);
  EXPECT_EQ(text, log.out) << "each reading printed as its line is written";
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
}

TEST_F(LogTest, EachEndSignalAtInterval10LeavesTheThreeBufferedReadingsInTheFile) {
  const std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP};
  std::vector<std::unique_ptr<LogProcess>> logs;
  for (size_t i = 0; i < signals.size(); ++i)
    logs.push_back(std::make_unique<LogProcess>(std::vector<std::string>{
        Path("sig" + std::to_string(i) + ".mer"), "--interval", "10", "--com1", Sim(i)}));
  for (size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(strsignal(signals[i]));
    const std::string file = Path("sig" + std::to_string(i) + ".mer");
    ASSERT_TRUE(logs[i]->WaitForOut(3, Ms(40'000))) << logs[i]->err;
    EXPECT_EQ(ReadAll(file), "") << "a flush is due only after ten";
    logs[i]->Signal(signals[i]);
    EXPECT_EQ(logs[i]->Wait(Ms(5000)), 0) << logs[i]->err;
    EXPECT_EQ(LineCount(ReadAll(file)), 3);
    EXPECT_EQ(ReadAll(file), logs[i]->out);
  }
}

TEST_F(LogTest, ReaderOfTheReadingsGoingAwayLeavesTheRunGoing) {
  const std::string link = Sim(0), file = Path("pipe.mer");
  LogProcess log({file, "--com1", link});
  ASSERT_TRUE(log.WaitForOut(1, Ms(5000))) << log.err;
  log.CloseOut();
  for (int i = 0; i < 500 && LineCount(ReadAll(file)) < 3; ++i) usleep(10'000);
  EXPECT_GE(LineCount(ReadAll(file)), 3);
  log.Signal(SIGTERM);
  EXPECT_EQ(log.Wait(Ms(5000)), 0) << log.err;
  EXPECT_NE(log.err.find("standard output failed; the readings still go to"), std::string::npos)
      << log.err;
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

TEST_F(LogTest, SilentCounterEndsTheRunWithTheLinkFailure) {
  const std::string link = Sim(0, {"silent"}), file = Path("silent.mer");
  LogProcess log({file, "--com1", link});
  EXPECT_EQ(log.Wait(Ms(10'000)), 3);
  EXPECT_NE(log.err.find("communication with the counter failed"), std::string::npos) << log.err;
  EXPECT_EQ(ReadAll(file), "");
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
