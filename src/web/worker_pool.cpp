#include "web/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace corvale::web {

namespace {

// A worker waiting for its next job, on its own stack while it waits.
struct _Waiting {
  std::condition_variable wake;
  std::function<void()> job;
  double idle_seconds = 0;
};

struct _Job {
  std::function<void()> run;
  double idle_seconds;
};

}  // namespace

struct WorkerPool::_Pool {
  std::mutex lock;
  // The waiting workers, the one that finished last at the back: jobs go to it first, so the
  // workers a past burst left behind get no job and end after their wait.
  std::vector<_Waiting*> waiting;
  std::deque<_Job> queued;
  int most;
  int alive = 0;
  bool closed = false;
};

namespace {

void _work(std::shared_ptr<WorkerPool::_Pool> pool, std::function<void()> job, double idle_seconds) {
  while (true) {
    job();
    job = nullptr;  // what the job holds (a connection, its buffers) goes before the wait
    std::unique_lock guard(pool->lock);
    if (!pool->queued.empty()) {
      job = std::move(pool->queued.front().run);
      idle_seconds = pool->queued.front().idle_seconds;
      pool->queued.pop_front();
      continue;
    }
    _Waiting me;
    if (!pool->closed) {
      pool->waiting.push_back(&me);
      me.wake.wait_for(guard, std::chrono::duration<double>(idle_seconds), [&] { return me.job || pool->closed; });
    }
    // A job handed over is run even after the pool closed: its connection is already taken.
    if (!me.job) {
      std::erase(pool->waiting, &me);
      --pool->alive;
      return;
    }
    job = std::move(me.job);
    idle_seconds = me.idle_seconds;
  }
}

}  // namespace

WorkerPool::WorkerPool(int most_workers) : pool_(std::make_shared<_Pool>()) { pool_->most = std::max(1, most_workers); }

WorkerPool::~WorkerPool() {
  std::lock_guard guard(pool_->lock);
  pool_->closed = true;
  for (_Waiting* worker : pool_->waiting) worker->wake.notify_one();
}

void WorkerPool::run(std::function<void()> job, double idle_seconds) {
  {
    std::lock_guard guard(pool_->lock);
    if (!pool_->waiting.empty()) {
      _Waiting* worker = pool_->waiting.back();
      pool_->waiting.pop_back();
      worker->job = std::move(job);
      worker->idle_seconds = idle_seconds;
      // Woken under the lock: once the lock is free the worker may end its wait and with it `worker`.
      worker->wake.notify_one();
      return;
    }
    if (pool_->alive >= pool_->most) {
      pool_->queued.push_back({std::move(job), idle_seconds});
      return;
    }
    ++pool_->alive;
  }
  // Held apart from the thread's own copy, so that the job is still here when no thread starts.
  auto first = std::make_shared<std::function<void()>>(std::move(job));
  try {
    std::thread([pool = pool_, first, idle_seconds] { _work(pool, std::move(*first), idle_seconds); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard guard(pool_->lock);
    --pool_->alive;
    // A worker still alive takes the job once it has finished; with none, nothing would.
    if (pool_->alive == 0) throw;
    pool_->queued.push_back({std::move(*first), idle_seconds});
  }
}

void WorkerPool::set_most(int most_workers) {
  std::lock_guard guard(pool_->lock);
  pool_->most = std::max(1, most_workers);
}

int WorkerPool::idle() const {
  std::lock_guard guard(pool_->lock);
  return static_cast<int>(pool_->waiting.size());
}

int WorkerPool::alive() const {
  std::lock_guard guard(pool_->lock);
  return pool_->alive;
}

int WorkerPool::queued() const {
  std::lock_guard guard(pool_->lock);
  return static_cast<int>(pool_->queued.size());
}

}  // namespace corvale::web
