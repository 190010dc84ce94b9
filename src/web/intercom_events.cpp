// One Server-Sent Events stream per member: the room's states and the signals addressed to it,
// re-checking the caller and the member under the room lock at every wake-up.
#include "common/json.h"
#include "core/event_stream.h"
#include "web/event_stream_session.h"
#include "web/intercom_service.h"

namespace corvale::web::intercom {

namespace {

const Json& _intercom_param(const QueryParams& params, const char* key, Json& holder) {
  auto it = params.find(key);
  holder = it == params.end() ? Json(nullptr) : Json(it->second);
  return holder;
}

}  // namespace

void Service::events(Handler& handler, const QueryParams& params) {
  EventStreamSession session(handler, EventStreamKind::intercom);
  if (!session) return;
  std::string identity = owner(handler);
  Json id_holder;
  Json token_holder;
  const Json& id = _intercom_param(params, "id", id_holder);
  const Json& token = _intercom_param(params, "token", token_holder);
  MemberPtr streamed;
  {
    std::lock_guard guard(room.lock);
    streamed = room.member(id, token, identity);
    if (streamed->streaming) throw RoomError("stream", 409);
    streamed->streaming = true;
  }
  try {
    session.start([streamed] { streamed->queue.wake(); });
    while (true) {
      {
        std::lock_guard guard(room.lock);
        room.member(id, token, owner(handler));
      }
      std::optional<Json> message = streamed->queue.take(session.wake_interval());
      if (!session.goes_on()) break;
      if (message)
        session.send("data: " + json_dumps(*message, {.ascii = true}) + "\n\n");
      else
        session.send_keep_alive();
    }
  } catch (const RoomError&) {
    // The member or the caller's right has gone: the stream ends without a closing frame.
  } catch (const ClientGone&) {
  } catch (const RequestTimeout&) {
  } catch (...) {
    std::lock_guard guard(room.lock);
    streamed->streaming = false;
    handler.close_connection = true;
    throw;
  }
  std::lock_guard guard(room.lock);
  streamed->streaming = false;
  handler.close_connection = true;
}

}  // namespace corvale::web::intercom
