// Terminal input: how fast the decoder takes random bytes, and how long a 100 KB paste of random
// bytes followed by F10 takes through a pseudo-terminal and the real driver until F10 arrives.
#include <pty.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "platform/keys.h"
#include "platform/terminal_input.h"
#include "platform/terminal_screen.h"

namespace {

// The decoder gets 16 << 20 = 16,777,216 bytes in 4,096 pieces of kRead bytes; a paste is 102,400
// bytes before F10 is added.
constexpr size_t kDecodeBytes = 16 << 20, kPasteBytes = 100 << 10, kRead = 4096;
constexpr int kPasteRounds = 5;
// F10 as xterm sends it.
constexpr const char* kF10 = "\033[21~";

// Both bounds are inclusive, and a fixed seed repeats the same bytes, so runs of one build measure
// the same input.
std::string RandomBytes(size_t n, int low, int high, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(low, high);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(pick(random));
  return bytes;
}

double DecodeMbPerSecond() {
  const std::string bytes = RandomBytes(kDecodeBytes, 0, 255, 1);
  platform::TerminalInput input;
  platform::InputEvent e;
  uint64_t events = 0;
  double start = bench::NowMs();
  for (size_t at = 0; at < bytes.size(); at += kRead) {
    // The second argument is the number of the piece, rising by one from 0 to 4095; the events of
    // a piece are drained before the next is fed.
    input.Feed(std::string_view(bytes).substr(at, kRead), at / kRead);
    while (input.Next(e)) ++events;
  }
  double ms = bench::NowMs() - start;
  if (events == 0) std::fprintf(stderr, "input_bench: no events decoded\n"), std::exit(1);
  // A megabyte here is 1e6 bytes: 16,777,216 bytes in 500 ms give about 33.6.
  return bytes.size() / 1e6 / (ms / 1000);
}

// Printable and high bytes as the end-to-end test pastes them; no control bytes.
double PasteMs(platform::TerminalScreen& screen, int master, unsigned seed) {
  std::string paste = RandomBytes(kPasteBytes, 0x20, 0xFE, seed);
  for (char& b : paste)
    if (b == 0x7F) b = ' ';
  paste += kF10;
  double start = bench::NowMs();
  // A pseudo-terminal buffers far less than a paste, so writing it all before reading would block;
  // the thread writes while the loop below reads.
  std::thread writer([&] {
    for (size_t at = 0; at < paste.size();) {
      ssize_t n = write(master, paste.data() + at, paste.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  });
  platform::InputEvent e;
  bool seen = false;
  // Events other than F10 leave `seen` false and are dropped; the loop gives up after 60 seconds.
  while (!seen && bench::NowMs() - start < 60000)
    if (screen.ReadInput(e, 50)) seen = e.kind == platform::InputKind::Key && e.keyCode == kb::F10;
  double ms = bench::NowMs() - start;
  writer.join();
  if (!seen) std::fprintf(stderr, "input_bench: F10 never came\n"), std::exit(1);
  return ms;
}

}  // namespace

int main() {
  if (!std::setlocale(LC_ALL, "C.UTF-8")) std::fprintf(stderr, "input_bench: no UTF-8 locale\n");
  bench::Figure("decode_mb_per_s", DecodeMbPerSecond());

  unsetenv("LINES");
  unsetenv("COLUMNS");
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("input_bench: openpty");
    return 1;
  }
  {
    // The inner block destroys the screen while its descriptors are still open.
    platform::TerminalScreen screen(slave, slave, "xterm-256color");
    std::vector<double> times;
    // Seeds 2 to 6 give each round different bytes.
    for (int round = 0; round < kPasteRounds; ++round)
      times.push_back(PasteMs(screen, master, 2 + round));
    bench::Figure("paste_100kb_to_f10_ms", bench::Median(times));
  }
  close(slave);
  close(master);
  return 0;
}
