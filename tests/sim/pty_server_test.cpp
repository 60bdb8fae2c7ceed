// Pacing of the counter's answers, and the server on a real pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/frame_check.h"
#include "sim/pty_server.h"
#include "sim_scratch.h"

namespace {

using namespace std::chrono;
using Bytes = std::vector<uint8_t>;
using Time = sim::LinePacer::Time;

constexpr Time kSlot = nanoseconds(8'333'333);  // 10 bits at 1200 baud

std::vector<Time> DueTimes(sim::LinePacer& pacer) {
  std::vector<Time> times;
  for (const auto& due : pacer.TakeDue(Time::max())) times.push_back(due.at);
  return times;
}

TEST(LinePacer, EachByteIsCompleteAtTheEndOfItsSlotAndChunksFollowTheirGaps) {
  sim::LinePacer pacer(1200);
  const Time arrival = seconds(5);
  pacer.Add(arrival, {{0, {'M'}}, {2, {0x02, '1', '7'}}});
  std::vector<Time> t = DueTimes(pacer);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_NEAR((t[0] - arrival).count(), kSlot.count(), 1);
  EXPECT_NEAR((t[1] - t[0]).count(), (milliseconds(2) + kSlot).count(), 1);
  EXPECT_NEAR((t[2] - t[1]).count(), kSlot.count(), 1);
  EXPECT_NEAR((t[3] - t[2]).count(), kSlot.count(), 1);
}

TEST(LinePacer, AnswersQueueBehindWhatTheLineIsStillSending) {
  sim::LinePacer pacer(1200);
  pacer.Add(Time(0), {{0, {'S'}}});
  pacer.Add(Time(1'000'000), {{0, {'1'}}});  // arrives while the first echo is on the line
  std::vector<Time> t = DueTimes(pacer);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NEAR((t[1] - t[0]).count(), kSlot.count(), 1);
  // A later byte finds the line free and starts at once.
  pacer.Add(seconds(1), {{0, {'M'}}});
  EXPECT_NEAR((pacer.NextDue() - seconds(1)).count(), kSlot.count(), 1);
}

TEST(LinePacer, TakesOnlyWhatIsDueAndDropsTheLineAfterTheLastByte) {
  sim::LinePacer pacer(1200);
  pacer.Add(Time(0), {{0, {'M'}}, {0, {'a', 'b'}}, {0, {}, true}, {0, {'x'}}});
  EXPECT_TRUE(pacer.TakeDue(kSlot - nanoseconds(1)).empty());
  auto first = pacer.TakeDue(kSlot * 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].byte, 'M');
  EXPECT_EQ(first[1].byte, 'a');
  auto rest = pacer.TakeDue(Time::max());
  ASSERT_EQ(rest.size(), 2u) << "nothing after the hangup";
  EXPECT_EQ(rest[0].byte, 'b');
  EXPECT_TRUE(rest[1].hangup);
  EXPECT_EQ(rest[1].at, rest[0].at);
  EXPECT_TRUE(pacer.Empty());
}

TEST(LinePacer, LongAnswersDoNotDriftFromTheLineRate) {
  sim::LinePacer pacer(1200);
  pacer.Add(Time(0), {{0, Bytes(1200, 'x')}});
  std::vector<Time> t = DueTimes(pacer);
  ASSERT_EQ(t.size(), 1200u);
  EXPECT_EQ(t.back(), seconds(10)) << "1200 bytes of 10 bits at 1200 baud";
}

// The simulator in its scratch folder, talked to over its link as the program would.
class PtyServer : public SimInScratch {
 protected:
  void TearDown() override {
    EndSim();
    if (fd_ >= 0) close(fd_);
  }

