// One Server-Sent Events stream per member: the room's states and the signals addressed to it,
// re-checking the caller and the member under the room lock at every step.
#include "common/json.h"
#include "core/event_stream.h"
#include "web/event_stream_session.h"
#include "web/intercom_service.h"

namespace corvale::web::intercom {

namespace {

Json _intercom_param(const QueryParams& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? Json(nullptr) : Json(it->second);
}

// A member's stream: it looks at its queue whenever a message or a wake-up comes, and at least
// every recheck interval, which also drives the room's expiry.
class _MemberStream final : public EventStreamSession {
 public:
  _MemberStream(Service& service, Handler& handler, const QueryParams& params)
      : EventStreamSession(handler, EventStreamKind::intercom), service_(service),
        id_(_intercom_param(params, "id")), token_(_intercom_param(params, "token")) {}

  // Claims the member's one stream; throws RoomError when the member is gone or already streams.
  void open() {
    {
      std::lock_guard guard(service_.room.lock);
      member_ = service_.room.member(id_, token_, service_.owner(handler_));
      if (member_->streaming) throw RoomError("stream", 409);
      member_->streaming = true;
    }
    try {
      start([member = member_](std::function<void()> wake) { member->queue.on_wake(std::move(wake)); });
    } catch (...) {
      close();
      throw;
    }
  }

  void close() override {
    std::lock_guard guard(service_.room.lock);
    member_->streaming = false;
  }

 private:
  bool _look(bool) override {
    try {
      std::lock_guard guard(service_.room.lock);
      service_.room.member(id_, token_, service_.owner(handler_));
    } catch (const RoomError&) {
      // The member or the caller's right has gone: the stream ends without a closing frame.
      return false;
    }
    // Every message that came since the last look: wake-ups that came together make one look.
    bool sent = false;
    while (std::optional<Json> message = member_->queue.take()) {
      send("data: " + json_dumps(*message, {.ascii = true}) + "\n\n");
      sent = true;
    }
    if (!sent) send_keep_alive();
    return true;
  }

  Service& service_;
  const Json id_;
  const Json token_;
  MemberPtr member_;
};

}  // namespace

void Service::events(Handler& handler, const QueryParams& params) {
  auto stream = std::make_shared<_MemberStream>(*this, handler, params);
  if (!*stream) return;
  stream->open();
}

}  // namespace corvale::web::intercom
