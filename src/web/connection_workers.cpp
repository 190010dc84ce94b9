#include "web/connection_workers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace corvale::web {

struct ConnectionWorkers::_Pool {
  std::mutex lock;
  std::condition_variable wake;
  // Jobs given to waiting workers and not yet taken, each with the wait that follows it.
  std::deque<std::pair<std::function<void()>, double>> handed;
  int idle = 0;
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
    ++pool->idle;
    pool->wake.wait_for(guard, std::chrono::duration<double>(idle_seconds),
                        [&] { return !pool->handed.empty() || pool->closed; });
    --pool->idle;
    // A job handed over is served even after the pool closed: its connection is already taken.
    if (pool->handed.empty()) {
      --pool->alive;
      return;
    }
    std::tie(job, idle_seconds) = std::move(pool->handed.front());
    pool->handed.pop_front();
  }
}

}  // namespace

ConnectionWorkers::ConnectionWorkers() : pool_(std::make_shared<_Pool>()) {}

ConnectionWorkers::~ConnectionWorkers() {
  {
    std::lock_guard guard(pool_->lock);
    pool_->closed = true;
  }
  pool_->wake.notify_all();
}

void ConnectionWorkers::run(std::function<void()> job, double idle_seconds) {
  {
    std::unique_lock guard(pool_->lock);
    // Every waiting worker takes at most one handed job, so a job is handed only while more
    // workers wait than jobs are queued for them.
    if (pool_->idle > static_cast<int>(pool_->handed.size())) {
      pool_->handed.emplace_back(std::move(job), idle_seconds);
      // Woken after the lock is free, the worker takes its job at once instead of waking only
      // to wait for the lock.
      guard.unlock();
      pool_->wake.notify_one();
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
  return pool_->idle - static_cast<int>(pool_->handed.size());
}

int ConnectionWorkers::alive() const {
  std::lock_guard guard(pool_->lock);
  return pool_->alive;
}

}  // namespace corvale::web
