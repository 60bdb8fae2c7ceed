// How citac ends: the terminal given back however it ends, the simulators stopped, the reason
// a device could not be used printed once the screen is restored.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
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

// Each program's command line, run outside the terminal in `dir`: exit code, output, error.
struct Answer {
  int code = -1;
  std::string out, err;
};
Answer RunProgram(const std::string& command, const TempDir& dir) {
  const std::string script =
      "cd " + e2e::ShellQuote(dir.path()) + " && timeout 20 " + command + " >out 2>err </dev/null";
  const int status = std::system(script.c_str());
  auto text = [&dir](const char* name) {
    std::ifstream in(dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text("out"), text("err")};
}

// citac, citac log, citac stats and citac-sim take the same forms: -h, --help, --version,
// --name=value and "--", and refuse a command line in the same words.
TEST(CitacExit, EveryProgramTakesTheSameCommandLine) {
  TempDir dir("citac-options");
  dir.Write("f.mer", "1\r\n2\r\n");
  const std::string citac = e2e::ShellQuote(CITAC_BIN), sim = e2e::ShellQuote(CITAC_SIM_BIN);
  const std::string version = std::string(" ") + CITAC_VERSION + "\n";
  const std::string noDevice = "COM1: /nonexistent/ttyX does not exist";
  struct Program {
    const char* name;
    std::string command, versionLine;
    std::string missingValue;  // an option without its value
    std::string withEquals;    // --name=value and what it answers
    int equalsCode;
    std::string equalsSays;  // exact error, or part of output and error
    std::string dashes;      // "--" before a word that would be an option
    int dashesCode;
    std::string dashesSays;
  };
  const std::vector<Program> programs = {
      {"citac", citac, "citac" + version, "--com1", "--com1=/nonexistent/ttyX", 1,
       "citac: standard input is not a terminal", "-- --help", 2,
       "citac: unexpected argument '--help'; see 'citac --help'\n"},
      {"citac log", citac + " log", "citac" + version, "f.mer --interval",
       "--com1=/nonexistent/ttyX f.mer", 3, noDevice, "--com1 /nonexistent/ttyX -- --help", 3,
       noDevice},
      {"citac stats", citac + " stats", "citac" + version, "f.mer --tau0", "--tau0=2 f.mer", 0,
       "tau0            2 s", "-- --help", 1, "citac stats: --help: No such file or directory\n"},
      {"citac-sim", sim, "citac-sim" + version, "--link", "--link=link --latency=2ms", 2,
       "citac-sim: the latency is 0 to 60000 ms, not '2ms'; see 'citac-sim --help'\n",
       "--link link -- --help", 2,
       "citac-sim: unexpected argument '--help'; see 'citac-sim --help'\n"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const std::string refused = "; see '" + std::string(p.name) + " --help'\n";
    for (const char* help : {"-h", "--help"}) {
      const Answer a = RunProgram(p.command + " " + help, dir);
      EXPECT_EQ(a.code, 0) << help;
      EXPECT_EQ(a.out.rfind("Usage: " + std::string(p.name) + " ", 0), 0u) << help << a.out;
      EXPECT_NE(a.out.find("  -h, --help"), std::string::npos) << a.out;
      EXPECT_EQ(a.err, "") << help;
    }
    Answer a = RunProgram(p.command + " --version", dir);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.out, p.versionLine);
    a = RunProgram(p.command + " --bogus", dir);
    EXPECT_EQ(a.code, 2);
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err, std::string(p.name) + ": unknown option '--bogus'" + refused);
    a = RunProgram(p.command + " " + p.missingValue, dir);
    EXPECT_EQ(a.code, 2);
    const std::string option = p.missingValue.substr(p.missingValue.rfind(' ') + 1);
    EXPECT_EQ(a.err, std::string(p.name) + ": option '" + option + "' needs a value" + refused);
    a = RunProgram(p.command + " " + p.withEquals, dir);
    EXPECT_EQ(a.code, p.equalsCode) << p.withEquals;
    EXPECT_NE((a.out + a.err).find(p.equalsSays), std::string::npos) << a.out << a.err;
    a = RunProgram(p.command + " " + p.dashes, dir);
    EXPECT_EQ(a.code, p.dashesCode) << p.dashes;
    EXPECT_EQ(a.out.find("Usage:"), std::string::npos) << "no help after --: " << a.out;
    EXPECT_NE(a.err.find(p.dashesSays), std::string::npos) << a.err;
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
