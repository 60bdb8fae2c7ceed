#include "app/log_command.h"

#include <signal.h>
#include <time.h>

#include <cstring>
#include <string_view>

#include "app/simulators.h"
#include "link/counter_protocol.h"
#include "logging/interval.h"
#include "logging/logging_run.h"
#include "platform/exit_guard.h"
#include "platform/real_services.h"

const char* const kLogUsage =
    "citac log FILE [--interval SEC] [--stamps] [--append | --rewrite] [--port 1|2]\n"
    "          [--com1 DEVICE] [--com2 DEVICE] [--simulate]";

namespace {

constexpr const char* kLogHelp =
    "Logs the counter's readings into the measurement file FILE with no screen, until SIGINT,\n"
    "SIGTERM or SIGHUP, which end it after writing every reading taken; each reading is also\n"
    "printed as its line.\n"
    "\n"
    "  --interval SEC  seconds between readings, 1 to 3000 (default 1)\n"
    "  --stamps        the time of day before each reading\n"
    "  --append        continue FILE when it exists\n"
    "  --rewrite       start FILE anew when it exists\n"
    "  --port 1|2      COM1 (default) or COM2\n"
    "  --com1 DEVICE   serial device of COM1 (default /dev/ttyS0)\n"
    "  --com2 DEVICE   serial device of COM2 (default /dev/ttyS1)\n"
    "  --simulate      use a built-in simulated counter\n"
    "Exit status: 0 ended by a signal, 1 no simulator, 2 refused, 3 link failure,\n"
    "4 file failure.\n";

// What the run reports while it works on its own: readings to `out`, failures to `err`.
class CommandSink : public logging::LoggingSink {
 public:
  CommandSink(std::ostream& out, std::ostream& err, const std::string& file)
      : out_(out), err_(err), file_(file) {}
  void ReadingFailed() override {
    linkFailed = true;
    err_ << "citac log: communication with the counter failed (no reading after four "
            "requests); check that the counter is switched on and the RS232 cable properly "
            "connected\n";
  }
  void FileFailed(const logging::FileResult& r) override {
    fileFailed = true;
    err_ << "citac log: " << file_ << ": " << std::strerror(r.error) << '\n';
  }
  void MeasuringChanged(bool) override {}
  void SampleTaken(std::string_view line) override {
    if (!out_) return;
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    // Nobody reads the readings any more: the file still gets them.
    if (!out_)
      err_ << "citac log: standard output failed; the readings still go to " << file_ << '\n';
  }
  bool linkFailed = false, fileFailed = false;

 private:
  std::ostream& out_;
  std::ostream& err_;
  const std::string& file_;
};

}  // namespace

int ParseLogOptions(const std::vector<std::string>& args, LogOptions& options, std::ostream& out,
                    std::ostream& err) {
  auto refuse = [&](const std::string& why) {
    err << "citac log: " << why << "\nUsage: " << kLogUsage << '\n';
    return kLogRefused;
  };
  bool haveFile = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takesValue =
        arg == "--interval" || arg == "--port" || arg == "--com1" || arg == "--com2";
    if (takesValue && i + 1 >= args.size()) return refuse("option '" + arg + "' needs a value");
    if (arg == "--help") {
      out << "Usage: " << kLogUsage << '\n' << kLogHelp;
      return -1;
    } else if (arg == "--interval") {
      // The setup's own conversion, so the two ways in agree on what is an interval.
      options.interval = logging::ConvertInterval(args[++i]);
      if (!logging::IntervalValid(options.interval))
        return refuse("the interval is 1 to 3000 seconds, not '" + args[i] + "'");
    } else if (arg == "--port") {
      const std::string& port = args[++i];
      if (port != "1" && port != "2") return refuse("the port is 1 or 2, not '" + port + "'");
      options.port = static_cast<uint8_t>(port[0] - '1');
    } else if (arg == "--com1" || arg == "--com2") {
      options.devices[arg == "--com1" ? 0 : 1] = args[++i];
    } else if (arg == "--stamps") {
      options.stamps = true;
    } else if (arg == "--append") {
      options.append = true;
    } else if (arg == "--rewrite") {
      options.rewrite = true;
    } else if (arg == "--simulate") {
      options.simulate = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return refuse("unknown option '" + arg + "'");
    } else if (haveFile) {
      return refuse("one file only, not also '" + arg + "'");
    } else {
      options.file = arg;
      haveFile = true;
    }
  }
  if (!haveFile || options.file.empty()) return refuse("no measurement file given");
  if (options.append && options.rewrite) return refuse("--append and --rewrite exclude each other");
  return 0;
}

