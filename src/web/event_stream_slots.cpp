/*
 * Claims a slot by compare-and-swap; a failed swap reloads the count, rechecking the limit.
 */
#include "web/event_stream_slots.h"

namespace corvale::web {

EventStreamSlots::Slot EventStreamSlots::take() {
  int open = open_.load();
  do {
    if (open >= limit.load()) return Slot();
  } while (!open_.compare_exchange_weak(open, open + 1));
  return Slot(this);
}

}  // namespace corvale::web
