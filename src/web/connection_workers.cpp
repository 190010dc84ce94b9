#include "web/connection_workers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

}  // namespace

struct ConnectionWorkers::_Pool {
  std::mutex lock;
  // The waiting workers, the one that finished last at the back: jobs go to it first, so the
  // workers a past burst left behind get no job and end after their wait.
  std::vector<_Waiting*> waiting;
  int alive = 0;
  bool closed = false;
};

namespace {

void _connection_worker(std::shared_ptr<ConnectionWorkers::_Pool> pool, std::function<void()> job,
                        double idle_seconds) {
  while (true) {
    job();
    job = nullptr;  // what the job holds (a TLS context, a socket) goes before the wait
    std::unique_lock guard(pool->lock);
    _Waiting me;
    if (!pool->closed) {
      pool->waiting.push_back(&me);
      me.wake.wait_for(guard, std::chrono::duration<double>(idle_seconds), [&] { return me.job || pool->closed; });
    }
    // A job handed over is served even after the pool closed: its connection is already taken.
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

ConnectionWorkers::ConnectionWorkers() : pool_(std::make_shared<_Pool>()) {}

ConnectionWorkers::~ConnectionWorkers() {
  std::lock_guard guard(pool_->lock);
  pool_->closed = true;
  for (_Waiting* worker : pool_->waiting) worker->wake.notify_one();
}

void ConnectionWorkers::run(std::function<void()> job, double idle_seconds) {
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
    ++pool_->alive;
  }
  try {
    std::thread(_connection_worker, pool_, std::move(job), idle_seconds).detach();
  } catch (...) {
    std::lock_guard guard(pool_->lock);
    --pool_->alive;
    throw;
  }
}

int ConnectionWorkers::idle() const {
  std::lock_guard guard(pool_->lock);
  return static_cast<int>(pool_->waiting.size());
}

int ConnectionWorkers::alive() const {
  std::lock_guard guard(pool_->lock);
  return pool_->alive;
}

}  // namespace corvale::web
