// The event stream route: one open page's Server-Sent Events connection, fed by broadcast.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/event_stream.h"
#include "core/records.h"
#include "projection/online_devices.h"
#include "security/console_lock.h"
#include "web/event_stream_slots.h"
#include "web/handler.h"

namespace corvale::web {

namespace {

// A page that closes its stream leaves the online devices within this time, also while nothing
// is sent to it: a write is no longer what finds it gone.
constexpr double _HANG_UP_CHECK_SECONDS = 1.0;

// The next message within the stream's wake-up interval, or none; ends early when the stream is
// ended, and throws ClientGone once the page has closed its side.
std::optional<std::string> _next_message(SseQueue& queue, Connection& connection) {
  int slices = std::max(1, static_cast<int>(std::ceil(HANDLER_TIMINGS.sse_wait / _HANG_UP_CHECK_SECONDS)));
  for (int slice = 1;; ++slice) {
    std::optional<std::string> message = queue.get(HANDLER_TIMINGS.sse_wait / slices);
    if (message || queue.ended() || slice == slices) return message;
    if (connection.peer_hung_up()) throw ClientGone("the page closed its event stream");
  }
}

}  // namespace

void Handler::_sse(const std::optional<std::string>& page) {
  // Beyond the cap the connection closes without a reply; the page retries as after any drop.
  AddressCaps::Place slot = take_event_stream_slot(connection_);
  if (!slot) return;
  if (HANDLER_HOOKS.close_db) HANDLER_HOOKS.close_db();
  auto queue = std::make_shared<SseQueue>();
  _send_event_stream_head();
  send_header("Connection", "keep-alive");
  end_headers();
  std::string ip = _client_ip();
  std::string kind = page.value_or("");
  if (kind != "control" && kind != "lyrics" && kind != "display") kind = "other";
  Json info{{"ip", ip}, {"system", client_system(header("User-Agent"))}, {"page", kind}};
  {
    std::lock_guard guard(CLIENTS_LOCK);
    CLIENTS.insert(queue);
    CLIENT_INFO[queue] = std::move(info);
  }
  send_current_state(queue);
  projection::online_devices_changed();
  auto close = [&] {
    {
      std::lock_guard guard(CLIENTS_LOCK);
      CLIENTS.erase(queue);
      CLIENT_INFO.erase(queue);
    }
    projection::online_devices_changed();
  };
  try {
    while (true) {
      std::optional<std::string> message = _next_message(*queue, connection_);
      if (queue->ended() || connection_.client_stalled()) break;
      if (kind == "control" || kind == "lyrics") {
        std::string token = _console_token();
        if (!token.empty() && _access_authenticated()) {
          security::ConsoleLockState state = security::CONSOLE_LOCK.update(token);
          write_body("event: console-lock\ndata: " + json_dumps(state.json()) + "\n\n");
        }
      }
      bool allowed = kind == "display" ? (_display_authorized() || _authorized()) : _authorized();
      if (!allowed) {
        close_connection = true;
        break;
      }
      write_body(message ? _sse_frame(*message) : std::string(SSE_KEEP_ALIVE_FRAME));
    }
  } catch (const ClientGone&) {
    close();
    return;
  } catch (...) {
    close();
    throw;
  }
  close();
}

}  // namespace corvale::web