int RunLogging(const LogOptions& options, platform::PortIO& ports, platform::Clock& clock,
               const EndWait& waitForEnd, std::ostream& out, std::ostream& err) {
  CounterLink link(ports, clock);
  link.OpenCounterPort(options.port);
  // A port that cannot be had (missing, no permission, locked by another citac) is told at once.
  if (std::string why = ports.Problem(options.port); !why.empty()) {
    err << "citac log: " << why << '\n';
    return kLogLinkFailed;
  }

  // The name that a cancelled file dialog gives is an ordinary name here.
  const std::string name =
      options.file == logging::noFileChosen ? "./" + options.file : options.file;
  logging::LoggingState state;
  CommandSink sink(out, err, options.file);
  logging::LoggingRun run(
      state, clock, [&](std::string& value) { link.FetchReading(value); }, sink);
  auto fileFailed = [&](const logging::FileResult& r) {
    err << "citac log: " << options.file << ": " << std::strerror(r.error) << '\n';
    return kLogFileFailed;
  };
  logging::FileResult prepared;
  switch (run.OpenOutput(name, prepared)) {
    case logging::OutputStep::Ready:
      break;
    case logging::OutputStep::AskOverwrite:
      if (!options.append && !options.rewrite) {
        err << "citac log: " << options.file
            << " exists; give --append to continue it or --rewrite to start it anew\n";
        return kLogRefused;
      }
      prepared = options.append ? run.ContinueOutput(name) : run.RewriteOutput(name);
      if (!prepared.ok()) return fileFailed(prepared);
      break;
    case logging::OutputStep::NotChosen:
    case logging::OutputStep::Failed:
      return fileFailed(prepared);
  }
  if (run.StartRun(options.interval, options.stamps) != logging::StartResult::Started)
    return kLogRefused;  // the interval was checked: cannot happen

  while (state.Measuring) {
    // The wait ends at the next change of the second, when a reading may fall due.
    if (waitForEnd(run.MsUntilNextSecond()) != 0) {
      const logging::FileResult ended = run.EndRun();
      return ended.ok() ? kLogEnded : fileFailed(ended);
    }
    run.SampleTick();
  }
  // The run ended itself; a reading that could not be written weighs more than a silent link.
  if (sink.fileFailed) return kLogFileFailed;
  if (std::string why = ports.Problem(options.port); !why.empty())
    err << "citac log: " << why << '\n';
  return kLogLinkFailed;
}

int RunLogCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  LogOptions options;
  if (int code = ParseLogOptions(args, options, out, err)) return code < 0 ? 0 : code;
  // The simulators start first, so they inherit none of the command's signal handling.
  if (options.simulate && !StartSimulators(options.devices)) {
    EndSimulators();
    return 1;  // as the program: it could not start
  }
  // Crash signals still run the clean-ups (the buffered readings among them); the end signals
  // are held back and taken only where the run waits, so that they end it in good order.
  platform::InstallExitSignalHandlers();
  platform::AtExit(StopSimulators);
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, sig);
  sigprocmask(SIG_BLOCK, &ends, nullptr);
  // A reader of the readings that goes away must not end the run.
  signal(SIGPIPE, SIG_IGN);

  int code;
  {
    platform::TtyPorts ports(options.devices);
    platform::SystemClock clock;
    const EndWait waitForEnd = [&](int ms) {
      timespec timeout{ms / 1000, (ms % 1000) * 1'000'000L};
      const int sig = sigtimedwait(&ends, nullptr, &timeout);
      return sig > 0 ? sig : 0;
    };
    code = RunLogging(options, ports, clock, waitForEnd, out, err);
  }
  EndSimulators();
  return code;
}
