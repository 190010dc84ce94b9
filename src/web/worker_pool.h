#pragma once
// Threads that run the server's work: a request being served, an event stream's wake-up. A job
// goes to a worker that is waiting for one, else to a new worker while fewer than the most are
// alive, else it waits its turn (first come, first served). A worker that has finished takes the
// next waiting job, or waits a while for one and then ends. A steady stream of short jobs thus
// creates no threads (an exiting thread costs every CPU of the process a TLB flush when its
// stack is released), and a burst of jobs never starts more threads than the bound. The worker
// that finished last gets the next job, so no more workers keep waiting than recent work needed.
// Workers are detached: a waiting worker never holds up a shutdown, and one that is working may
// go on until the process ends.
#include <functional>
#include <memory>

namespace corvale::web {

class WorkerPool {
 public:
  explicit WorkerPool(int most_workers);
  // Waiting workers end; workers that are working finish their job and what is queued, then end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` (which must not throw) on a waiting worker, else on a new one, else after the
  // jobs queued before it. A worker waits `idle_seconds` for a next job before it ends. Throws
  // std::system_error when no worker is alive and none can be started; `job` has not run then.
  void run(std::function<void()> job, double idle_seconds);
  // A new bound, for the workers started from now on.
  void set_most(int most_workers);

  // Workers waiting for a job; workers alive (waiting or working); jobs waiting for a worker.
  int idle() const;
  int alive() const;
  int queued() const;

  struct _Pool;

 private:
  std::shared_ptr<_Pool> pool_;
};

}  // namespace corvale::web
