#pragma once
// The threads that serve connections. A connection goes to a worker that is waiting for one,
// else to a new worker; a worker that has finished waits a while for the next connection and
// then ends. A steady stream of short connections thus creates no threads (an exiting thread
// costs every CPU of the process a TLB flush when its stack is released), while a burst of
// long event streams still gets one thread each. The worker that finished last gets the next
// connection, so no more workers keep waiting than recent traffic needed: those a past burst
// left behind end after their wait, however steady the traffic that follows. Workers are
// detached: a waiting worker never holds up a shutdown, and one that is serving may go on until
// the process ends.
#include <functional>
#include <memory>

namespace corvale::web {

class ConnectionWorkers {
 public:
  ConnectionWorkers();
  // Waiting workers end; workers that are serving finish their connection, then end.
  ~ConnectionWorkers();
  ConnectionWorkers(const ConnectionWorkers&) = delete;
  ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

  // Runs `job` (which must not throw) on a waiting worker, else on a new one, which afterwards
  // waits `idle_seconds` for its next job. Throws std::system_error when no thread can be
  // started; `job` has not run then.
  void run(std::function<void()> job, double idle_seconds);

  // Workers waiting for a job, and workers alive (waiting or serving).
  int idle() const;
  int alive() const;

  struct _Pool;

 private:
  std::shared_ptr<_Pool> pool_;
};

}  // namespace corvale::web
