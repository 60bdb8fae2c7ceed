// citac-sim: a simulated universal counter on a pseudo-terminal, for running citac without one.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "sim/pty_server.h"

namespace {

// What one frame of 200 bytes can carry.
constexpr size_t kMaxValueChars = 197;

constexpr const char* kVersion = "citac-sim 0.1.0";
constexpr const char* kUsage =
    "Usage: citac-sim --link PATH [--record FILE] [--fault NAME[=ARG]]... [--function C]\n"
    "                 [--latency MS] [--value TEXT]\n"
    "Serves a simulated universal counter on a pseudo-terminal at 1200 baud until SIGTERM or\n"
    "SIGINT; PATH becomes a symbolic link to the terminal's device.\n"
    "\n"
    "  --link PATH        where to make the link (an old symbolic link there is replaced)\n"
    "  --record FILE      append \"<ms since start> <hex>\" for every byte received\n"
    "  --fault NAME[=ARG] misbehave: silent, no-echo, wrong-echo, bad-check=N, slow-reply=MS,\n"
    "                     long-frame, long-display, garbage, die-after=N, hangup-after=N,\n"
    "                     long-value, babble (may be repeated)\n"
    "  --function C       measuring function at start: 1 to 9 or A (default 1, frequency)\n"
    "  --latency MS       pause between the echo and the reply (default 2)\n"
    "  --value TEXT       report this value text, unchanging, instead of drifting readings\n"
    "  --help             show this text\n"
    "  --version          show the version\n";

// The bound is inclusive: 60000 is accepted, 60001 refused.
constexpr unsigned kMaxLatencyMs = 60'000;

// 0: go on; -1: answered (help, version); otherwise the exit code of a refused command line.
int ParseOptions(int argc, char** argv, sim::ServerOptions& options) {
  // Prints the reason and the usage on stderr and yields 2, so a caller can report and leave in
  // one return statement.
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "citac-sim: %s\n%s", why.c_str(), kUsage);
    return 2;
  };
  // Options are handled left to right and the first refusal, --help or --version ends the parse,
  // so a bad option before --help is refused and one after it is never looked at.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (arg == "--version") {
      std::puts(kVersion);
      return -1;
    }
    // Each name listed here needs its own branch below, because the last else takes whatever
    // remains as --latency.
    bool takesValue = arg == "--link" || arg == "--record" || arg == "--fault" ||
                      arg == "--function" || arg == "--latency" || arg == "--value";
    if (!takesValue) return refuse("unknown option '" + std::string(arg) + "'");
    if (i + 1 >= argc) return refuse("option '" + std::string(arg) + "' needs a value");
    // The next argument is taken whatever it looks like: "--link --help" sets the link path to
    // "--help" and shows no usage.
    std::string_view value = argv[++i];
    if (arg == "--link") {
      options.linkPath = value;
    } else if (arg == "--record") {
      options.recordFile = value;
    } else if (arg == "--fault") {
      // A scratch set, used only to refuse a bad fault before the server starts; the server
      // applies the stored texts again to its model's faults.
      sim::Faults check;
      if (!sim::ApplyFault(value, check))
        return refuse("unknown fault '" + std::string(value) + "'");
      // Faults add up over repeated options, while for the other options the last one given wins.
      options.faults.emplace_back(value);
    } else if (arg == "--function") {
      if (value.size() != 1 || !((value[0] >= '1' && value[0] <= '9') || value[0] == 'A'))
        return refuse("the function is one of 1 to 9 or A, not '" + std::string(value) + "'");
      options.function = value[0];
    } else if (arg == "--value") {
      // An empty text has to be refused here, since an empty value in ServerOptions means drifting
      // readings.
      if (value.empty() || value.size() > kMaxValueChars)
        return refuse("the value is 1 to 197 characters, not '" + std::string(value) + "'");
      options.value = value;
    } else {
      unsigned ms = 0;
      // The whole text must be digits: for "12x" the parse stops at the x, so end falls short of
      // the text's end and it is refused. An empty text, a minus sign or a number too large for
      // unsigned sets ec.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec != std::errc() || end != value.data() + value.size() || ms > kMaxLatencyMs)
        return refuse("the latency is 0 to 60000 ms, not '" + std::string(value) + "'");
      options.latencyMs = ms;
    }
  }
  // Checked after the loop so that --link may stand anywhere; an empty path is refused too.
  if (options.linkPath.empty()) return refuse("--link PATH is required");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sim::ServerOptions options;
  // Help and version come back as -1 and exit with 0; a refusal exits with its own code, 2.
  if (int code = ParseOptions(argc, argv, options)) return code < 0 ? 0 : code;
  return sim::RunPtyServer(options);
}
