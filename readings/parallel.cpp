#include "readings/parallel.h"

#include <pthread.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace readings {

namespace {

// Takes items until none are left or one throws; the first exception is kept in `error`, and
// the items not yet begun are left so the others stop soon.
void TakeItems(std::atomic<size_t>& next, size_t n, const std::function<void(size_t)>& work,
               std::mutex& m, std::exception_ptr& error) {
  try {
    for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
  } catch (...) {
    next.store(n);
    std::lock_guard<std::mutex> lock(m);
    if (!error) error = std::current_exception();
  }
}

constexpr size_t kHelperStack = size_t{1} << 20;

size_t Workers(size_t n, size_t threads) {
  return std::min(n, std::max<size_t>(threads, 1));
}

}  // namespace

std::thread StartThread(std::function<void()> body) {
  // A helper needs little stack; the default eight megabytes each would count against a limit
  // of address space as much as the readings do. std::thread takes the process's default, so
  // it is lowered for this thread's start alone.
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  pthread_attr_t before, small;
  const bool got = pthread_getattr_default_np(&before) == 0;
  bool lowered = false;
  if (got) {
    pthread_attr_init(&small);
    lowered = pthread_attr_setstacksize(&small, kHelperStack) == 0 &&
              pthread_setattr_default_np(&small) == 0;
    pthread_attr_destroy(&small);
  }
  struct Restore {
    bool got, lowered;
    pthread_attr_t& before;
    ~Restore() {
      if (lowered) pthread_setattr_default_np(&before);
      if (got) pthread_attr_destroy(&before);
    }
  } restore{got, lowered, before};
  return std::thread(std::move(body));
}

void RunOnNewThreads(size_t n, size_t threads, const std::function<void(size_t)>& work,
                     const ThreadStarter& start) {
  const size_t workers = Workers(n, threads);
  if (workers <= 1) {
    for (size_t i = 0; i < n; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex m;
  std::exception_ptr error;
  const std::function<void()> take = [&] { TakeItems(next, n, work, m, error); };
  std::vector<std::thread> helpers;
  helpers.reserve(workers - 1);
  for (size_t w = 1; w < workers; ++w) {
    try {
      helpers.push_back(start(take));
    } catch (const std::system_error&) {
      break;
    } catch (...) {
      // The helpers already started must be joined before anything is thrown.
      next.store(n);
      error = std::current_exception();
      break;
    }
  }
  take();
  for (std::thread& t : helpers) t.join();
  if (error) std::rethrow_exception(error);
}

WorkerPool::WorkerPool(ThreadStarter start) : start_(std::move(start)), pid_(getpid()) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    posted_.fetch_add(1);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: joined at the program's end, its helpers would each give back their
  // stacks and buffers while the others still run, milliseconds that the exit does at once.
  static WorkerPool& pool = *new WorkerPool;
  return pool;
}

size_t WorkerPool::Helpers() {
  std::lock_guard<std::mutex> lock(m_);
  return threads_.size();
}

void WorkerPool::Run(size_t n, size_t threads, const std::function<void(size_t)>& work) {
  const size_t workers = Workers(n, threads);
  if (workers <= 1) {
    for (size_t i = 0; i < n; ++i) work(i);
    return;
  }
  bool idle = false;
  // A child forked from this process has none of the helper threads.
  if (getpid() != pid_ || !busy_.compare_exchange_strong(idle, true)) {
    RunOnNewThreads(n, workers, work, start_);
    return;
  }
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy.store(false); }
  } release{busy_};
  {
    std::lock_guard<std::mutex> lock(m_);
    threads_.reserve(workers - 1);
    job_ = &work;
    n_ = n;
    next_ = 0;
    const size_t wanted = std::min(workers - 1, threads_.size());
    running_ = wanted;
    error_ = nullptr;
    slots_.store(wanted);
    posted_.fetch_add(1);
  }
  wake_.notify_all();
  // The helpers still missing, each at work as soon as it starts rather than once all have.
  // Its place is offered before it starts, so that it finds one; a place no helper came for
  // is taken back below.
  while (Helpers() < workers - 1) {
    ++running_;
    slots_.fetch_add(1);
    std::thread t;
    try {
      t = start_([this] { Work(); });
    } catch (const std::system_error&) {
      break;
    }
    std::lock_guard<std::mutex> lock(m_);
    threads_.push_back(std::move(t));
  }
  TakeItems(next_, n, work, m_, error_);
  // The helpers that have not come by now would find nothing left: they are not waited for.
  running_ -= slots_.exchange(0);
  std::unique_lock<std::mutex> lock(m_);
  done_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
  const std::exception_ptr error = std::exchange(error_, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void WorkerPool::Work() {
  uint64_t seen = 0;  // the last job looked at
  for (;;) {
    if (posted_.load() == seen) {
      std::unique_lock<std::mutex> lock(m_);
      wake_.wait(lock, [&] { return stop_ || posted_.load() != seen; });
    }
    if (stop_) return;
    seen = posted_.load();
    // A place in the job, if one is left: the job's members are then those of the job the
    // place is of, written before its places were.
    size_t left = slots_.load();
    while (left > 0 && !slots_.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) continue;
    const std::function<void(size_t)>* job = job_;
    const size_t n = n_;
    TakeItems(next_, n, *job, m_, error_);
    if (running_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(m_);
      done_.notify_all();
    }
  }
}

}  // namespace readings
