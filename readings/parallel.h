#pragma once
// The one way work runs side by side: items handed out to the calling thread and helpers.
// A helper's exception reaches the caller once every helper has stopped; a helper that cannot
// be started means fewer helpers, never less work done.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace readings {

// Starts a thread running `body`; throws std::system_error when the system cannot.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread StartThread(std::function<void()> body);

// The parts worth making of `n` items when each should hold at least `least`: one per core, up
// to sixteen.
inline size_t PartsFor(size_t n, size_t least) {
  const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
  return std::clamp<size_t>(n / std::max<size_t>(least, 1), 1, cores);
}

// Helper threads kept from one job to the next: starting them costs more than most of the
// passes they take (tens of microseconds each, a dozen passes a file).
class WorkerPool {
 public:
  explicit WorkerPool(ThreadStarter start = StartThread);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs work(i) for every i < n on the calling thread and up to threads - 1 helpers. A job
  // that comes while another holds the helpers, or in a child forked from the process, runs on
  // helpers started for it alone. Once an item throws no further items are begun, and the first
  // exception is thrown here after every helper has left the job. Helpers still asleep when the
  // caller has run out of items are not waited for: its end waits for no helper to wake.
  void Run(size_t n, size_t threads, const std::function<void(size_t)>& work);

  // The helpers started so far.
  size_t Helpers();

  // The pool the program's figures share; it lasts to the program's end, its helpers waiting.
  static WorkerPool& Shared();

 private:
  void Work();

  const ThreadStarter start_;
  const pid_t pid_;
  std::atomic<bool> busy_{false};  // one job at a time
  std::mutex m_;                   // the helpers' start, their sleep and the job's error
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  // The job, written before its places are offered and kept until every helper that took
  // one has left it.
  const std::function<void(size_t)>* job_ = nullptr;
  size_t n_ = 0;
  std::atomic<size_t> slots_{0};     // places in the job not yet taken
  std::atomic<size_t> running_{0};   // helpers in the job, and places not yet taken
  std::atomic<uint64_t> posted_{0};  // jobs offered so far; changed under m_
  std::atomic<size_t> next_{0};
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};  // changed under m_
};

// Runs work(i) for every i < n on the calling thread and helper threads started for this call
// alone, up to `threads` in all, with the rules of WorkerPool::Run.
void RunOnNewThreads(size_t n, size_t threads, const std::function<void(size_t)>& work,
                     const ThreadStarter& start = StartThread);

// Runs work(i) for every i < n on up to `threads` threads of the shared pool.
inline void ParallelFor(size_t n, size_t threads, const std::function<void(size_t)>& work) {
  WorkerPool::Shared().Run(n, threads, work);
}

}  // namespace readings
