#pragma once
// The intercom's signalling room: the members who joined under a display name, the one talk
// floor, and one bounded message queue per member that its event stream drains. Audio never
// passes through here; the room only hands states and WebRTC signals from member to member.
// The screen share's room derives from it and replaces its limits, `_state` and `_publish`.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::features::intercom {

// A refused room or service request: a short English code and the HTTP status to answer with.
class RoomError : public std::exception {
 public:
  explicit RoomError(std::string code, int status = 400) : code(std::move(code)), status(status) {}
  const char* what() const noexcept override { return code.c_str(); }
  std::string code;
  int status;
};

// A member's bounded FIFO, safe between the request threads that fill it under the room lock
// and the member's own stream that drains it without that lock. It counts, per sender, the
// signals still waiting, so that one member cannot fill another's queue on its own.
class MemberQueue {
 public:
  static constexpr std::size_t CAPACITY = 128;
  // False (and nothing queued) when the queue is full. `sender` is empty for room states.
  bool put(Json message, const std::string& sender = {});
  // The next message, without waiting; none when nothing is queued.
  std::optional<Json> take();
  // From now on `woken` is called whenever a message is put or wake() is called, on that thread,
  // outside the queue's lock: it must be quick and must not wait (it hands the member's stream
  // its next look).
  void on_wake(std::function<void()> woken);
  // Tells the member's stream to look (its member or its caller's right may have changed).
  void wake();
  // Everything waiting, oldest first, without waiting.
  std::vector<Json> drain();
  std::size_t waiting_from(const std::string& sender) const;
  std::size_t size() const;

 private:
  struct Entry {
    Json message;
    std::string sender;
  };
  void _forget_locked(const Entry& entry);
  mutable std::mutex lock_;
  std::deque<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> senders_;
  std::function<void()> on_wake_;
};

struct RoomMember {
  std::string id;     // 16 lowercase hexadecimal digits
  std::string token;  // 43 characters of URL-safe Base64
  std::string name;
  std::string owner;
  bool local = false;
  double seen = 0;
  MemberQueue queue;
  bool streaming = false;
  bool overflow = false;
  long long sequence = -1;
  double window = 0;
  long long messages = 0;
  // Written later: the heartbeat's diagnostics, the next TURN refresh, and whatever a derived
  // room keeps per member.
  Json diagnostics;  // null until a heartbeat brings one
  std::optional<double> diagnosed;
  std::optional<double> turn_refresh_at;
  Json extra = Json::object();
};
using MemberPtr = std::shared_ptr<RoomMember>;

// The talk floor while somebody holds it.
struct FloorLease {
  std::string id;
  std::string grant;
  double expires = 0;
  double until = 0;
};

class Room {
 public:
  using ClockFn = std::function<double()>;
  // Every turn of the 12-member intercom may see each peer's signals: 32 per peer and second.
  static constexpr long long MESSAGE_LIMIT = 32 * (12 - 1);
  // Signals one sender may have waiting in one addressee's queue: half of it, so that the
  // room's own states and the other members' signals always find room.
  static constexpr std::size_t SENDER_SIGNAL_LIMIT = MemberQueue::CAPACITY / 2;

  explicit Room(ClockFn clock = {});
  virtual ~Room() = default;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // Limits, read through the object so a derived room may set its own.
  std::size_t LIMIT = 12;
  double MEMBER_TTL = 35;
  double FLOOR_TTL = 6;
  double MAX_TALK = 60;

  ClockFn clock;
  std::recursive_mutex lock;
  std::vector<MemberPtr> members;  // join order
  std::optional<FloorLease> floor;
  long long revision = 0;
  std::string local_name;

  // {"id", "token", "state"}; throws RoomError "name", "nameReserved" or "full".
  Json join(const Json& name, const std::string& owner, bool local = false);
  // The live record of the member named by key and token for this owner; throws RoomError
  // "message" or "expired". The caller holds `lock`.
  MemberPtr member(const Json& key, const Json& token, const std::string& owner);
  // One member command; {"ok": true, "state"}. Throws RoomError.
  Json command(const Json& body, const std::string& owner);
  void tick();
  void clear();
  MemberPtr find(std::string_view id) const;

  // The caller holds `lock`.
  virtual Json _state();
  virtual void _publish();
  // False when the queue was full: the message is dropped and the member marked overflowed.
  bool _emit(RoomMember& member, Json message, const std::string& sender = {});

 protected:
  void _remove(const std::string& id);
  bool _reserved(const std::string& folded) const;

 private:
  void _heartbeat(RoomMember& sender, const Json& body, double now);
  void _talk(RoomMember& sender, const Json& body, double now);
  void _signal(RoomMember& sender, const Json& body);
};

// Length of a value written as JSON with ", " and ": " and every non-ASCII character escaped.
std::size_t json_length(const Json& value);

}  // namespace corvale::features::intercom
