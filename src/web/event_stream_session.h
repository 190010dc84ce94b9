#pragma once
// One event stream on its connection, the pages' and the intercom's alike: its place among the
// capped streams, its head, the timings it keeps, and how it learns that it must end (the
// server stops, its client stopped taking what it is sent or has gone, or a client that holds
// fewer streams took its place). The connection drives it one step at a time (StreamDriver); a
// waiting stream holds no thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "web/address_caps.h"
#include "web/connection.h"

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
  // An intercom stream whose client has left a write waiting this long ends.
  double intercom_write_limit = 5;
  // What a page's watchdog waits beyond two keep-alive intervals before it takes its stream as
  // dead: room for a loaded machine.
  double watchdog_margin = 5;
};
inline EventStreamTimings EVENT_STREAM_TIMINGS;

// The silence, in milliseconds, after which a page opens its stream anew.
long long page_watchdog_silence_ms();

enum class EventStreamKind { page, intercom };

class EventStreamSession : public StreamDriver, public std::enable_shared_from_this<EventStreamSession> {
 public:
  // Takes the stream's place; beyond a cap the session is refused, and the connection is to
  // close without a reply (the page retries as after any drop). Made by make_shared only.
  EventStreamSession(Handler& handler, EventStreamKind kind);
  explicit operator bool() const { return static_cast<bool>(place_); }

  // Writes the head and hands the connection to the stream; `woken_by` is told what wakes it.
  // The server then calls step() whenever it was woken and when its keep-alive is due.
  void start(const std::function<void(std::function<void()>)>& woken_by);
  double next_step_in() const override;
  bool step(bool due) final;

 protected:
  // One look of the stream's own: false once it has ended.
  virtual bool _look(bool due) = 0;
  void send(std::string_view frame);
  void send_keep_alive();
  Handler& handler_;

 private:
  // False when the stream must end (the server stops, the client let the stall limit pass
  // without taking what waits for it, another client took its place); throws ClientGone once
  // the client has closed its side.
  bool _goes_on();

  const EventStreamKind kind_;
  AddressCaps::Place place_;
  const std::uint64_t epoch_;  // the stream ends once the server stops
  std::function<void()> wake_;
  std::atomic<bool> gave_way_{false};
  // When the stream last sent a frame: its keep-alive is due an interval later. Read by the
  // connection's loop while a step may write it.
  std::atomic<std::chrono::steady_clock::rep> last_sent_{0};
};

}  // namespace corvale::web
