// The one command operation of the screen share: joins by role, the consoles' actions on the
// share, and the members' heartbeats, signals and leaves, whose signalling direction is checked
// here before the room relays it. Members pull their queued signals with their heartbeats.
#include <array>
#include <string_view>

#include "common/random.h"
#include "web/intercom_service.h"
#include "web/screen_share_service.h"

namespace corvale::web::screen_share {

using features::intercom::MemberPtr;
using features::screen_share::member_role;

namespace {

constexpr std::array<std::string_view, 3> _ROLES{"source", "preview", "display"};
constexpr std::array<std::string_view, 4> _CONSOLE_ACTIONS{"project", "disconnect", "mute", "volume"};
constexpr std::array<std::string_view, 3> _MEMBER_ACTIONS{"heartbeat", "signal", "leave"};

// Compares exactly, including case, so "Mute" is not "mute".
template <std::size_t N>
bool _one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names)
    if (known == name) return true;
  return false;
}

// An integral JSON number from 0 to 100: 50.0 and booleans are refused.
bool _volume(const Json& value) {
  // Unsigned values are compared as unsigned, so a huge number cannot wrap into the range: 100
  // passes, 101 is refused. The signed branch turns away -1, and a float such as 50.0 matches
  // neither integer test.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 100;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 100;
}

}  // namespace

// Tests the name alone; whether the caller is a console is decided in _console_action.
bool console_action(const Json& action) {
  return action.is_string() && _one_of(_CONSOLE_ACTIONS, action.get_ref<const std::string&>());
}

Json Service::command(const Json& body, const std::string& owner, bool console, bool source_authorized) {
  // Held for the whole command, so the state the checks look at and the change that follows form
  // one step. The private methods below rely on it being held already.
  std::lock_guard guard(room.lock);
  room.tick();
  // A missing or non-string action becomes "", which matches no list and ends in the same
  // "message" error as an unknown name.
  const Json& action_value = member(body, "action");
  std::string action = action_value.is_string() ? action_value.get<std::string>() : "";
  // Taken after the tick and before any change. The methods decide on this snapshot, and the
  // replies to joins and console actions call _state() again to show the result.
  Json state = room._state();
  if (action == "join") return _join(body, owner, console, source_authorized, state);
  if (_one_of(_CONSOLE_ACTIONS, action)) return _console_action(action, body, console, state);
  if (_one_of(_MEMBER_ACTIONS, action)) return _member_action(action, body, owner);
  throw RoomError("message");
}

Json Service::_join(const Json& body, const std::string& owner, bool console, bool source_authorized, const Json& state) {
  const Json& role_value = member(body, "role");
  if (!role_value.is_string() || !_one_of(_ROLES, role_value.get_ref<const std::string&>())) throw RoomError("message");
  const std::string& role = role_value.get_ref<const std::string&>();
  // A source authorisation is good for the source role alone, even when the caller is also a
  // console. Otherwise source and preview need a console, while display passes this gate without
  // one.
  if (source_authorized && role != "source") throw RoomError("forbidden", 403);
  if (role != "display" && !console && !(source_authorized && role == "source")) throw RoomError("forbidden", 403);
  // An empty "source" string means that nobody is sharing. One source may exist at a time, the
  // other roles need one to watch, and a display must also wait until projecting is on.
  bool has_source = !state["source"].get_ref<const std::string&>().empty();
  if (role == "source" && has_source) throw RoomError("busy", 409);
  if (role != "source" && !has_source) throw RoomError("ended", 409);
  if (role == "display" && !state["projecting"].get<bool>()) throw RoomError("ended", 409);
  Json joined = room.join(random_hex(8), owner);
  MemberPtr record = room.find(joined["id"].get_ref<const std::string&>());
  // Role and audio flag are set on the record before _publish, so that what is published already
  // describes the new member. Only a JSON true counts as audio; a missing or different value is
  // stored as false.
  record->extra["role"] = role;
  if (role == "source") record->extra["hasAudio"] = member(body, "hasAudio") == true;
  room._publish();
  Json reply{{"id", joined["id"]}, {"token", joined["token"]}, {"state", room._state()}};
  intercom::INTERCOM.add_ice_config(reply, *record);
  return reply;
}

