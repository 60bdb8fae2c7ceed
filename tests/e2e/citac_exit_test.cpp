// How citac ends: the terminal given back however it ends, the simulators stopped, the reason
// a device could not be used printed once the screen is restored.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "citac_session.h"

namespace {

using e2e::Screen;
using e2e::TmuxSession;

// citac under a shell that stays after it and reports its exit status and whether the
// terminal's modes came back; `env` (NAME=VALUE ...) goes before the command.
std::vector<std::string> UnderShell(const std::string& args, const std::string& env = "") {
  std::string script = "before=$(stty -g); " + env + " " + e2e::ShellQuote(CITAC_BIN) + " " + args +
                       "; status=$?; [ \"$(stty -g)\" = \"$before\" ] && tty=same || "
                       "tty=changed; echo \"CITAC-EXIT $status TTY $tty\"; exec sleep 600";
  return {"sh", "-c", script};
}

// Gone, or ended and waiting only to be reaped by whoever adopted it.
bool Ended(int pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip, state;
  return stat >> skip >> skip >> state && state == "Z";
}

// The simulators' private directories now in `tmp`.
std::set<std::string> SimulatorDirs(const std::string& tmp) {
  std::set<std::string> dirs;
  for (const auto& entry : std::filesystem::directory_iterator(tmp))
    if (entry.path().filename().string().rfind("citac-simulate-", 0) == 0)
      dirs.insert(entry.path());
  return dirs;
}

// The pids of the children of `parent` (the simulators are children of citac).
std::vector<int> Children(int parent) {
  std::vector<int> pids;
  FILE* p = popen(("pgrep -P " + std::to_string(parent)).c_str(), "r");
  if (!p) return pids;
  for (int pid; std::fscanf(p, "%d", &pid) == 1;) pids.push_back(pid);
  pclose(p);
  return pids;
}

TEST(CitacExit, ASignalRestoresTheTerminalAndStopsTheSimulators) {
  // A TMPDIR of its own, so the simulators of tests running beside it are not counted.
  TempDir scratch("citac-exit");
  const std::string tmp = scratch.path();
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGSEGV}) {
    TmuxSession s(UnderShell("--simulate", "TMPDIR=" + e2e::ShellQuote(tmp)));
    ASSERT_TRUE(s.Ok()) << s.Error();
    ASSERT_TRUE(s.WaitForText("Alt+X Exit")) << s.Describe();
    std::vector<int> shell = Children(std::stoi(s.Format("#{pane_pid}")));
    ASSERT_EQ(shell.size(), 1u) << "citac under the shell";
    std::vector<int> simulators = Children(shell[0]);
    EXPECT_EQ(simulators.size(), 2u) << "a simulator for COM1 and one for COM2";
    ASSERT_EQ(kill(shell[0], sig), 0);
    std::string expected = "CITAC-EXIT " + std::to_string(128 + sig) + " TTY same";
    EXPECT_TRUE(s.WaitForText(expected)) << "signal " << sig << "\n" << s.Describe();
    EXPECT_FALSE(s.Last().Has("Alt+X Exit")) << "the full screen is gone";
    // The simulators went with it.
    for (int pid : simulators) {
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        gone = Ended(pid);
        if (!gone) usleep(10000);
      }
      EXPECT_TRUE(gone) << "simulator " << pid << " after signal " << sig;
    }
    for (const std::string& dir : SimulatorDirs(tmp))
      ADD_FAILURE() << dir << " left after signal " << sig;
  }
}

// The terminal's modes the program changes, as tmux keeps them for the pane: all back to the
// shell's once it ended.
constexpr const char* kShellModes = "alternate 0 cursor 1 keypad 0 mouse 0000";
std::string TerminalModes(TmuxSession& s) {
  return s.Format(
      "alternate #{alternate_on} cursor #{cursor_flag} keypad #{keypad_cursor_flag} mouse "
      "#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}#{mouse_sgr_flag}");
}

