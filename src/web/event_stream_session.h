#pragma once
// One event stream on its connection, the pages' and the intercom's alike: its place among the
// capped streams, its head, the timings it keeps, and how it learns that it must end (the
// server stops, its client stopped taking what it is sent, or its page has gone).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "web/address_caps.h"
#include "web/hang_up_watch.h"

namespace corvale::web {

class Handler;

// The timings of every event stream, in seconds; variables so tests can shorten them. The pages'
// watchdog hears the same figures: its silence is filled into the pages from them.
struct EventStreamTimings {
  // An idle page stream writes a keep-alive this often, and then also re-checks its right and
  // tells a console page the lease; a change of either wakes it at once besides.
  double keep_alive = 15;
  // The intercom's stream re-checks its member and its caller's right this often, which also
  // drives the room's expiry, and writes a keep-alive at each wake-up that brought nothing.
  double intercom_recheck = 1;
  // A write to an intercom stream that cannot finish within this time ends the stream.
  double intercom_write_limit = 5;
  // What a page's watchdog waits beyond two keep-alive intervals before it takes its stream as
  // dead: room for a loaded machine.
  double watchdog_margin = 5;
};
inline EventStreamTimings EVENT_STREAM_TIMINGS;

// The silence, in milliseconds, after which a page opens its stream anew.
long long page_watchdog_silence_ms();

enum class EventStreamKind { page, intercom };

class EventStreamSession {
 public:
  // Takes the stream's place; beyond a cap the session is refused, and the connection is to
  // close without a reply (the page retries as after any drop).
  EventStreamSession(Handler& handler, EventStreamKind kind);
  explicit operator bool() const { return static_cast<bool>(place_); }

  // Writes the head. From then on a hang-up of the client calls `wake` (on another thread),
  // which must end the stream's wait.
  void start(std::function<void()> wake);
  // How long the stream may wait for its next message: until its keep-alive is due, an interval
  // (or up to a sixteenth of it more) after the last frame it sent.
  double wake_interval() const;
  // After each wait: false when the stream must end (the server stops, or the client let the
  // stall limit pass without taking what waits for it); throws ClientGone once the client has
  // closed its side.
  bool goes_on();
  void send(std::string_view frame);
  void send_keep_alive();

 private:
  Handler& handler_;
  const EventStreamKind kind_;
  AddressCaps::Place place_;
  const std::uint64_t epoch_;  // the stream ends once the server stops
  HangUpWatch hang_up_;
  std::chrono::steady_clock::time_point last_sent_;
};

}  // namespace corvale::web
