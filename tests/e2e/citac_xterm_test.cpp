// citac in a real xterm with its default settings, on a virtual X display: keys and clicks as
// the X server delivers them. xterm shows its screen to no one, so citac runs under `script`,
// which copies everything it writes to a file, and a tmux pane of the same size follows that
// file: its capture is what the xterm shows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "citac_session.h"

extern char** environ;

namespace {

using e2e::CStrings;
using e2e::Screen;
using e2e::TmuxSession;
using Clock = std::chrono::steady_clock;

// Slow start-ups on a loaded machine: the X server, xterm and a sanitized citac.
constexpr std::chrono::seconds kStartWait{60};
constexpr e2e::Ms kScreenWait{20000};
constexpr int kCols = 80, kRows = 25;

// Where `name` is found in PATH, empty when it is not.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// Our environment with `set` (NAME=VALUE) put in and the variables named in `drop` taken out.
std::vector<std::string> Environment(const std::vector<std::string>& set,
                                     const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string var = *e, name = var.substr(0, var.find('='));
    bool replaced = false;
    for (const std::string& s : set) replaced = replaced || s.starts_with(name + "=");
    for (const std::string& d : drop) replaced = replaced || d == name;
    if (!replaced) env.push_back(var);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// Starts argv with stdout and stderr to `log` and `fd3`, when given, as its descriptor 3.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& log,
            int fd3 = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  // A session of its own: no controlling terminal to stop it, and a process group that
  // everything it starts goes with.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> args = CStrings(argv), envp = CStrings(env);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Runs argv to its end; its standard output, empty when it failed.
std::string Output(std::vector<std::string> argv, std::vector<std::string> env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args = CStrings(argv), envp = CStrings(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (rc == 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// Ends a process group started here and reaps its leader.
void EndGroup(pid_t& pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(5);
  int status;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= until) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(e2e::Ms(10));
  }
  pid = -1;
}

// The processes working in `dir` that have not ended (a zombie has).
std::vector<pid_t> WorkingIn(const std::string& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e;
    if (std::filesystem::read_symlink(entry.path() / "cwd", e).string() != dir) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
    found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// citac and its simulator run in sessions of their own under `script`, which outlives xterm:
// whatever still works in the test's folder is ended, so that no run stays behind.
void EndWorkingIn(const std::string& dir) {
  for (pid_t pid : WorkingIn(dir)) kill(pid, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!WorkingIn(dir).empty() && Clock::now() < until) std::this_thread::sleep_for(e2e::Ms(10));
  for (pid_t pid : WorkingIn(dir)) kill(pid, SIGKILL);
}

class XtermTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xterm", "xdotool", "script"}) {
      tools_.push_back(FindProgram(tool));
      if (tools_.back().empty())
        GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
    }
  }
  void TearDown() override {
    mirror_.reset();
    EndWorkingIn(dir_.path());
    EndGroup(xterm_);
    EndGroup(xvfb_);
  }

  // The X server on a display it picks itself, said on descriptor 3.
  void StartDisplay() {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    xvfb_ = Spawn({tools_[0], "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
                  Environment({}, {}), dir_ / "xvfb.log", fds[1]);
    close(fds[1]);
    ASSERT_GT(xvfb_, 0);
    std::string number;
    const auto until = Clock::now() + kStartWait;
    while (number.find('\n') == std::string::npos && Clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display";
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  std::vector<std::string> XEnv() const { return Environment({"DISPLAY=" + display_}, {}); }

  // xterm with its defaults, in a UTF-8 locale; citac under `script` in the test's directory.
  void StartXterm() {
    const std::string command = "cd " + e2e::ShellQuote(dir_.path()) + " && exec " +
                                e2e::ShellQuote(CITAC_BIN) + " --simulate";
    xterm_ = Spawn({tools_[1], "-geometry", std::to_string(kCols) + "x" + std::to_string(kRows),
                    "-title", title_, "-e", tools_[3], "-q", "-f", "-c", command, screenLog_},
                   Environment({"DISPLAY=" + display_, "LANG=C.UTF-8"},
                               {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TERM"}),
                   dir_ / "xterm.log");
    ASSERT_GT(xterm_, 0);
    const auto until = Clock::now() + kStartWait;
    while (window_.empty() && Clock::now() < until) {
      std::string found = Output({tools_[2], "search", "--name", title_}, XEnv());
      window_ = found.substr(0, found.find('\n'));
      if (window_.empty()) std::this_thread::sleep_for(e2e::Ms(20));
    }
    ASSERT_FALSE(window_.empty()) << "no xterm window; xterm said: " << Said("xterm.log")
                                  << "\nXvfb said: " << Said("xvfb.log");
    struct stat st;
    while (stat(screenLog_.c_str(), &st) != 0 && Clock::now() < until)
      std::this_thread::sleep_for(e2e::Ms(20));
    ASSERT_EQ(stat(screenLog_.c_str(), &st), 0) << "citac did not start";
    mirror_ = std::make_unique<TmuxSession>(
        std::vector<std::string>{"tail", "-c", "+1", "-f", screenLog_});
    ASSERT_TRUE(mirror_->Ok()) << mirror_->Error();
    ASSERT_TRUE(mirror_->WaitForText("Alt+X Exit", kScreenWait)) << mirror_->Describe();
    // The pointer in the window gives it the keyboard (no window manager).
    std::string geometry = Output({tools_[2], "getwindowgeometry", window_}, XEnv());
    int w = 0, h = 0;
    size_t at = geometry.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geometry;
    ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w, &h), 2) << geometry;
    cellW_ = w / kCols;
    cellH_ = h / kRows;
    borderX_ = (w - cellW_ * kCols) / 2;
    borderY_ = (h - cellH_ * kRows) / 2;
    ASSERT_TRUE(
        Xdo({"mousemove", "--window", window_, std::to_string(w / 2), std::to_string(h / 2)}));
  }

  // What a program started here wrote into `log`.
  std::string Said(const std::string& log) const {
    std::ifstream in(dir_ / log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), tools_[2]);
    std::vector<std::string> env = XEnv();
    std::vector<char*> argv = CStrings(args), envp = CStrings(env);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // A left click at the middle of the cell (x, y).
  bool ClickCell(int x, int y) {
    return Xdo({"mousemove", "--window", window_,
                std::to_string(borderX_ + x * cellW_ + cellW_ / 2),
                std::to_string(borderY_ + y * cellH_ + cellH_ / 2)}) &&
           Xdo({"click", "1"});
  }
  bool WaitGone(std::string_view text) {
    return mirror_->WaitFor([&](const Screen& s) { return !s.Has(text); }, kScreenWait);
  }

  TempDir dir_{"citac-xterm"};
  const std::string screenLog_ = dir_ / "screen",
                    title_ = "citac-xterm-" + std::to_string(getpid());
  std::vector<std::string> tools_;  // Xvfb, xterm, xdotool, script
  pid_t xvfb_ = -1, xterm_ = -1;
  std::string display_, window_;
  int cellW_ = 0, cellH_ = 0, borderX_ = 0, borderY_ = 0;
  std::unique_ptr<TmuxSession> mirror_;
};

// Alt keys arrive as Alt keys (xterm sends them with Esc once asked), a click opens a menu.
TEST_F(XtermTest, AltOOpensTheFileDialogAndAClickOpensAMenu) {
  StartDisplay();
  ASSERT_FALSE(HasFatalFailure());
  StartXterm();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Xdo({"key", "alt+o"}));
  ASSERT_TRUE(mirror_->WaitForText("Vyber souboru", kScreenWait)) << mirror_->Describe();
  // Cancelled, it says that no file could be opened; Esc closes that too.
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  ASSERT_TRUE(mirror_->WaitForText("k souboru !", kScreenWait)) << mirror_->Describe();
  ASSERT_TRUE(Xdo({"key", "Escape"}));
  ASSERT_TRUE(WaitGone("k souboru !")) << mirror_->Describe();

  const int x = e2e::ColumnOf(mirror_->Last(), "Volba portu", 0);
  ASSERT_GE(x, 0) << mirror_->Describe();
  ASSERT_TRUE(ClickCell(x + 2, 0));
  ASSERT_TRUE(mirror_->WaitForText("COM 1", kScreenWait)) << mirror_->Describe();
}

}  // namespace