Json Service::_console_action(const std::string& action, const Json& body, bool console, const Json& state) {
  if (!console) throw RoomError("forbidden", 403);
  const Json& source = state["source"];
  // The caller must name the current source, so a late command meant for an earlier share gets
  // "ended" instead of acting on its successor.
  if (source.get_ref<const std::string&>().empty() || member(body, "source") != source) throw RoomError("ended", 409);
  if (action == "mute" || action == "volume") {
    const Json& value = member(body, action == "mute" ? "muted" : "volume");
    // The value is validated before the audio check, so a malformed request gets "message" even
    // when the share has no sound.
    if (action == "mute" ? !value.is_boolean() : !_volume(value)) throw RoomError("message");
    if (!state["hasAudio"].get<bool>()) throw RoomError("noAudio", 409);
    // Published just on a change: sending volume 50 when it is already 50 returns the state and
    // notifies nobody.
    if (action == "mute" && value.get<bool>() != room.audio_muted) {
      room.audio_muted = value.get<bool>();
      room._publish();
    } else if (action == "volume" && value.get<int>() != room.audio_volume) {
      room.audio_volume = value.get<int>();
      room._publish();
    }
  } else if (action == "disconnect") {
    room.clear();
  } else {
    const Json& enabled = member(body, "enabled");
    if (!enabled.is_boolean()) throw RoomError("message");
    if (enabled.get<bool>()) {
      room.projecting = true;
      room._publish();
    } else {
      stop_projection();
    }
  }
  return Json{{"state", room._state()}};
}

Json Service::_member_action(const std::string& action, const Json& body, const std::string& owner) {
  // Identifies the caller by id, token and owner before anything is read or changed on its behalf.
  // The result is dereferenced at once, so this relies on a failed match not coming back as null.
  MemberPtr sender = room.member(member(body, "id"), member(body, "token"), owner);
  bool from_source = member_role(*sender) == "source";
  // The source may report that its sound came or went. The field is optional, and a repeated value
  // is not published; a record without the flag compares as false.
  if (action == "heartbeat" && from_source && body.contains("hasAudio")) {
    const Json& has_audio = body["hasAudio"];
    if (!has_audio.is_boolean()) throw RoomError("message");
    if (has_audio.get<bool>() != (member(sender->extra, "hasAudio") == true)) {
      sender->extra["hasAudio"] = has_audio;
      room._publish();
    }
  }
  if (action == "signal") {
    const Json& to = member(body, "to");
    MemberPtr target = to.is_string() ? room.find(to.get_ref<const std::string&>()) : nullptr;
    const Json& signal = member(body, "signal");
    if (!target || !signal.is_object()) throw RoomError("peer", 409);
    // Exactly one end must be the source. Preview to display gives false == false and is refused,
    // as is source to source; source to display gives true == false and goes on.
    if (from_source == (member_role(*target) == "source")) throw RoomError("forbidden", 403);
    const Json& type = member(signal, "type");
    // The source makes offers and the viewers answer them, while candidates may go both ways. An
    // answer from the source is therefore a "message" error.
    if (!(type == "candidate" || type == (from_source ? "offer" : "answer"))) throw RoomError("message");
  }
  // Reached after the checks above, so a refused signal or a malformed audio flag never gets to
  // the room.
  Json reply = room.command(body, owner);
  if (action != "heartbeat") return reply;
  Json signals = Json::array();
  // Draining takes whatever is queued, but just the signals go into the reply; messages of other
  // types are dropped here. They are moved, since the drained list is not used again.
  for (Json& message : sender->queue.drain())
    if (member(message, "type") == "signal") signals.push_back(std::move(message));
  reply["signals"] = std::move(signals);
  // A member without a refresh time counts as 0 and is therefore due at once; otherwise the ICE
  // configuration is added again when the room's clock reaches that time.
  if (room.clock() >= sender->turn_refresh_at.value_or(0)) intercom::INTERCOM.add_ice_config(reply, *sender);
  return reply;
}

}  // namespace corvale::web::screen_share