TEST(CitacExit, ASignalDuringAReadoutEndsItAndRestoresTheTerminal) {
  TempDir scratch("citac-exit");
  const std::string tmp = scratch.path();
  struct Case {
    int signal;
    const char* key;
  };
  for (Case c : {Case{SIGTERM, "F8"}, Case{SIGHUP, "F9"}, Case{SIGINT, "F8"}}) {
    SCOPED_TRACE(std::string(c.key) + " signal " + std::to_string(c.signal));
    TmuxSession s(UnderShell("--simulate", "TMPDIR=" + e2e::ShellQuote(tmp)));
    ASSERT_TRUE(s.Ok()) << s.Error();
    ASSERT_TRUE(s.WaitForText("Alt+X Exit")) << s.Describe();
    // COM 1 is the first item of the port menu.
    ASSERT_TRUE(s.Keys({"F10", "Right", "Down"}));
    ASSERT_TRUE(s.WaitForText("COM 2")) << s.Describe();
    ASSERT_TRUE(s.Keys({"Enter"}));
    ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return !sc.Has("COM 2"); })) << s.Describe();
    ASSERT_TRUE(s.Keys({c.key}));
    ASSERT_TRUE(s.WaitFor([&](const Screen& sc) {
      return e2e::IsReading(std::string(c.key) == "F8" ? e2e::Value(sc) : e2e::LargeValue(sc));
    })) << s.Describe();
    EXPECT_NE(TerminalModes(s), kShellModes) << "the program's own modes are on";
    std::vector<int> shell = Children(std::stoi(s.Format("#{pane_pid}")));
    ASSERT_EQ(shell.size(), 1u);
    ASSERT_EQ(kill(shell[0], c.signal), 0);
    EXPECT_TRUE(s.WaitForText("CITAC-EXIT " + std::to_string(128 + c.signal) + " TTY same"))
        << s.Describe();
    EXPECT_FALSE(s.Last().Has(e2e::kReadoutTitle)) << s.Describe();
    EXPECT_FALSE(s.Last().Has("Alt+X Exit")) << s.Describe();
    EXPECT_EQ(TerminalModes(s), kShellModes);
  }
  for (const std::string& dir : SimulatorDirs(tmp)) ADD_FAILURE() << dir << " left";
}

// The terminal window closed during a readout: no terminal is left to restore, but the program
// ends at once and takes its simulators and their directory with it.
TEST(CitacExit, TheTerminalClosedDuringAReadoutEndsTheProgramAndItsSimulators) {
  TempDir scratch("citac-exit");
  const std::string tmp = scratch.path();
  {
    TmuxSession s({"env", "TMPDIR=" + tmp, CITAC_BIN, "--simulate"});
    ASSERT_TRUE(s.Ok()) << s.Error();
    ASSERT_TRUE(s.WaitForText("Alt+X Exit")) << s.Describe();
    const int citac = std::stoi(s.Format("#{pane_pid}"));
    std::vector<int> pids = Children(citac);
    ASSERT_EQ(pids.size(), 2u) << "a simulator for COM1 and one for COM2";
    pids.push_back(citac);
    ASSERT_TRUE(s.Keys({"F10", "Right", "Down"}));
    ASSERT_TRUE(s.WaitForText("COM 2")) << s.Describe();
    ASSERT_TRUE(s.Keys({"Enter"}));
    ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return !sc.Has("COM 2"); })) << s.Describe();
    ASSERT_TRUE(s.Keys({"F9"}));
    ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return e2e::IsReading(e2e::LargeValue(sc)); }))
        << s.Describe();
    ASSERT_TRUE(s.ClosePane());
    for (int pid : pids) {
      bool gone = false;
      for (int i = 0; i < 300 && !gone; ++i) {
        gone = Ended(pid);
        if (!gone) usleep(10000);
      }
      EXPECT_TRUE(gone) << "process " << pid << " (citac is " << citac << ")";
    }
  }
  for (const std::string& dir : SimulatorDirs(tmp)) ADD_FAILURE() << dir << " left";
}

