#pragma once
// Tells an event stream that its client has closed its side. A page's stream sends nothing after
// its request, and an idle one wakes only for its keep-alive: one thread waits for the hang-ups
// of every stream's socket at once, so an idle stream costs nothing until its page goes.
#include <cstdint>
#include <functional>

namespace corvale::web {

class HangUpWatch {
 public:
  HangUpWatch() = default;
  // From now on `woken` is called, on the watching thread and at most once, when the client of
  // the socket closes its side, resets it or fails. It must be quick and must not wait.
  HangUpWatch(int fd, std::function<void()> woken);
  // The socket is no longer watched: once this returns, `woken` is not called and is not being
  // called. Runs before the socket is closed.
  ~HangUpWatch();
  HangUpWatch(HangUpWatch&& other) noexcept;
  HangUpWatch& operator=(HangUpWatch&& other) noexcept;
  HangUpWatch(const HangUpWatch&) = delete;
  HangUpWatch& operator=(const HangUpWatch&) = delete;

 private:
  void _release();
  int fd_ = -1;
  std::uint64_t id_ = 0;  // 0: nothing watched
};

// Starts the watching thread, so that it is there before the first stream (a server that
// counts its threads sees the same number before and after its streams).
void start_hang_up_watcher();

}  // namespace corvale::web
