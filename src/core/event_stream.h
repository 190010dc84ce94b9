#pragma once
// Server-Sent Events: the one-slot queue of every open page, the registry of open streams,
// and broadcast, the one way to push the live state to every open page.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale {

// One message text, shared by every queue that it is put into.
using SseMessage = std::shared_ptr<const std::string>;

// What came for a stream since it last looked: a state its page has not been given, and whether
// it was woken at all (the lease, a session, the server or the page's connection may have
// changed: the stream looks).
struct SseWake {
  std::optional<std::string> message;
  bool woken = false;
};

// Holds at most one unread message: a new one replaces it, so a slow page only ever
// receives the newest state, and the producer never waits.
class SseQueue {
 public:
  // A display page is sent the display snapshot; every other page the console's.
  explicit SseQueue(bool display_page);
  // A message numbered below the last one put is dropped: when two broadcasts race, the queue
  // keeps the newer state (0 means unnumbered and always goes in). A message equal to the last
  // one put is dropped too: the page has it already, or has it waiting. The stream wakes for a
  // message put, and with `wake_when_dropped` also for one dropped: what made the broadcast (a
  // lease taken, a session ended) may concern a console although its page's state text stayed
  // the same. False when dropped.
  bool put_replacing(SseMessage message, std::uint64_t sequence, bool wake_when_dropped);
  // What came since the last call, without waiting: the unread message, if any, is taken.
  SseWake take();
  // From now on `woken` is called whenever the stream is woken (a message put, wake(), the end of
  // every stream), on the thread that woke it, never under the queue's lock: it must be quick
  // and must not wait, for it runs inside a broadcast (it hands the stream's next look to a
  // worker).
  void on_wake(std::function<void()> woken);
  // Registration order of the streams (queues are made as their stream opens).
  std::uint64_t serial() const { return serial_; }
  bool display_page() const { return display_page_; }
  // The stream was open when end_open_event_streams() was called: it ends at once.
  bool ended() const;
  // Wakes the stream without a message, so that it looks at what may have changed.
  void wake();
  // A display page's stream let in only on console authorisation (an access session or password,
  // and the lease): it hears what the consoles hear. Its stream says so at every check.
  bool let_in_as_console() const { return let_in_as_console_; }
  void let_in_as_console(bool as_console) { let_in_as_console_ = as_console; }

 private:
  void _woken();

  const std::uint64_t serial_;
  const std::uint64_t epoch_;
  const bool display_page_;
  std::uint64_t last_sequence_ = 0;
  std::mutex lock_;
  SseMessage slot_;  // the unread message, or none
  SseMessage last_put_;
  bool woken_ = false;
  std::function<void()> on_wake_;
  std::atomic<bool> let_in_as_console_{false};
};

using SseQueuePtr = std::shared_ptr<SseQueue>;

// Open streams and their page info ({"ip", "system", "page"}); guarded by CLIENTS_LOCK.
inline std::set<SseQueuePtr> CLIENTS;
inline std::map<SseQueuePtr, Json> CLIENT_INFO;

// The JSON texts broadcast sends: the console snapshot, and the display snapshot when asked.
struct SnapshotTexts {
  std::string console;
  std::string display;
  std::uint64_t sequence = 0;  // order of the state copies; 0 when unnumbered
};
using SnapshotSource = std::function<SnapshotTexts(bool include_display)>;
// The projection state installs the real snapshots; until then the three revision counters.
void set_snapshot_source(SnapshotSource source);

// Puts the current state into every open stream's queue; display pages get the display
// snapshot and are skipped when include_display is false. A page is sent no state when its text
// is the one it was last given. A console's stream wakes all the same, tells its page the lease
// and re-checks its right; a display's sleeps on unless it was let in as a console.
// Never call with CLIENTS_LOCK held.
void broadcast(bool include_display = true);
// Puts the current state into the queue of one stream just registered, so that its page starts
// at once from the live state without every other page being sent it again.
void send_current_state(const SseQueuePtr& queue);

// The short operating-system name of a User-Agent text.
std::string client_system(const std::optional<std::string>& user_agent);

// "data: " + data + "\n\n".
std::string _sse_frame(std::string_view data);

// What an idle stream writes at every wake-up without a message: a named event, which a page
// hears (and so can tell a silent stream from a live one) while a client that reads only unnamed
// messages sees nothing new.
inline constexpr std::string_view SSE_KEEP_ALIVE_FRAME = "event: keep-alive\ndata:\n\n";

// What a change of rights concerns: the consoles (the lease, an access session or the access
// password changed), the displays (the display password or a display session changed), or both.
enum class RightsChange { console, display, all };
// Wakes, without a new state, the open streams that the change concerns: the consoles' and the
// displays let in as consoles, the displays', or all of them. Each re-checks its right at once, so that a page
// whose session has ended leaves at once, and a console tells its page the lease. The others
// sleep on: a thousand displays cost a lease change nothing.
void wake_open_event_streams(RightsChange change);

// Ends every event stream open now, the pages' at once and the intercom's at their next wake-up,
// as the server stops: a stream's thread must not outlive the records it reads. Streams that open
// later are not touched.
void end_open_event_streams();
// Moves on at every call of end_open_event_streams(): a stream opened at one count has been
// ended once the count differs.
std::uint64_t event_streams_epoch();

}  // namespace corvale
