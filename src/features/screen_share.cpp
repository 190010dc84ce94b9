#include "features/screen_share.h"

#include "common/digest.h"
#include "common/random.h"
#include "common/safe_int.h"

namespace corvale::features::screen_share {

std::string credential(const Json& config) { return sha256_hex(value_text(member(config, "password"))); }

std::string member_role(const intercom::RoomMember& record) { return value_text(member(record.extra, "role")); }

ScreenRoom::ScreenRoom(ClockFn clock_source) : Room(std::move(clock_source)), session(random_hex(8)) { LIMIT = 5; }

void ScreenRoom::_publish() { ++revision; }

intercom::MemberPtr ScreenRoom::source_member() const {
  for (const intercom::MemberPtr& m : members)
    if (member_role(*m) == "source") return m;
  return nullptr;
}

Json ScreenRoom::_state() {
  intercom::MemberPtr source = source_member();
  if (!source) {
    projecting = false;
    audio_muted = false;
    audio_volume = 100;
  }
  Json list = Json::array();
  for (const intercom::MemberPtr& m : members) list.push_back(Json{{"id", m->id}, {"role", member_role(*m)}});
  return Json{{"type", "state"},
              {"revision", revision},
              {"session", session},
              {"source", source ? source->id : ""},
              {"projecting", projecting},
              {"hasAudio", source && ::corvale::member(source->extra, "hasAudio") == true},
              {"audioMuted", audio_muted},
              {"audioVolume", audio_volume},
              {"members", std::move(list)}};
}

}  // namespace corvale::features::screen_share
