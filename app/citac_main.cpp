// citac: operates a universal counter over a serial line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/counter_app.h"
#include "app/stats_command.h"
#include "platform/exit_guard.h"
#include "platform/real_services.h"
#include "platform/terminal_screen.h"
#include "sim/pty_server.h"

namespace {

constexpr const char* kVersion = "citac 0.1.0";
constexpr const char* kUsage =
    "Usage: citac [--com1 DEVICE] [--com2 DEVICE] [--simulate]\n"
    "       citac stats FILE... [--csv]\n"
    "Operates a universal counter on a serial line (COM1 and COM2 are offered).\n"
    "'citac stats' prints the statistics of measurement files, or with --csv their readings.\n"
    "\n"
    "  --com1 DEVICE  serial device of COM1 (default /dev/ttyS0)\n"
    "  --com2 DEVICE  serial device of COM2 (default /dev/ttyS1)\n"
    "  --simulate     use a built-in simulated counter on COM1 and COM2\n"
    "  --help         show this text\n"
    "  --version      show the version\n";

struct Options {
  std::array<std::string, 4> devices = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  bool simulate = false;
};

// Children serving the simulated counters, their links and the directory that holds them,
// kept where a signal handler can reach them without allocating.
std::array<pid_t, 2> simChildren = {-1, -1};
std::array<std::array<char, 256>, 2> simLinks{};
std::array<char, 256> simDirPath{};

// Stops the simulators and removes their links and directory; safe in a signal handler.
void StopSimulators() {
  for (pid_t& pid : simChildren)
    if (pid > 0) kill(pid, SIGTERM);
  for (auto& link : simLinks)
    if (link[0]) unlink(link.data());
  if (simDirPath[0]) rmdir(simDirPath.data());
}

void Keep(std::array<char, 256>& to, const std::string& path) {
  std::snprintf(to.data(), to.size(), "%s", path.c_str());
}

// 0: go on; otherwise the exit code for an answered or refused command line.
int ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (arg == "--version") {
      std::puts(kVersion);
      return -1;
    }
    if (arg == "--simulate") {
      options.simulate = true;
    } else if ((arg == "--com1" || arg == "--com2") && i + 1 < argc) {
      options.devices[arg == "--com1" ? 0 : 1] = argv[++i];
    } else {
      std::fprintf(stderr, "citac: unknown or incomplete option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  return 0;
}

// Starts one simulated counter per offered port and points the ports at them.
bool StartSimulators(Options& options) {
  // In TMPDIR when it is set, as temporary files go.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/citac-simulate-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "citac: cannot make a directory for the simulator: %s\n",
                 std::strerror(errno));
    return false;
  }
  const std::string dir = pattern;
  Keep(simDirPath, dir);
  for (int port = 0; port < 2; ++port) {
    sim::ServerOptions server;
    server.linkPath = dir + "/com" + std::to_string(port + 1);
    std::string error;
    simChildren[port] = sim::StartPtyServerChild(server, error);
    if (simChildren[port] < 0) {
      std::fprintf(stderr, "citac: cannot start the simulated counter: %s\n", error.c_str());
      return false;
    }
    options.devices[port] = server.linkPath;
    Keep(simLinks[port], server.linkPath);
  }
  return true;
}

void EndSimulators() {
  StopSimulators();
  for (pid_t& pid : simChildren) {
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "stats") == 0)
    return RunStatsCommand({argv + 2, argv + argc}, std::cout, std::cerr);
  std::setlocale(LC_ALL, "");
  Options options;
  if (int code = ParseOptions(argc, argv, options)) return code < 0 ? 0 : code;

  // Before anything is started: a screen that cannot be shown ends the program at once.
  if (std::string why = platform::TerminalProblem(STDIN_FILENO, STDOUT_FILENO); !why.empty()) {
    std::fprintf(stderr, "citac: %s\n", why.c_str());
    return 1;
  }

  // The simulators start first, so they inherit none of the program's exit handling.
  if (options.simulate && !StartSimulators(options)) {
    EndSimulators();
    return 1;
  }
  platform::InstallExitSignalHandlers();
  platform::AtExit(StopSimulators);

  std::vector<std::string> problems;
  {
    platform::TtyPorts ports(options.devices);
    platform::SystemClock clock;
    auto screen = std::make_unique<platform::TerminalScreen>();
    platform::TerminalScreen* terminal = screen.get();
    platform::SystemSpeaker speaker([terminal] { terminal->Bell(); });
    platform::Services services{ports, clock, speaker, *screen};
    {
      TCounterApp app(services);
      app.Run();
    }
    screen.reset();  // the terminal is ours again before anything is printed
    for (uint16_t port = 0; port < 2; ++port)
      if (std::string why = ports.Problem(port); !why.empty()) problems.push_back(why);
  }
  EndSimulators();
  for (const std::string& why : problems) std::fprintf(stderr, "citac: %s\n", why.c_str());
  return 0;
}
