/*
 * Carries the live state from the snapshot source to the one-slot queue of each open stream. A
 * broadcast builds the texts first and then offers them to the queues, which drop stale or
 * repeated ones. A message or a bare wake sets a flag and calls the stream's callback, and the
 * stream then collects both with take. That callback may run while CLIENTS_LOCK is held, so it
 * must not wait for that lock.
 */
#include "core/event_stream.h"

#include <atomic>
#include <chrono>

#include "core/records.h"

namespace corvale {

namespace {

std::mutex _SOURCE_LOCK;
SnapshotSource _SOURCE;

// Gives both kinds of page the same text and leaves the sequence at 0, so these snapshots are
// never dropped as stale. A counter that is not an integer is sent as 0.
SnapshotTexts _counter_snapshot(bool) {
  Json counters = Json::object();
  {
    std::lock_guard guard(STATE_LOCK);
    for (const char* key : {"storeRev", "flowRev", "lyricsRev"}) {
      const Json& value = member(STATE, key);
      counters[key] = value.is_number_integer() ? value : Json(0);
    }
  }
  std::string text = json_dumps(counters);
  return {text, text};
}

std::atomic<std::uint64_t> _QUEUE_SERIAL{0};
std::atomic<std::uint64_t> _STREAMS_EPOCH{0};

bool _contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

SseQueue::SseQueue(bool display_page)
    : serial_(++_QUEUE_SERIAL), epoch_(event_streams_epoch()), display_page_(display_page) {}

bool SseQueue::ended() const { return epoch_ != event_streams_epoch(); }

void SseQueue::_woken() {
  std::function<void()> woken;
  {
    std::lock_guard guard(lock_);
    woken_ = true;
    // Copied so that it can be called after the lock is released; a callback that called take
    // would otherwise deadlock. The flag is set first, so that such a call sees it. A callback
    // just replaced may still run once.
    woken = on_wake_;
  }
  if (woken) woken();
}

void SseQueue::wake() { _woken(); }

void SseQueue::on_wake(std::function<void()> woken) {
  std::lock_guard guard(lock_);
  on_wake_ = std::move(woken);
}

bool SseQueue::put_replacing(SseMessage message, std::uint64_t sequence, bool wake_when_dropped) {
  bool put = false;
  {
    std::lock_guard guard(lock_);
    // Joins and leaves of other streams rebuild texts that are often the same to the byte: a
    // hundred displays coming and going must not send each display a hundred equal frames.
    bool stale = sequence != 0 && sequence < last_sequence_;
    // Moves on even if the text is then dropped as a repeat: after 5 and an equal 7, a late 6 is
    // still refused.
    if (!stale && sequence != 0) last_sequence_ = sequence;
    // Comparing pointers first spares the text comparison when the same shared message comes
    // again. take leaves last_put_ alone, so a text already collected also counts as a repeat.
    if (!stale && !(last_put_ && (last_put_ == message || *last_put_ == *message))) {
      last_put_ = message;
      slot_ = std::move(message);
      put = true;
    }
    if (!put && !wake_when_dropped) return false;
  }
  _woken();
  return put;
}

SseWake SseQueue::take() {
  std::lock_guard guard(lock_);
  // An ended stream reports itself woken at every call, even after the flag has been cleared.
  SseWake wake{.message = std::nullopt, .woken = woken_ || ended()};
  woken_ = false;
  if (slot_) {
    wake.message = *slot_;
    slot_.reset();
  }
  return wake;
}

void set_snapshot_source(SnapshotSource source) {
  std::lock_guard guard(_SOURCE_LOCK);
  _SOURCE = std::move(source);
}

namespace {

SnapshotTexts _current_texts(bool include_display) {
  SnapshotSource source;
  {
    std::lock_guard guard(_SOURCE_LOCK);
    // Called on a copy, so that a slow source does not hold up set_snapshot_source.
    source = _SOURCE;
  }
  return source ? source(include_display) : _counter_snapshot(include_display);
}

// Whether a change of the lease or of a console's session concerns the stream.
bool _hears_consoles_news(const SseQueue& queue) { return !queue.display_page() || queue.let_in_as_console(); }

}  // namespace

void broadcast(bool include_display) {
  // Another broadcast may overtake this one before the lock is taken; the sequence number lets
  // each queue keep the newer state.
  SnapshotTexts texts = _current_texts(include_display);
  auto console = std::make_shared<const std::string>(std::move(texts.console));
  auto display = std::make_shared<const std::string>(std::move(texts.display));
  std::lock_guard guard(CLIENTS_LOCK);
  std::vector<SseQueuePtr> failed;
  for (const SseQueuePtr& queue : CLIENTS) {
    bool to_display = queue->display_page();
    bool hears_consoles_news = _hears_consoles_news(*queue);
    if (to_display && !include_display) {
      if (hears_consoles_news) queue->wake();
      continue;
    }
    try {
      queue->put_replacing(to_display ? display : console, texts.sequence, hears_consoles_news);
    } catch (...) {
      // Only noted here, because erasing from CLIENTS inside the loop would invalidate its
      // iterator.
      failed.push_back(queue);
    }
  }
  for (const SseQueuePtr& queue : failed) {
    CLIENTS.erase(queue);
    CLIENT_INFO.erase(queue);
  }
}

void send_current_state(const SseQueuePtr& queue) {
  bool to_display = queue->display_page();
  SnapshotTexts texts = _current_texts(to_display);
  queue->put_replacing(std::make_shared<const std::string>(to_display ? texts.display : texts.console), texts.sequence,
                       true);
}

std::string client_system(const std::optional<std::string>& user_agent) {
  std::string_view text = user_agent ? std::string_view(*user_agent) : std::string_view();
  // The order of the tests matters: iPhone texts also contain "Mac OS X" and Android texts usually
  // "Linux", so the narrower names come first. An iPad may call itself "Macintosh", and "Mobile"
  // then gives it away.
  if (_contains(text, "iPad") || (_contains(text, "Macintosh") && _contains(text, "Mobile"))) return "iPadOS";
  if (_contains(text, "iPhone") || _contains(text, "iPod")) return "iOS";
  if (_contains(text, "Android")) return "Android";
  if (_contains(text, "Windows")) return "Windows";
  if (_contains(text, "CrOS")) return "ChromeOS";
  if (_contains(text, "Macintosh") || _contains(text, "Mac OS X")) return "macOS";
  if (_contains(text, "Linux")) return "Linux";
  return "Other";
}

std::string _sse_frame(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

void wake_open_event_streams(RightsChange change) {
  std::lock_guard guard(CLIENTS_LOCK);
  for (const SseQueuePtr& queue : CLIENTS) {
    bool concerned = change == RightsChange::all ||
                     (change == RightsChange::console ? _hears_consoles_news(*queue) : queue->display_page());
    if (concerned) queue->wake();
  }
}

void end_open_event_streams() {
  // Counted up before the wake, so that a woken stream already finds itself ended; the other way
  // round it could look too early and sleep on.
  ++_STREAMS_EPOCH;
  wake_open_event_streams(RightsChange::all);
}

std::uint64_t event_streams_epoch() { return _STREAMS_EPOCH.load(); }

}  // namespace corvale
