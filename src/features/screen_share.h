#pragma once
// The screen share's foundation: its session cookie and lifetime, the credential its sessions
// are bound to, and its room. The room derives from the intercom's: the same members, queues,
// expiry and relay, but at most five members, its own state record, and no state pushed into
// the queues (members read the state in the replies to their own requests, pages in the live
// state). Its settings section is cleaned in feature_configs.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "features/intercom_room.h"

namespace corvale::features::screen_share {

inline constexpr std::string_view COOKIE = "corvale_screen";
// A session ends this long after its login; also the cookie's Max-Age.
inline constexpr std::int64_t SESSION_SECONDS = 259200;

// The SHA-256 of the section's password as 64 lowercase hexadecimal digits.
std::string credential(const Json& config);

class ScreenRoom : public intercom::Room {
 public:
  explicit ScreenRoom(ClockFn clock = {});

  // Only raises the revision: nothing is queued for anybody.
  void _publish() override;
  // {"type", "revision", "session", "source", "projecting", "hasAudio", "audioMuted",
  // "audioVolume", "members"}; without a source it puts projection, mute and volume back.
  Json _state() override;
  // The first member in join order whose role is "source", or null. The caller holds `lock`.
  intercom::MemberPtr source_member() const;

  // Identifies this room, and so this run of the server; never changes.
  const std::string session;
  bool projecting = false;
  bool audio_muted = false;
  int audio_volume = 100;
};

// A member's role ("source", "preview", "display"), "" before it is set.
std::string member_role(const intercom::RoomMember& member);

}  // namespace corvale::features::screen_share
