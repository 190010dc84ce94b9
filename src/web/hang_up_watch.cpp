#include "web/hang_up_watch.h"

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

namespace corvale::web {

namespace {

// One epoll set for every watched socket, and one thread that waits on it without a time-out.
// Each socket is known by a number of its own, not by its descriptor: a descriptor freed by a
// stream that ended may be a new stream's by the time an old event is read.
class _Watcher {
 public:
  _Watcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) { std::thread([this] { _run(); }).detach(); }

  std::uint64_t add(int fd, std::function<void()> woken) {
    std::lock_guard guard(lock_);
    std::uint64_t id = ++last_id_;
    // Only the hang-up: a client that sends more bytes wakes nothing. One shot: the stream ends.
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
    woken_.emplace(id, std::move(woken));
    return id;
  }

  void remove(int fd, std::uint64_t id) {
    std::lock_guard guard(lock_);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    woken_.erase(id);
  }

 private:
  void _run() {
    std::array<epoll_event, 64> ready{};
    while (true) {
      int count = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), -1);
      if (count < 0 && errno != EINTR) return;
      // Under the lock, so that a watch that is being dropped waits until its call is over.
      std::lock_guard guard(lock_);
      for (int i = 0; i < count; ++i) {
        auto found = woken_.find(ready[static_cast<std::size_t>(i)].data.u64);
        if (found == woken_.end()) continue;
        found->second();
        woken_.erase(found);
      }
    }
  }

  const int epoll_;
  std::mutex lock_;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> woken_;
};

// Never destroyed: its thread waits for as long as the process runs.
_Watcher& _watcher() {
  static _Watcher* watcher = new _Watcher();
  return *watcher;
}

}  // namespace

HangUpWatch::HangUpWatch(int fd, std::function<void()> woken) : fd_(fd), id_(_watcher().add(fd, std::move(woken))) {}

HangUpWatch::~HangUpWatch() { _release(); }

HangUpWatch::HangUpWatch(HangUpWatch&& other) noexcept : fd_(other.fd_), id_(other.id_) { other.id_ = 0; }

HangUpWatch& HangUpWatch::operator=(HangUpWatch&& other) noexcept {
  if (this != &other) {
    _release();
    fd_ = other.fd_;
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void HangUpWatch::_release() {
  if (id_ != 0) _watcher().remove(fd_, id_);
  id_ = 0;
}

void start_hang_up_watcher() { _watcher(); }

}  // namespace corvale::web
