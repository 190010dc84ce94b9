// The worker threads without a server: a burst never starts more workers than the bound and the
// jobs beyond it wait their turn in order; workers that a burst left behind end after their
// wait while steady work goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "support/time_limit.h"
#include "web/worker_pool.h"

using namespace corvale;
using namespace corvale::web;

namespace {

// Jobs that run until released, noting how many run at once and the order they began in.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  int most_at_once = 0;
  std::vector<int> began;

  std::function<void()> job(int number) {
    return [this, number] {
      std::unique_lock guard(lock);
      began.push_back(number);
      most_at_once = std::max(most_at_once, ++running);
      changed.notify_all();
      changed.wait(guard, [this] { return open; });
      --running;
      changed.notify_all();
    };
  }
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::duration<double>(time_limit(30)), done);
  }
};

}  // namespace

TEST(WorkerPool, ABurstNeverStartsMoreWorkersThanTheBoundAndTheRestWaitInOrder) {
  WorkerPool pool(3);
  Gate gate;
  for (int i = 0; i < 8; ++i) pool.run(gate.job(i), 60);
  ASSERT_TRUE(gate.wait_for([&] { return gate.running == 3; }));
  EXPECT_EQ(pool.alive(), 3);
  EXPECT_EQ(pool.queued(), 5);
  {
    std::lock_guard guard(gate.lock);
    gate.open = true;
  }
  gate.changed.notify_all();
  ASSERT_TRUE(gate.wait_for([&] { return gate.began.size() == 8 && gate.running == 0; }));
  EXPECT_EQ(gate.most_at_once, 3);
  EXPECT_EQ(pool.queued(), 0);
}

TEST(WorkerPool, JobsThatWaitForAWorkerRunInTheOrderTheyCame) {
  WorkerPool pool(1);
  Gate gate;
  for (int i = 0; i < 6; ++i) pool.run(gate.job(i), 60);
  ASSERT_TRUE(gate.wait_for([&] { return gate.running == 1; }));
  EXPECT_EQ(pool.queued(), 5);
  {
    std::lock_guard guard(gate.lock);
    gate.open = true;
  }
  gate.changed.notify_all();
  ASSERT_TRUE(gate.wait_for([&] { return gate.began.size() == 6 && gate.running == 0; }));
  EXPECT_EQ(gate.began, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(WorkerPool, WorkersABurstLeftBehindEndWhileSteadyWorkGoesOn) {
  constexpr double IDLE = 0.3;
  WorkerPool pool(16);
  Gate gate;
  for (int i = 0; i < 8; ++i) pool.run(gate.job(i), IDLE);
  ASSERT_TRUE(gate.wait_for([&] { return gate.running == 8; }));
  {
    std::lock_guard guard(gate.lock);
    gate.open = true;
  }
  gate.changed.notify_all();
  ASSERT_TRUE(gate.wait_for([&] { return gate.running == 0; }));
  // One job at a time, far more often than a worker's wait: the worker that finished last takes
  // each, and the others end once their wait is over.
  // The jobs may still run once the test has ended: what they count lives as long as they do.
  auto done = std::make_shared<std::atomic<int>>(0);
  bool retired = wait_until([&] {
    pool.run([done] { ++*done; }, IDLE);
    return pool.alive() <= 2;
  }, 20 * IDLE, std::chrono::milliseconds(10));
  EXPECT_TRUE(retired) << pool.alive() << " workers alive after " << done->load() << " jobs";
}
