#include "web/event_stream_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/event_stream.h"
#include "web/event_stream_slots.h"
#include "web/handler.h"

namespace corvale::web {

long long page_watchdog_silence_ms() {
  return std::llround(1000 * (2 * EVENT_STREAM_TIMINGS.keep_alive + EVENT_STREAM_TIMINGS.watchdog_margin));
}

EventStreamSession::EventStreamSession(Handler& handler, EventStreamKind kind)
    : handler_(handler), kind_(kind), place_(take_event_stream_slot(handler.connection())),
      epoch_(event_streams_epoch()) {}

void EventStreamSession::start(const std::function<void(std::function<void()>)>& woken_by) {
  // The stream waits for a long time between its steps: its worker holds no database open.
  if (HANDLER_HOOKS.close_db) HANDLER_HOOKS.close_db();
  handler_._send_event_stream_head();
  if (kind_ == EventStreamKind::page) handler_.send_header("Connection", "keep-alive");
  handler_.end_headers();
  if (kind_ == EventStreamKind::intercom) handler_.connection().set_timeout(EVENT_STREAM_TIMINGS.intercom_write_limit);
  last_sent_ = std::chrono::steady_clock::now().time_since_epoch().count();
  wake_ = handler_.connection().open_stream(shared_from_this());
  // A client that holds fewer streams may take this one's place when the streams are full: the
  // stream then ends at its next step. Only a weak hold: the place may outlive nothing.
  place_.offer([weak = weak_from_this()] {
    if (auto stream = weak.lock()) {
      stream->gave_way_ = true;
      stream->wake_();
    }
  });
  woken_by(wake_);
}

double EventStreamSession::next_step_in() const {
  double interval = kind_ == EventStreamKind::page ? EVENT_STREAM_TIMINGS.keep_alive : EVENT_STREAM_TIMINGS.intercom_recheck;
  // Due an interval after the last frame, however often the stream woke meanwhile without
  // writing. It falls on the next mark of a grid of a sixteenth of the interval (under a second
  // for the pages), the same for every stream: streams that opened apart wake together, and the
  // machine leaves its rest once for all those due at that mark instead of once for each.
  double grid = interval / 16;
  auto seconds = [](std::chrono::steady_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
  };
  std::chrono::steady_clock::time_point sent{std::chrono::steady_clock::duration(last_sent_.load())};
  double due = std::ceil((seconds(sent) + interval) / grid) * grid;
  return std::max(0.0, due - seconds(std::chrono::steady_clock::now()));
}

bool EventStreamSession::step(bool due) { return _goes_on() && _look(due); }

bool EventStreamSession::_goes_on() {
  Connection& connection = handler_.connection();
  if (connection.peer_hung_up()) throw ClientGone("the page closed its event stream");
  return event_streams_epoch() == epoch_ && !connection.client_stalled() && !gave_way_;
}

void EventStreamSession::send(std::string_view frame) {
  handler_.write_body(frame);
  last_sent_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

void EventStreamSession::send_keep_alive() { send(SSE_KEEP_ALIVE_FRAME); }

}  // namespace corvale::web
