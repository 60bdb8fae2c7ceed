// Both live readouts against the simulator on a real pseudo-terminal, drawn through the
// terminal driver on another pseudo-terminal: reading rate against the line's limit, bytes per
// unchanged enlarged pass, CPU per wall second.
#include <poll.h>
#include <pty.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "bench/bench_util.h"
#include "link/counter_protocol.h"
#include "platform/real_services.h"
#include "platform/terminal_screen.h"
#include "readout/live_readout.h"
#include "ui/program.h"

namespace {

// Passes the terminal driver through and notes, at every look for a key (one per readout
// pass), the time and the bytes written so far; after `passes` looks it answers with a key.
class PassMeter : public platform::ScreenDriver {
 public:
  explicit PassMeter(platform::TerminalScreen& inner) : inner_(inner) {}
  int Columns() const override { return inner_.Columns(); }
  int Rows() const override { return inner_.Rows(); }
  platform::ScreenMode Mode() const override { return inner_.Mode(); }
  void Update(const platform::Cell* cells) override { inner_.Update(cells); }
  void SetCursor(int x, int y, bool visible) override { inner_.SetCursor(x, y, visible); }
  bool ReadInput(platform::InputEvent& event, int timeoutMs) override {
    if (timeoutMs != 0 || passesLeft == 0) return inner_.ReadInput(event, timeoutMs);
    times.push_back(bench::NowMs());
    bytes.push_back(inner_.BytesWritten());
    if (--passesLeft == 0) {
      event = {};
      event.kind = platform::InputKind::Key;
      event.keyCode = kb::Esc;
      return true;
    }
    return inner_.ReadInput(event, 0);
  }
  int passesLeft = 0;
  std::vector<double> times;
  std::vector<uint64_t> bytes;

 private:
  platform::TerminalScreen& inner_;
};

// The readouts on a bare framework application; a failed link ends the benchmark.
class BenchHost : public ReadoutHost {
 public:
  explicit BenchHost(TProgram& program) : program_(program) {}
  TProgram& Program() override { return program_; }
  void ShowLinkError() override {
    std::fprintf(stderr, "readout_bench: the link failed\n");
    std::exit(1);
  }

 private:
  TProgram& program_;
};

// Opens the readout's window, runs the readout until the meter's key, closes the window.
void Run(LiveReadout& readout, TReadoutWindow*& window, bool large) {
  if (large)
    readout.OpenReadoutWindow(1, 3, 70, 15);
  else
    readout.OpenReadoutWindow(5, 5, 60, 10);
  if (!window) std::fprintf(stderr, "readout_bench: no window\n"), std::exit(1);
  if (large)
    readout.RunLargeReadout(0);
  else
    readout.RunNormalReadout(0);
  window->Close();
  window = nullptr;
}

}  // namespace

int main() {
  // A steady reading: after the first pass the enlarged display does not change.
  bench::Simulator simulator("counter", "1000.0473");

  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return std::perror("openpty"), 1;
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char buf[4096];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) break;
    }
  });

  double readingRatio = 0, unchangedBytes = 0, cpuPerWall = 0;
  {
    platform::TtyPorts ports({simulator.options.linkPath, "", "", ""});
    platform::SystemClock clock;
    platform::TerminalScreen terminal(slave, slave, "xterm-256color");
    terminal.CountBytes();
    PassMeter meter(terminal);
    TApplication app(meter);
    app.InitScreen();
    BenchHost host(app);
    CounterLink link(ports, clock);
    TReadoutWindow* window = nullptr;
    LiveReadout readout(host, link, window);
    link.OpenCounterPort(0);

    std::string value;
    link.FetchReading(value);
    double limitMs =
        (1 + value.size() + 3) * bench::byteMs + bench::framePauseMs + simulator.options.latencyMs;

    double cpu0 = bench::CpuSeconds(), wall0 = bench::NowMs();
    meter.passesLeft = 40;
    Run(readout, window, false);
    double cpu1 = bench::CpuSeconds(), wall1 = bench::NowMs();
    double perReading = (meter.times.back() - meter.times.front()) / (meter.times.size() - 1);
    readingRatio = limitMs / perReading;

    meter.times.clear();
    meter.bytes.clear();
    double cpu2 = bench::CpuSeconds(), wall2 = bench::NowMs();
    meter.passesLeft = 60;
    Run(readout, window, true);
    double cpu3 = bench::CpuSeconds(), wall3 = bench::NowMs();
    // The first pass paints; the display does not change after it.
    size_t passes = meter.bytes.size() - 2;
    unchangedBytes = static_cast<double>(meter.bytes.back() - meter.bytes[1]) / passes;
    cpuPerWall = ((cpu1 - cpu0) + (cpu3 - cpu2)) / (((wall1 - wall0) + (wall3 - wall2)) / 1000);
  }
  done = true;
  drain.join();
  bench::Figure("readout_ratio", readingRatio);
  bench::Figure("unchanged_bytes", unchangedBytes);
  bench::Figure("cpu_per_wall", cpuPerWall);
  return 0;
}
