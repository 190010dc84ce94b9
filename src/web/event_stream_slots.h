#pragma once
// The event streams open at once, the pages' and the intercom's together. Each keeps a
// connection thread and its socket for as long as its page stays open, so their number is
// capped: a stream beyond the cap is closed before it starts.
#include <atomic>
#include <memory>

namespace corvale::web {

class EventStreamSlots {
 public:
  struct _Free {
    void operator()(EventStreamSlots* slots) const { slots->open_.fetch_sub(1); }
  };
  // Held for as long as a stream is open; frees its slot when it goes.
  using Slot = std::unique_ptr<EventStreamSlots, _Free>;

  // A slot, or an empty one when `limit` streams are open already.
  Slot take();
  int open() const { return open_.load(); }

  std::atomic<int> limit{2000};

 private:
  std::atomic<int> open_{0};
};
inline EventStreamSlots EVENT_STREAM_SLOTS;

}  // namespace corvale::web
