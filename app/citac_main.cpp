// citac: operates a universal counter over a serial line.
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/counter_app.h"
#include "app/log_command.h"
#include "app/log_publish.h"
#include "app/port_advice.h"
#include "app/simulators.h"
#include "platform/command_line.h"
#include "platform/exit_guard.h"
#include "platform/real_services.h"
#include "platform/terminal_screen.h"
#include "platform/utf8.h"
#include "readings/measurement_stats_run.h"
#include "stats/stats_command.h"

namespace {

// A command's usage, each of its lines set under the program's own.
std::string Indented(const char* usage) {
  std::string out = "       ";
  for (const char* c = usage; *c; ++c) {
    out += *c;
    if (*c == '\n') out += "       ";
  }
  return out + "\n";
}

std::string Usage() {
  return std::string("Usage: citac [--com1 DEVICE] [--com2 DEVICE] [--simulate]\n") +
         Indented(kStatsUsage) + Indented(kLogUsage) +
         "Operates a universal counter on a serial line (COM1 and COM2 are offered).\n"
         "'citac stats' prints the statistics of measurement files (see citac stats --help).\n"
         "'citac log' logs readings into a measurement file with no screen (see citac log "
         "--help).\n"
         "\n";
}

struct Options {
  std::array<std::string, 4> devices = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
  std::array<bool, 2> named = {};  // by --com1, --com2
  bool simulate = false;
};

std::vector<platform::Option> Rules(Options& o) {
  return {
      {"--com1", 0, "DEVICE", "serial device of COM1 (default /dev/ttyS0)",
       platform::Keeps(o.devices[0], o.named[0])},
      {"--com2", 0, "DEVICE", "serial device of COM2 (default /dev/ttyS1)",
       platform::Keeps(o.devices[1], o.named[1])},
      {"--simulate", 0, nullptr, "use a built-in simulated counter on COM1 and COM2",
       platform::Sets(o.simulate)},
  };
}

// -1: go on; otherwise the exit code for an answered or refused command line.
int ParseOptions(int argc, char** argv, Options& options) {
  const std::vector<platform::Option> rules = Rules(options);
  const platform::CommandLine line = platform::ParseCommandLine(rules, {argv + 1, argv + argc});
  // Whether 'citac log --mqtt' is there depends on how this citac was built.
  const std::string help = Usage() + platform::OptionsHelp(rules) + "\n" + MqttBuildNote();
  if (int code = platform::AnswerCommandLine(line, "citac", help, std::cout, std::cerr); code >= 0)
    return code;
  if (!line.operands.empty()) {
    std::cerr << platform::Refusal(
        "citac", "unexpected argument '" + platform::Shown(line.operands[0]) + "'");
    return platform::kCommandLineRefused;
  }
  return -1;
}

// The terminal, or null once standard error says why it cannot be used.
std::unique_ptr<platform::TerminalScreen> OpenTerminal() {
  try {
    return std::make_unique<platform::TerminalScreen>();
  } catch (const platform::TerminalUnavailable& e) {
    std::fprintf(stderr, "citac: %s\n", e.what());
    return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "stats") == 0) {
    // The readers allocate little: an allocator's arena each would reserve 64 MB of address
    // space apiece, many times what the readings take.
    mallopt(M_ARENA_MAX, 1);
    readings::LeaveReadingsToExit();
    return RunStatsCommand({argv + 2, argv + argc}, std::cout, std::cerr);
  }
  if (argc > 1 && std::strcmp(argv[1], "log") == 0)
    return RunLogCommand({argv + 2, argv + argc}, std::cout, std::cerr);
  std::setlocale(LC_ALL, "");
  Options options;
  if (int code = ParseOptions(argc, argv, options); code >= 0) return code;

  // Before anything is started: a screen that cannot be shown ends the program at once.
  if (std::string why = platform::TerminalProblem(STDIN_FILENO, STDOUT_FILENO); !why.empty()) {
    std::fprintf(stderr, "citac: %s\n", why.c_str());
    return 1;
  }

  // The simulators start first, so they inherit none of the program's exit handling.
  if (options.simulate && !StartSimulators(options.devices)) {
    EndSimulators();
    return 1;
  }
  platform::InstallExitSignalHandlers();
  platform::AtExit(StopSimulators);

  std::vector<std::string> problems;
  {
    platform::TtyPorts ports(options.devices);
    platform::SystemClock clock;
    auto screen = OpenTerminal();
    if (!screen) {
      EndSimulators();
      return 1;
    }
    platform::TerminalScreen* terminal = screen.get();
    platform::SystemSpeaker speaker([terminal] { terminal->Bell(); });
    platform::Services services{ports, clock, speaker, *screen};
    {
      TCounterApp app(services);
      app.Run();
      app.EndOfProgram();
      problems = app.fileProblems;
    }
    screen.reset();  // the terminal is ours again before anything is printed
    for (uint16_t port = 0; port < 2; ++port)
      if (const platform::PortProblem p = ports.Problem(port); !p.ok())
        problems.push_back(PortAdvice(p, port, options.named[port]));
  }
  EndSimulators();
  for (const std::string& why : problems) std::fprintf(stderr, "citac: %s\n", why.c_str());
  return 0;
}
