#include "readings/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using readings::ThreadStarter;
using readings::WorkerPool;
using Work = std::function<void(size_t)>;

// A starter that starts `limit` threads and then fails as a system out of threads does.
struct LimitedStarter {
  explicit LimitedStarter(int limit) : left(limit) {}
  ThreadStarter starter() {
    return [this](std::function<void()> body) {
      if (left.fetch_sub(1) <= 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(body));
    };
  }
  std::atomic<int> left, started{0};
};

// The two ways of running a job: on a pool's kept helpers and on threads started for it.
class ParallelTest : public testing::TestWithParam<bool> {
 protected:
  void Run(size_t n, size_t threads, const Work& work, ThreadStarter start) {
    if (!GetParam()) return readings::RunOnNewThreads(n, threads, work, start);
    // Kept past the call, so that its end cannot wait for the helpers in the call's place.
    pool_ = std::make_unique<WorkerPool>(std::move(start));
    pool_->Run(n, threads, work);
  }

 private:
  std::unique_ptr<WorkerPool> pool_;
};

INSTANTIATE_TEST_SUITE_P(Both, ParallelTest, testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "pool" : "new_threads");
});

TEST_P(ParallelTest, ExceptionReachesCallerAfterEveryThreadStopped) {
  // Three items held on three threads at once, the caller's among them; one throws while a
  // helper is still at work, and the caller may see the exception only once that helper is done.
  for (bool callerThrows : {true, false}) {
    SCOPED_TRACE(callerThrows ? "the caller's item throws" : "a helper's item throws");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> begun{0}, helpers{0}, finished{0};
    std::atomic<bool> throwing{false};
    const Work work = [&](size_t) {
      ++begun;
      while (begun < 3) std::this_thread::yield();
      const bool onCaller = std::this_thread::get_id() == caller;
      const bool thrower = onCaller ? callerThrows : !callerThrows && helpers++ == 0;
      if (thrower) {
        throwing = true;
        throw std::runtime_error("item failed");
      }
      if (onCaller) return;
      while (!throwing) std::this_thread::yield();
      // Long enough that a caller not waiting for this helper finds it unfinished.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++finished;
    };
    bool caught = false;
    try {
      Run(3, 3, work, readings::StartThread);
    } catch (const std::runtime_error& e) {
      caught = true;
      EXPECT_STREQ(e.what(), "item failed");
      EXPECT_EQ(finished, callerThrows ? 2 : 1) << "thrown before every helper had stopped";
    }
    EXPECT_TRUE(caught);
  }
}

TEST_P(ParallelTest, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
  // Eight threads asked for, none to two of them started: every item still runs once.
  for (int limit : {0, 1, 2}) {
    SCOPED_TRACE("threads that start: " + std::to_string(limit));
    LimitedStarter starter(limit);
    std::mutex m;
    std::set<std::thread::id> ran;
    std::vector<std::atomic<int>> done(1000);
    Run(
        done.size(), 8,
        [&](size_t i) {
          ++done[i];
          std::lock_guard<std::mutex> lock(m);
          ran.insert(std::this_thread::get_id());
        },
        starter.starter());
    for (size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i], 1) << "item " << i;
    EXPECT_EQ(starter.started, limit);
    EXPECT_LE(ran.size(), static_cast<size_t>(limit) + 1);
    if (limit == 0) {
      EXPECT_EQ(ran, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(WorkerPool, KeepsItsHelpersForTheNextJob) {
  LimitedStarter starter(100);
  WorkerPool pool(starter.starter());
  std::atomic<int> items{0};
  for (int job = 0; job < 20; ++job) pool.Run(64, 4, [&](size_t) { ++items; });
  EXPECT_EQ(items, 20 * 64);
  EXPECT_EQ(starter.started, 3);
  EXPECT_EQ(pool.Helpers(), 3u);
}

TEST(WorkerPool, AJobEndsWithoutWaitingForHelpersThatFoundNothingLeft) {
  // Helpers held at their start: the caller does every item of the first job alone and
  // returns; once let go they take no item of a job that has ended, and share the next one.
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  WorkerPool pool([&](std::function<void()> body) {
    return std::thread([&, body = std::move(body)] {
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return go; });
      }
      body();
    });
  });
  struct Job {
    std::vector<std::atomic<int>> done = std::vector<std::atomic<int>>(64);
    std::atomic<bool> over{false};
    std::atomic<int> late{0};
  };
  std::vector<std::unique_ptr<Job>> jobs;
  auto run = [&] {
    Job& job = *jobs.emplace_back(std::make_unique<Job>());
    pool.Run(job.done.size(), 4, [&job](size_t i) {
      if (job.over) ++job.late;
      ++job.done[i];
    });
    job.over = true;
  };
  auto first = std::async(std::launch::async, run);
  const bool ended = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  cv.notify_all();
  first.get();
  EXPECT_TRUE(ended) << "the caller waited for helpers that had not come";
  for (int k = 0; k < 200; ++k) run();
  for (const auto& job : jobs) {
    EXPECT_EQ(job->late, 0);
    for (size_t i = 0; i < job->done.size(); ++i) ASSERT_EQ(job->done[i], 1) << "item " << i;
  }
  EXPECT_EQ(pool.Helpers(), 3u);
}

// A helper started for a job takes its items at once, while the next is still being started:
// the second start waits (a long while at most) until the first helper has taken one.
TEST(WorkerPool, AHelperWorksWhileTheNextStarts) {
  std::mutex m;
  std::condition_variable taken;
  bool helperTook = false, sawIt = false;
  int starts = 0;
  const std::thread::id caller = std::this_thread::get_id();
  WorkerPool pool([&](std::function<void()> body) {
    std::unique_lock<std::mutex> lock(m);
    if (++starts == 2)
      sawIt = taken.wait_for(lock, std::chrono::seconds(30), [&] { return helperTook; });
    return std::thread(std::move(body));
  });
  std::atomic<int> items{0};
  pool.Run(1000, 3, [&](size_t) {
    ++items;
    if (std::this_thread::get_id() == caller) return;
    std::lock_guard<std::mutex> lock(m);
    helperTook = true;
    taken.notify_all();
  });
  EXPECT_EQ(items, 1000);
  EXPECT_TRUE(sawIt);
  EXPECT_EQ(pool.Helpers(), 2u);
}

TEST(WorkerPool, RunsAJobAfterOneThatThrewAndOneInsideAnother) {
  WorkerPool pool;
  EXPECT_THROW(pool.Run(100, 4,
                        [](size_t i) {
                          if (i == 50) throw std::bad_alloc();
                        }),
               std::bad_alloc);
  // While a job holds the helpers, a job inside it runs on threads of its own.
  std::vector<std::atomic<int>> done(4 * 10);
  pool.Run(4, 4, [&](size_t outer) {
    pool.Run(10, 2, [&](size_t inner) { ++done[outer * 10 + inner]; });
  });
  for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], 1) << "item " << i;
}

}  // namespace
