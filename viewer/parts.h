#pragma once
// Work split into parts that run side by side, one thread a part.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace viewer {

// The parts worth making of `n` items when each should hold at least `least`: one per core, up
// to sixteen.
inline size_t PartsFor(size_t n, size_t least) {
  const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
  return std::clamp<size_t>(n / std::max<size_t>(least, 1), 1, cores);
}

// Runs work(k) for every k below `parts`, the first on the calling thread; a part whose thread
// cannot be started runs there too, after it.
template <class Work>
void RunParts(size_t parts, Work&& work) {
  std::vector<std::thread> threads;
  std::vector<size_t> left;
  for (size_t k = 1; k < parts; ++k) {
    try {
      threads.emplace_back(work, k);
    } catch (const std::system_error&) {
      left.push_back(k);
    }
  }
  if (parts > 0) work(size_t{0});
  for (size_t k : left) work(k);
  for (std::thread& t : threads) t.join();
}

}  // namespace viewer
