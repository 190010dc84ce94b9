/*
 * Keeps the intercom's members, talk floor and signals in memory. Requests enter through `join` or
 * `command`, which hold the recursive room lock, let `tick` expire stale members and leases, apply
 * the change and publish the new state. Messages go into per-member queues with a lock of their
 * own, so a stream can empty its queue without the room lock. That lock is taken inside the room
 * lock, and wake callbacks run while a publishing thread still holds the room lock.
 */
#include "features/intercom_room.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>

#include "common/clock.h"
#include "common/digest.h"
#include "common/random.h"
#include "common/text.h"

namespace corvale::features::intercom {

namespace {

// 2^53 - 1: up to here a double holds whole numbers exactly.
constexpr long long _MAX_SEQUENCE = 9007199254740991LL;
constexpr std::size_t _DIAGNOSTICS_LIMIT = 8192;
constexpr std::size_t _CANDIDATE_LIMIT = 4096;
constexpr std::size_t _SDP_LIMIT = 60000;

long long _millis_left(double end, double now) {
  double left = (end - now) * 1000;
  return left > 0 ? static_cast<long long>(left) : 0;
}

// The unsigned parameter matters: as a signed char, a byte from 0x80 up would be negative and pass
// the test.
bool _ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

// The comparison time does not depend on where the tokens differ. Sizes must match first, because
// the same number of bytes is read from both.
bool _same_token(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

std::size_t json_length(const Json& value) { return json_dumps(value, {.ascii = true}).size(); }

// ---- MemberQueue

bool MemberQueue::put(Json message, const std::string& sender) {
  // Copied under the lock and called after its release, so the callback may itself use this queue
  // without deadlocking on the non-recursive mutex.
  std::function<void()> woken;
  {
    std::lock_guard guard(lock_);
    if (entries_.size() >= CAPACITY) return false;
    entries_.push_back(Entry{std::move(message), sender});
    if (!sender.empty()) ++senders_[sender];
    woken = on_wake_;
  }
  if (woken) woken();
  return true;
}

// The caller holds `lock_`. Dropping a count at zero keeps the map to senders that still have
// something waiting.
void MemberQueue::_forget_locked(const Entry& entry) {
  if (entry.sender.empty()) return;
  auto it = senders_.find(entry.sender);
  if (it != senders_.end() && --it->second == 0) senders_.erase(it);
}

std::optional<Json> MemberQueue::take() {
  std::lock_guard guard(lock_);
  if (entries_.empty()) return std::nullopt;
  Entry entry = std::move(entries_.front());
  entries_.pop_front();
  _forget_locked(entry);
  return std::move(entry.message);
}

// A put or wake that has already copied the previous callback may still run it after this returns,
// so what it captures must live that long.
void MemberQueue::on_wake(std::function<void()> woken) {
  std::lock_guard guard(lock_);
  on_wake_ = std::move(woken);
}

void MemberQueue::wake() {
  std::function<void()> woken;
  {
    std::lock_guard guard(lock_);
    woken = on_wake_;
  }
  if (woken) woken();
}

std::vector<Json> MemberQueue::drain() {
  std::lock_guard guard(lock_);
  std::vector<Json> out;
  for (Entry& entry : entries_) out.push_back(std::move(entry.message));
  entries_.clear();
  senders_.clear();
  return out;
}

std::size_t MemberQueue::waiting_from(const std::string& sender) const {
  std::lock_guard guard(lock_);
  auto it = senders_.find(sender);
  return it == senders_.end() ? 0 : it->second;
}

std::size_t MemberQueue::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

// ---- Room

Room::Room(ClockFn clock_source) : clock(clock_source ? std::move(clock_source) : ClockFn(&Clock::monotonic)) {}

MemberPtr Room::find(std::string_view id) const {
  for (const MemberPtr& m : members)
    if (m->id == id) return m;
  return nullptr;
}

void Room::_remove(const std::string& id) {
  std::erase_if(members, [&](const MemberPtr& m) { return m->id == id; });
}

// `local_name` outlasts the local member's departure and `clear`, so the latest local name stays
// reserved; the scan adds the names of local members still present.
bool Room::_reserved(const std::string& folded) const {
  if (folded == local_name) return true;
  return std::any_of(members.begin(), members.end(),
                     [&](const MemberPtr& m) { return m->local && case_fold(m->name) == folded; });
}

// Sends durations instead of clock readings, so the receiver needs no shared clock. With a floor
// taken at 100 s and the default limits, the state at 102 s has "validFor" 4000 and
// "talkRemaining" 58000.
Json Room::_state() {
  double now = clock();
  Json list = Json::array();
  for (const MemberPtr& m : members) list.push_back(Json{{"id", m->id}, {"name", m->name}});
  return Json{{"type", "state"},
              {"revision", revision},
              {"members", std::move(list)},
              {"speaker", floor ? floor->id : ""},
              {"grant", floor ? floor->grant : ""},
              {"talkRemaining", floor ? _millis_left(floor->until, now) : 0},
              {"validFor", floor ? _millis_left(floor->expires, now) : 0}};
}

bool Room::_emit(RoomMember& target, Json message, const std::string& sender) {
  if (target.queue.put(std::move(message), sender)) return true;
  // Only marked here, because `_publish` is looping over `members`; the next `tick` removes the
  // member.
  target.overflow = true;
  return false;
}

void Room::_publish() {
  // Raised before the state is built, so the snapshot carries the new number.
  ++revision;
  Json state = _state();
  for (const MemberPtr& m : members) _emit(*m, state);
}

void Room::tick() {
  std::lock_guard guard(lock);
  double now = clock();
  std::size_t before = members.size();
  std::erase_if(members, [&](const MemberPtr& m) { return m->seen + MEMBER_TTL <= now || m->overflow; });
  bool changed = members.size() != before;
  // Tested after the removals, so a floor whose holder has just expired is freed in the same pass.
  if (floor && (!find(floor->id) || floor->expires <= now)) {
    floor.reset();
    changed = true;
  }
  if (changed) _publish();
}

void Room::clear() {
  std::lock_guard guard(lock);
  members.clear();
  floor.reset();
  ++revision;
}

Json Room::join(const Json& name, const std::string& owner, bool local) {
  if (!name.is_string()) throw RoomError("name");
  const std::string& given = name.get_ref<const std::string&>();
  std::string trimmed = trim(given);
  // The limit applies to the name as sent, surrounding spaces included: 24 code points pass, 25 do
  // not.
  if (trimmed.empty() || code_point_count(given) > 24) throw RoomError("name");
  std::lock_guard guard(lock);
  // Runs before the checks below, so an expired member holds neither a place nor a reserved name.
  tick();
  std::string folded = case_fold(trimmed);
  if (!local && _reserved(folded)) throw RoomError("nameReserved", 409);
  if (members.size() >= LIMIT) throw RoomError("full", 409);
  auto joined = std::make_shared<RoomMember>();
  joined->id = random_hex(8);
  while (find(joined->id)) joined->id = random_hex(8);
  joined->token = base64_url_encode(random_bytes(32));
  joined->name = trimmed;
  joined->owner = owner;
  joined->local = local;
  joined->seen = clock();
  joined->window = clock();
  // Added before `_publish`, so the new member's own queue receives the state too.
  members.push_back(joined);
  if (local) local_name = folded;
  _publish();
  return Json{{"id", joined->id}, {"token", joined->token}, {"state", _state()}};
}

MemberPtr Room::member(const Json& key, const Json& token, const std::string& owner) {
  tick();
  if (!key.is_string()) throw RoomError("message");
  MemberPtr found = find(key.get_ref<const std::string&>());
  // An unknown id, a wrong token and a wrong owner give the same answer, which does not tell the
  // caller what failed. The order matters: `found` and the token's type are tested before they are
  // used.
  if (!found || !token.is_string() || !_ascii(token.get_ref<const std::string&>()) ||
      !_same_token(token.get_ref<const std::string&>(), found->token) || found->owner != owner)
    throw RoomError("expired", 401);
  return found;
}

Json Room::command(const Json& body, const std::string& owner) {
  std::lock_guard guard(lock);
  MemberPtr sender = member(::corvale::member(body, "id"), ::corvale::member(body, "token"), owner);
  double now = clock();
  // The count restarts with the first command that comes a second or more after the window opened.
  if (now - sender->window >= 1) {
    sender->window = now;
    sender->messages = 0;
  }
  ++sender->messages;
  const Json& action = ::corvale::member(body, "action");
  // With 32 * 11 = 352, the 353rd command in a window is refused; leaving stays possible.
  if (sender->messages > MESSAGE_LIMIT && action != "leave") throw RoomError("rate", 429);
  if (action == "leave") {
    // Freed before publishing, so the state does not name a speaker who is no longer listed.
    if (floor && floor->id == sender->id) floor.reset();
    _remove(sender->id);
    _publish();
  } else if (action == "heartbeat") {
    _heartbeat(*sender, body, now);
  } else if (action == "talk") {
    _talk(*sender, body, now);
  } else if (action == "signal") {
    _signal(*sender, body);
  } else {
    throw RoomError("message");
  }
  return Json{{"ok", true}, {"state", _state()}};
}

void Room::_heartbeat(RoomMember& sender, const Json& body, double now) {
  sender.seen = now;
  const Json& diagnostics = ::corvale::member(body, "diagnostics");
  if (diagnostics.is_object() && json_length(diagnostics) <= _DIAGNOSTICS_LIMIT) {
    sender.diagnostics = diagnostics;
    sender.diagnosed = now;
  }
  // The grant must be that of the current lease: a late heartbeat from an earlier turn cannot
  // prolong a new one.
  if (floor && floor->id == sender.id && ::corvale::member(body, "grant") == Json(floor->grant)) {
    // Capped by the turn's end: taken at 100 s, a heartbeat at 157 s gives 160, not 163.
    floor->expires = std::min(now + FLOOR_TTL, floor->until);
    _publish();
  }
}

void Room::_talk(RoomMember& sender, const Json& body, double now) {
  const Json& sequence = ::corvale::member(body, "sequence");
  if (!sequence.is_number_integer()) throw RoomError("message");
  // Unsigned values are compared as unsigned, since a huge one could turn negative as long long.
  if (sequence.is_number_unsigned() ? sequence.get<std::uint64_t>() > static_cast<std::uint64_t>(_MAX_SEQUENCE)
                                    : (sequence.get<long long>() < 0 || sequence.get<long long>() > _MAX_SEQUENCE))
    throw RoomError("message");
  const Json& down = ::corvale::member(body, "down");
  if (!down.is_boolean()) throw RoomError("message");
  long long value = sequence.get<long long>();
  // Drops repeated and overtaken commands without an error. If release 6 arrives before press 5,
  // the press is ignored and the floor stays free.
  if (value <= sender.sequence) return;
  sender.sequence = value;
  if (down.get<bool>()) {
    // A press while the floor is held changes nothing, even from its holder: neither grant nor
    // times are renewed.
    if (!floor) floor = FloorLease{sender.id, random_hex(8), now + FLOOR_TTL, now + MAX_TALK};
  } else if (floor && floor->id == sender.id) {
    floor.reset();
  }
  _publish();
}

void Room::_signal(RoomMember& sender, const Json& body) {
  const Json& to = ::corvale::member(body, "to");
  if (!to.is_string()) throw RoomError("message");
  MemberPtr addressee = find(to.get_ref<const std::string&>());
  if (!addressee || addressee->id == sender.id) throw RoomError("peer", 409);
  const Json& signal = ::corvale::member(body, "signal");
  if (!signal.is_object()) throw RoomError("message");
  const Json& type = ::corvale::member(signal, "type");
  Json payload;
  if (type == "offer" || type == "answer") {
    const Json& sdp = ::corvale::member(signal, "sdp");
    if (!sdp.is_string() || code_point_count(sdp.get_ref<const std::string&>()) > _SDP_LIMIT) throw RoomError("message");
    // Rebuilt from the two checked fields, so other fields of the signal are not passed on.
    payload = Json{{"type", type}, {"sdp", sdp}};
  } else if (type == "candidate") {
    const Json& candidate = ::corvale::member(signal, "candidate");
    if (!candidate.is_object() || json_length(candidate) > _CANDIDATE_LIMIT) throw RoomError("message");
    payload = signal;
  } else {
    throw RoomError("message");
  }
  // At 64 waiting signals the sender is refused, before the addressee's queue could overflow
  // through this sender alone.
  if (addressee->queue.waiting_from(sender.id) >= SENDER_SIGNAL_LIMIT) throw RoomError("rate", 429);
  _emit(*addressee, Json{{"type", "signal"}, {"from", sender.id}, {"signal", std::move(payload)}}, sender.id);
}

}  // namespace corvale::features::intercom