  void Start() { StartSim(); }
  // Opens the link as the program does: raw, 1200 8N1.
  void Open() {
    fd_ = open(options_.linkPath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd_, 0) << strerror(errno);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd_, &tio), 0);
    cfmakeraw(&tio);
    tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8 | CLOCAL | CREAD;
    cfsetispeed(&tio, B1200);
    cfsetospeed(&tio, B1200);
    ASSERT_EQ(tcsetattr(fd_, TCSANOW, &tio), 0);
  }
  // Reads until `pause` passes without a byte; each byte with its time after `from`.
  struct Got {
    Bytes bytes;
    std::vector<double> ms;
    bool hungUp = false;
  };
  Got ReadUntilPause(steady_clock::time_point from, milliseconds pause = milliseconds(150)) {
    Got got;
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(pause.count())) <= 0) return got;
      uint8_t b;
      if (read(fd_, &b, 1) != 1) {
        got.hungUp = true;
        return got;
      }
      got.bytes.push_back(b);
      got.ms.push_back(duration<double, std::milli>(steady_clock::now() - from).count());
    }
  }
  bool LinkExists() const {
    struct stat st {};
    return lstat(options_.linkPath.c_str(), &st) == 0;
  }
  std::string RecordText() const {
    std::ifstream in(options_.recordFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  int fd_ = -1;
};

TEST_F(PtyServer, AnswersAReadingPacedAtTheLineRateAndRecordsWhatItHears) {
  Start();
  Open();
  auto sent = steady_clock::now();
  ASSERT_EQ(write(fd_, "M", 1), 1);
  Got got = ReadUntilPause(sent);
  ASSERT_GE(got.bytes.size(), 5u);
  EXPECT_EQ(got.bytes[0], 'M');
  Bytes frame(got.bytes.begin() + 1, got.bytes.end());
  EXPECT_EQ(frame[0], 0x02);
  EXPECT_EQ(frame[1], '1');
  std::string covered(frame.begin() + 1, frame.end() - 1);
  EXPECT_EQ(frame.back(), serial::FrameCheck(covered));
  EXPECT_EQ(covered.substr(1, 5), "1000.") << covered;

  const double slotMs = 1000.0 / 120.0;
  // Generous bounds: only that the bytes are spread over their line time, not bunched.
  EXPECT_GT(got.ms[0], 0.8 * slotMs) << "the echo takes its own byte time";
  EXPECT_GT(got.ms.back(), 0.8 * got.bytes.size() * slotMs);
  EXPECT_GT(got.ms.back() - got.ms[1], 0.8 * (frame.size() - 1) * slotMs);

  std::string record = RecordText();
  ASSERT_FALSE(record.empty());
  unsigned long ms = 0;
  char hex[3] = {};
  ASSERT_EQ(std::sscanf(record.c_str(), "%lu %2s\n", &ms, hex), 2) << record;
  EXPECT_EQ(std::string(hex), "4D");
  EXPECT_EQ(record.back(), '\n');

  // The line stays up between the program's opens.
  close(fd_);
  fd_ = -1;
  Open();
  ASSERT_EQ(write(fd_, "x", 1), 1);
  EXPECT_EQ(ReadUntilPause(steady_clock::now()).bytes, Bytes{'x'});

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(LinkExists());
}

TEST_F(PtyServer, HangupFaultDropsTheLineAfterTheLastAnswerAndRemovesTheLink) {
  options_.faults = {"hangup-after=1"};
  options_.value = "12.5";
  // A program that reads late still gets all that came before the line dropped.
  for (milliseconds late : {milliseconds(0), milliseconds(300)}) {
    SCOPED_TRACE(late.count());
    Start();
    Open();
    ASSERT_EQ(write(fd_, "M", 1), 1);
    std::this_thread::sleep_for(late);
    Got got = ReadUntilPause(steady_clock::now(), milliseconds(2000));
    EXPECT_TRUE(got.hungUp);
    ASSERT_EQ(got.bytes.size(), 8u) << "echo, lead, function, 12.5, check";
    EXPECT_EQ(got.bytes[0], 'M');
    std::string covered(got.bytes.begin() + 2, got.bytes.end() - 1);
    EXPECT_EQ(covered, "112.5");
    EXPECT_EQ(got.bytes.back(), serial::FrameCheck(covered));
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(LinkExists());
    close(fd_);
    fd_ = -1;
  }
}

TEST_F(PtyServer, ReplacesAnOldLinkButNoOtherFile) {
  ASSERT_EQ(symlink("/nonexistent/pts", options_.linkPath.c_str()), 0);
  Start();
  Open();
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;

  for (bool directory : {false, true}) {
    if (directory) {
      ASSERT_EQ(mkdir(options_.linkPath.c_str(), 0700), 0);
    } else {
      std::ofstream(options_.linkPath) << "keep";
    }
    std::string error;
    EXPECT_EQ(sim::StartPtyServerChild(options_, error), -1);
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
    struct stat st {};
    ASSERT_EQ(lstat(options_.linkPath.c_str(), &st), 0) << "left in place";
    EXPECT_EQ(S_ISDIR(st.st_mode), directory);
    if (directory) {
      rmdir(options_.linkPath.c_str());
    } else {
      std::ifstream in(options_.linkPath);
      std::string text;
      in >> text;
      EXPECT_EQ(text, "keep");
      unlink(options_.linkPath.c_str());
    }
  }
}

// Waits a few seconds at most for `pid` to end; a program that goes on serving is ended.
bool Exited(pid_t pid, int& status) {
  auto deadline = steady_clock::now() + seconds(5);
  while (steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    usleep(5000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// The program's command line: what it answers and what it refuses.
TEST_F(PtyServer, CommandLine) {
  const std::string link = dir_ / "counter", plain = dir_ / "plain";
  std::ofstream(plain) << "data";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: citac-sim", ""},
      {{"--version"}, 0, "citac-sim ", ""},
      {{}, 2, "", "--link PATH is required"},
      {{"--bogus"}, 2, "", "citac-sim: unknown option '--bogus'; see 'citac-sim --help'\n"},
      {{"--link"}, 2, "", "needs a value"},
      {{"--link", link, "--fault", "loud"}, 2, "", "unknown fault 'loud'"},
      {{"--link", link, "--fault", "bad-check=0"}, 2, "", "unknown fault"},
      {{"--link", link, "--function", "B"}, 2, "", "1 to 9 or A"},
      {{"--link", link, "--latency", "2ms"}, 2, "", "latency"},
      {{"--link", link, "--value", std::string(198, '1')}, 2, "", "1 to 197 characters"},
      {{"--link", plain}, 2, "", "not a symbolic link"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    std::vector<char*> argv = {const_cast<char*>(CITAC_SIM_BIN)};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = dir_ / "out", err = dir_ / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, CITAC_SIM_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_TRUE(Exited(pid, status)) << "still running";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    auto text = [](const std::string& path) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_NE(text(out).find(c.out), std::string::npos) << text(out);
    EXPECT_NE(text(err).find(c.err), std::string::npos) << text(err);
  }
  std::ifstream in(plain);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "data");
}

}  // namespace
