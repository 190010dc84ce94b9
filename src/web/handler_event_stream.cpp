// The event stream route: one open page's Server-Sent Events connection, fed by broadcast.
#include <memory>

#include "core/event_stream.h"
#include "core/records.h"
#include "projection/online_devices.h"
#include "security/console_lock.h"
#include "web/event_stream_session.h"
#include "web/handler.h"

namespace corvale::web {

void Handler::_sse(const std::optional<std::string>& page) {
  EventStreamSession session(*this, EventStreamKind::page);
  if (!session) return;
  std::string kind = page.value_or("");
  if (kind != "control" && kind != "lyrics" && kind != "display") kind = "other";
  auto queue = std::make_shared<SseQueue>(kind == "display");
  session.start([queue] { queue->wake(); });
  std::string ip = _client_ip();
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
      SseWake wake = queue->wait(session.wake_interval());
      if (!session.goes_on()) break;
      // At every wake-up, also one without a new state: a broadcast that left the page's state
      // text as it was may still have moved the lease or ended a session.
      if (kind == "control" || kind == "lyrics") {
        std::string token = _console_token();
        if (!token.empty() && _access_authenticated()) {
          security::ConsoleLockState state = security::CONSOLE_LOCK.update(token);
          session.send("event: console-lock\ndata: " + json_dumps(state.json()) + "\n\n");
        }
      }
      bool as_display = kind == "display" && _display_authorized();
      bool allowed = as_display || _authorized();
      // A display on its own right sleeps through the lease's changes; one let in as a console
      // must hear of them.
      if (kind == "display") queue->let_in_as_console(!as_display);
      if (!allowed) {
        close_connection = true;
        break;
      }
      if (wake.message)
        session.send(_sse_frame(*wake.message));
      else if (wake.timed_out)
        session.send_keep_alive();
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