TEST(CitacExit, AnUnusableDeviceIsNamedAfterTheScreenIsRestored) {
  struct Case {
    const char* device;  // as the shell gets it
    const char* says;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/ttyX", "/nonexistent/ttyX does not exist"},
      // The program's own terminal, by either name, is no line to the counter.
      {"/dev/tty", "/dev/tty is the terminal citac runs in"},
      {"\"$(tty)\"", "is the terminal citac runs in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    TmuxSession s(UnderShell(std::string("--com1 ") + c.device));
    ASSERT_TRUE(s.Ok()) << s.Error();
    ASSERT_TRUE(s.WaitForText("Alt+X Exit")) << s.Describe();
    // COM 1 through the menu, a readout on it, then end the program.
    ASSERT_TRUE(s.Keys({"F10", "Right", "Down", "Enter"}));
    ASSERT_TRUE(s.WaitFor([](const Screen& sc) { return !sc.Has("COM 2"); })) << s.Describe();
    ASSERT_TRUE(s.Keys({"F8"}));
    ASSERT_TRUE(s.WaitForText(e2e::kLinkError)) << s.Describe();
    ASSERT_TRUE(s.Keys({"Escape"}));
    ASSERT_TRUE(s.WaitFor([](const Screen& sc) {
      return !sc.Has(e2e::kLinkError) && !sc.Has(e2e::kReadoutTitle);
    })) << s.Describe();
    ASSERT_TRUE(s.Keys({"M-x"}));
    ASSERT_TRUE(s.WaitForText("CITAC-EXIT 0 TTY same")) << s.Describe();
    EXPECT_NE(s.History().find(c.says), std::string::npos) << s.History();
  }
}

}  // namespace

namespace {

// Runs citac with `args` outside the terminal; its exit code and standard output and error.
int RunCitac(const std::string& args, std::string& output) {
  FILE* p = popen((e2e::ShellQuote(CITAC_BIN) + " " + args + " 2>&1 </dev/null").c_str(), "r");
  if (!p) return -1;
  output.clear();
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CitacExit, HelpVersionAndBadOptionsAnswerWithoutTakingTheTerminal) {
  struct Case {
    const char* args;
    int code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"--help", 0, "Usage: citac"},
      {"--version", 0, "citac 0."},
      {"--bogus", 2, "unknown or incomplete option '--bogus'"},
      {"--com1", 2, "unknown or incomplete option '--com1'"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunCitac(c.args, output), c.code) << c.args;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.args << ": " << output;
  }
}

// Without a terminal to show the screen on, citac ends at once with the reason, before it starts
// anything, and draws nothing. Run under a time limit, so that a wait for input fails the test.
TEST(CitacExit, WithoutATerminalItEndsAtOnceWithTheReason) {
  TempDir scratch("citac-noterm");
  const std::string out = scratch / "out";
  struct Case {
    std::string redirects;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"</dev/null >" + out, "citac: standard input is not a terminal"},
      {"</dev/null", "citac: standard input is not a terminal"},  // output into a pipe
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirects);
    std::string output;
    FILE* p = popen(
        ("timeout 10 " + e2e::ShellQuote(CITAC_BIN) + " --simulate 2>&1 " + c.redirects).c_str(),
        "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "124 is the time limit: " << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(output.find("\033"), std::string::npos) << "nothing of the screen: " << output;
    if (std::filesystem::exists(out)) {
      EXPECT_EQ(std::filesystem::file_size(out), 0u) << "nothing drawn into the file";
    }
  }
}

// The same in a terminal: output into a file, and terminal types that cannot carry the screen.
TEST(CitacExit, AnOutputThatIsNoTerminalOrATerminalWithoutCursorAddressingIsRefused) {
  struct Case {
    const char* env;
    std::string args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"", "--simulate >out", "citac: standard output is not a terminal"},
      {"TERM=dumb", "--simulate",
       "citac: cannot use the terminal (TERM=dumb): it cannot place the cursor"},
      {"TERM=no-such-terminal", "--simulate", "(TERM=no-such-terminal): its type is unknown"},
      {"TERM=", "--simulate", "citac: cannot use the terminal: TERM is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env + (" " + c.args));
    TmuxSession s(UnderShell(c.args, c.env));
    ASSERT_TRUE(s.Ok()) << s.Error();
    EXPECT_TRUE(s.WaitForText("CITAC-EXIT 1 TTY same")) << s.Describe();
    EXPECT_TRUE(s.Last().Has(c.says)) << s.Describe();
    // The message is the first thing on the screen: nothing was drawn before it.
    EXPECT_EQ(s.Last().Find(c.says), 0) << s.Describe();
    if (std::filesystem::exists(s.Dir() + "/out")) {
      EXPECT_EQ(std::filesystem::file_size(s.Dir() + "/out"), 0u);
    }
  }
}

}  // namespace
