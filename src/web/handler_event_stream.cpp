// The event stream route: one open page's Server-Sent Events connection, fed by broadcast.
#include <memory>

#include "core/event_stream.h"
#include "core/records.h"
#include "projection/online_devices.h"
#include "security/console_lock.h"
#include "web/event_stream_session.h"
#include "web/handler.h"

namespace corvale::web {

namespace {

// One page's stream: its queue among the open clients, looked at whenever a broadcast, a change
// of rights or the keep-alive wakes it.
class _PageStream final : public EventStreamSession {
 public:
  _PageStream(Handler& handler, std::string kind)
      : EventStreamSession(handler, EventStreamKind::page), kind_(std::move(kind)),
        queue_(std::make_shared<SseQueue>(kind_ == "display")) {}

  void open() {
    start([this](std::function<void()> wake) { queue_->on_wake(std::move(wake)); });
    Json info{{"ip", handler_._client_ip()},
              {"system", client_system(handler_.header("User-Agent"))},
              {"page", kind_}};
    {
      std::lock_guard guard(CLIENTS_LOCK);
      CLIENTS.insert(queue_);
      CLIENT_INFO[queue_] = std::move(info);
    }
    send_current_state(queue_);
    projection::online_devices_changed();
  }

  void close() override {
    {
      std::lock_guard guard(CLIENTS_LOCK);
      CLIENTS.erase(queue_);
      CLIENT_INFO.erase(queue_);
    }
    projection::online_devices_changed();
  }

 private:
  bool _look(bool due) override {
    SseWake wake = queue_->take();
    // At every wake-up, also one without a new state: a broadcast that left the page's state
    // text as it was may still have moved the lease or ended a session.
    if (kind_ == "control" || kind_ == "lyrics") {
      std::string token = handler_._console_token();
      if (!token.empty() && handler_._access_authenticated()) {
        security::ConsoleLockState state = security::CONSOLE_LOCK.update(token);
        send("event: console-lock\ndata: " + json_dumps(state.json()) + "\n\n");
      }
    }
    bool as_display = kind_ == "display" && handler_._display_authorized();
    bool allowed = as_display || handler_._authorized();
    // A display on its own right sleeps through the lease's changes; one let in as a console
    // must hear of them.
    if (kind_ == "display") queue_->let_in_as_console(!as_display);
    if (!allowed) return false;
    if (wake.message)
      send(_sse_frame(*wake.message));
    else if (due)
      send_keep_alive();
    return true;
  }

  const std::string kind_;
  const SseQueuePtr queue_;
};

}  // namespace

void Handler::_sse(const std::optional<std::string>& page) {
  std::string kind = page.value_or("");
  if (kind != "control" && kind != "lyrics" && kind != "display") kind = "other";
  auto stream = std::make_shared<_PageStream>(*this, kind);
  if (!*stream) return;
  stream->open();
}

}  // namespace corvale::web
