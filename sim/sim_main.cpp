// citac-sim: a simulated universal counter on a pseudo-terminal, for running citac without one.
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/utf8.h"
#include "sim/pty_server.h"

namespace {

// What one frame of 200 bytes can carry.
constexpr size_t kMaxValueChars = 197;

constexpr const char* kUsage =
    "Usage: citac-sim --link PATH [--record FILE] [--fault NAME[=ARG]]... [--function C]\n"
    "                 [--latency MS] [--value TEXT]\n"
    "Serves a simulated universal counter on a pseudo-terminal at 1200 baud until SIGTERM or\n"
    "SIGINT; PATH becomes a symbolic link to the terminal's device.\n"
    "\n";

constexpr unsigned kMaxLatencyMs = 60'000;

// The callbacks hold references into `o` and fill it while the command line is parsed, so the
// returned rules must not outlive it. A callback that accepts its value returns an empty text; one
// that refuses it returns the reason.
std::vector<platform::Option> Rules(sim::ServerOptions& o) {
  return {
      {"--link", 0, "PATH", "where to make the link (an old symbolic link there is replaced)",
       platform::Keeps(o.linkPath)},
      {"--record", 0, "FILE", "append \"<ms since start> <hex>\" for every byte received",
       platform::Keeps(o.recordFile)},
      {"--fault", 0, "NAME[=ARG]",
       "misbehave: silent, no-echo, wrong-echo, bad-check=N, slow-reply=MS,\n"
       "long-frame, long-display, garbage, die-after=N, hangup-after=N,\n"
       "long-value, babble (may be repeated)",
       [&o](const std::string& v) -> std::string {
         // The fault is applied to a throwaway Faults just to test the text. The text itself is
         // what is kept, so repeated options add up in the order given.
         sim::Faults check;
         if (!sim::ApplyFault(v, check)) return "unknown fault '" + platform::Shown(v) + "'";
         o.faults.emplace_back(v);
         return {};
       }},
      {"--function", 0, "C", "measuring function at start: 1 to 9 or A (default 1, frequency)",
       [&o](const std::string& v) -> std::string {
         // The size is tested first, so `v[0]` is read only from a one-character value. "10" and
         // the empty text are refused.
         if (v.size() != 1 || !((v[0] >= '1' && v[0] <= '9') || v[0] == 'A'))
           return "the function is one of 1 to 9 or A, not '" + platform::Shown(v) + "'";
         o.function = v[0];
         return {};
       }},
      {"--latency", 0, "MS", "pause between the echo and the reply (default 2)",
       [&o](const std::string& v) -> std::string {
         unsigned ms = 0;
         auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
         // All of the text must be the number: "20ms" stops at the "m" and is refused, "-1" does
         // not parse as unsigned, and a number too large for the type sets `ec`.
         if (ec != std::errc() || end != v.data() + v.size() || ms > kMaxLatencyMs)
           return "the latency is 0 to 60000 ms, not '" + platform::Shown(v) + "'";
         o.latencyMs = ms;
         return {};
       }},
      {"--value", 0, "TEXT", "report this value text, unchanging, instead of drifting readings",
       [&o](const std::string& v) -> std::string {
         // The size counts bytes, so a character of several UTF-8 bytes uses up several of the
         // 197.
         if (v.empty() || v.size() > kMaxValueChars)
           return "the value is 1 to 197 characters, not '" + platform::Shown(v) + "'";
         o.value = v;
         return {};
       }},
  };
}

// -1: go on; otherwise the exit code for an answered or refused command line.
int ParseOptions(int argc, char** argv, sim::ServerOptions& options) {
  const std::vector<platform::Option> rules = Rules(options);
  const platform::CommandLine line = platform::ParseCommandLine(rules, {argv + 1, argv + argc});
  const std::string help = kUsage + platform::OptionsHelp(rules);
  // A code of 0 or more ends the program here, before --link is asked for, so a command line
  // answered at this point needs no link path.
  if (int code = platform::AnswerCommandLine(line, "citac-sim", help, std::cout, std::cerr);
      code >= 0)
    return code;
  std::string why;
  if (!line.operands.empty())
    why = "unexpected argument '" + platform::Shown(line.operands[0]) + "'";
  else if (options.linkPath.empty())
    why = "--link PATH is required";
  // `options` has been filled by the parse above, which is why the test for a link path can stand
  // here and not earlier.
  if (why.empty()) return -1;
  std::cerr << platform::Refusal("citac-sim", why);
  return platform::kCommandLineRefused;
}

}  // namespace

int main(int argc, char** argv) {
  sim::ServerOptions options;
  if (int code = ParseOptions(argc, argv, options); code >= 0) return code;
  return sim::RunPtyServer(options);
}
