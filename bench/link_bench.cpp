// Reading exchanges against the simulator on a real pseudo-terminal: how close they come to
// what the line allows, and what they cost in CPU.
#include "bench/bench_util.h"
#include "link/counter_protocol.h"
#include "platform/real_services.h"

int main() {
  bench::Simulator simulator("counter");
  platform::TtyPorts ports({simulator.options.linkPath, "", "", ""});
  platform::SystemClock clock;
  CounterLink link(ports, clock);
  link.OpenCounterPort(0);

  constexpr int exchanges = 100;
  std::vector<double> took, limits;
  double cpu0 = bench::CpuSeconds(), wall0 = bench::NowMs();
  for (int i = 0; i < exchanges; ++i) {
    std::string value;
    double t0 = bench::NowMs();
    link.FetchReading(value);
    took.push_back(bench::NowMs() - t0);
    if (value.empty()) {
      std::fprintf(stderr, "link_bench: exchange %d failed\n", i);
      return 1;
    }
    // Echo and frame (lead, second, value, check), the closing pause, the simulator's delay.
    double frameBytes = 1 + value.size() + 3;
    limits.push_back(frameBytes * bench::byteMs + bench::framePauseMs +
                     simulator.options.latencyMs);
  }
  double wall = (bench::NowMs() - wall0) / 1000.0, cpu = bench::CpuSeconds() - cpu0;

  double median = bench::Median(took), limit = bench::Median(limits);
  bench::Figure("exchange_ms_median", median);
  bench::Figure("line_limit_ms", limit);
  bench::Figure("exchange_ratio", median / limit);
  bench::Figure("cpu_per_wall", cpu / wall);
  return 0;
}
