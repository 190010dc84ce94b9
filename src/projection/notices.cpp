/*
 * Checks a notice request, writes the resulting record into STATE and removes it again when its
 * duration has passed. A request is first read without touching shared state; the route then
 * changes STATE and sets the expiry in one hold of STATE_LOCK, and broadcasts after releasing it.
 * A single worker thread waits for the deadline and clears the notice only if its revision is
 * still the current one. Where both locks are needed, STATE_LOCK is taken before
 * NOTICE_EXPIRY_LOCK; the worker takes them one at a time.
 */
#include "projection/notices.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "projection/projection_state.h"

namespace corvale::projection {

namespace {

// Both text limits count code points after trimming, not bytes. The refusal messages below spell
// out the same numbers and have to change with them.
constexpr std::size_t _TITLE_MAX = 120;
constexpr std::size_t _TEXT_MAX = 1200;
// 99 minutes 59 seconds: 99 * 60 + 59.
constexpr int _COUNTDOWN_MAX = 5999;
// The timer fires a little after the notice's end, so the pages' own clocks are past it too.
constexpr double _FIRE_LATE = 0.05;

// Takes "#" and six lower-case hex digits only; the caller lowers the case first.
bool _is_notice_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "#FFCC00" becomes "#ffcc00"; "#fff" and "red" give the fallback instead of a refusal.
std::string _colour(const Json& value, const char* fallback) {
  std::string text = to_lower(value_text(value, ""));
  return _is_notice_colour(text) ? text : fallback;
}

template <class Range>
bool _listed(const Range& range, const auto& value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}

// The one pending expiry: which notice it is for and when (monotonic seconds) it fires.
struct _Pending {
  // New for each scheduling, so the worker can tell its own expiry from one set while it was
  // clearing.
  std::uint64_t id;
  std::int64_t revision;
  double deadline;  // the notice's end
};

// Removes the current notice; a fullscreen one gives back the picture, black screen and scroll
// from before it. The caller holds STATE_LOCK.
void _clear_notice_locked() {
  // A copy, because STATE is written below while these members are still being read.
  Json notice = member(STATE, "notice");
  if (!notice.is_object()) notice = Json::object();
  // The mode decides, not the layout: with a caption the mode is not "notice", so picture, black
  // screen and scroll stay untouched.
  if (member(STATE, "mode") == "notice") {
    const Json& back = member(notice, "returnMode");
    // Anything but the two real pictures falls back to "verse", so a clear cannot leave the mode
    // at "notice".
    STATE["mode"] = back == "verse" || back == "lyrics" ? back : Json("verse");
    STATE["black"] = truthy(member(notice, "returnBlack"));
    STATE["scroll"] = std::max<std::int64_t>(0, safe_int(member(notice, "returnScroll"), 0));
  }
  STATE["notice"] = nullptr;
}

// Holds at most one pending expiry; a new one replaces the old. The fields are shared with the
// worker thread under NOTICE_EXPIRY_LOCK, and the thread starts only when the first expiry is set.
class _ExpiryTimer {
 public:
  ~_ExpiryTimer() { stop(); }

  // Caller holds NOTICE_EXPIRY_LOCK.
  void replace_locked(std::optional<_Pending> pending) {
    pending_ = pending;
    if (pending_ && !worker_.joinable() && !stopped_) worker_ = std::thread([this] { run(); });
    // The worker may be asleep on the former deadline and has to work out its wait again.
    changed_.notify_all();
  }
  std::uint64_t next_id() { return ++last_id_; }
  bool pending_locked() const { return pending_.has_value(); }
  std::optional<_Pending> pending_copy_locked() const { return pending_; }
  void wake() {
    // The worker holds this lock from its check until it waits, so the wake-up cannot fall between
    // the two and be lost.
    std::lock_guard guard(NOTICE_EXPIRY_LOCK);
    changed_.notify_all();
  }
  void stop() {
    {
      std::lock_guard guard(NOTICE_EXPIRY_LOCK);
      stopped_ = true;
      pending_.reset();
      changed_.notify_all();
    }
    // Joined without the lock, which the worker needs in order to see `stopped_` and leave. A
    // thread cannot join itself, hence the id check.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    // A later notice starts a new thread (tests reset the records between cases).
    std::lock_guard guard(NOTICE_EXPIRY_LOCK);
    stopped_ = false;
  }

 private:
  void run() {
    std::unique_lock guard(NOTICE_EXPIRY_LOCK);
    while (!stopped_) {
      if (!pending_) {
        changed_.wait(guard);
        continue;
      }
      double wait = pending_->deadline + _FIRE_LATE - Clock::monotonic();
      if (wait > 0) {
        // Sleeps one second at most, then reads the clock again: with 3.05 s left it wakes after
        // about 1, 2 and 3 s and then waits out the last 0.05. A spurious wake-up only repeats the
        // loop.
        changed_.wait_for(guard, std::chrono::duration<double>(std::min(wait, 1.0)));
        continue;
      }
      _Pending due = *pending_;
      // expire() takes STATE_LOCK, while the route takes this lock with STATE_LOCK held; keeping
      // it here could deadlock the two. `due` is a copy since `pending_` may be replaced
      // meanwhile.
      guard.unlock();
      expire(due);
      guard.lock();
    }
  }

  void expire(const _Pending& due) {
    bool cleared = false;
    {
      std::lock_guard state_guard(STATE_LOCK);
      const Json& notice = member(STATE, "notice");
      // A notice set after the worker woke has another revision and stays; a notice already
      // cleared reads as 0 and does not match either.
      if (safe_int(member(notice, "revision"), 0) == due.revision && Clock::monotonic() >= due.deadline) {
        _clear_notice_locked();
        cleared = true;
      }
    }
    {
      std::lock_guard guard(NOTICE_EXPIRY_LOCK);
      // Done even when nothing was cleared, or the worker would find the same past deadline again
      // without sleeping. If expiry 4 was due and 5 has been set since, 5 stays.
      if (pending_ && pending_->id == due.id) pending_.reset();
    }
    if (cleared) broadcast();
  }

  std::optional<_Pending> pending_;
  std::condition_variable changed_;
  std::thread worker_;
  std::uint64_t last_id_ = 0;
  bool stopped_ = false;
};

_ExpiryTimer& _timer() {
  static _ExpiryTimer timer;
  return timer;
}

Json _notice_copy() {
  std::lock_guard guard(STATE_LOCK);
  const Json& notice = member(STATE, "notice");
  return truthy(notice) ? notice : Json::object();
}

// Takes STATE_LOCK through the copy, so the route calls it after its own hold has ended. An empty
// object stands for no notice, which is what "active" is read from.
Reply _notice_reply() {
  broadcast();
  Json notice = _notice_copy();
  bool active = !notice.empty();
  return Reply{200, Json{{"ok", true}, {"active", active}, {"notice", std::move(notice)}}};
}

}  // namespace

// Sets exactly one of `clear`, `error` and `fields`. Unknown actions, overlong texts, an empty
// text to show and bad countdown lengths are refused; unlisted looks and durations quietly take a
// default.
NoticeRequest read_notice_request(const Json& body) {
  NoticeRequest request;
  std::string action = value_text(member(body, "action"), "show");
  if (action == "clear") {
    request.clear = true;
    return request;
  }
  if (action != "show" && action != "countdown_start" && action != "clock_start") {
    request.error = "未知公告操作";
    return request;
  }
  std::string title = trim(value_text(member(body, "title"), ""));
  std::string text = trim(value_text(member(body, "text"), ""));
  if (code_point_count(title) > _TITLE_MAX) {
    request.error = "公告标题不能超过 120 个字符";
    return request;
  }
  if (code_point_count(text) > _TEXT_MAX) {
    request.error = "公告不能超过 1200 个字符";
    return request;
  }
  std::string align = value_text(member(body, "align"), "center");
  if (align != "left" && align != "center" && align != "right") align = "center";
  std::string position = value_text(member(body, "position"), "bottom");
  if (!_listed(NOTICE_POSITIONS, std::string_view(position))) position = "bottom";
  std::int64_t opacity = safe_int(member(body, "backgroundOpacity"), 76);
  // An unlisted value becomes 76, not the nearest listed one.
  if (!_listed(NOTICE_BACKGROUND_OPACITIES, opacity)) opacity = 76;
  // Countdowns and clocks get 0 and so never an expiry; they stay until cleared or replaced.
  std::int64_t duration = action == "show" ? safe_int(member(body, "duration"), 0) : 0;
  if (!_listed(NOTICE_DURATIONS, duration)) duration = 0;
  bool caption = action == "show" && member(body, "layout") == "caption";
  if (action == "show" && text.empty()) {
    request.error = "公告内容不能为空";
    return request;
  }
  Json fields{{"kind", action == "show" ? "text" : action == "countdown_start" ? "countdown" : "clock"},
              {"title", title},
              {"text", text},
              {"titleColor", _colour(member(body, "titleColor"), "#ffff00")},
              {"bodyColor", _colour(member(body, "bodyColor"), "#ffffff")},
              {"align", align},
              {"titleBold", member(body, "titleBold") != false},
              {"layout", caption ? "caption" : "fullscreen"},
              {"position", position},
              {"backgroundOpacity", opacity},
              {"fade", member(body, "fade") != false},
              {"duration", duration}};
  if (action == "countdown_start") {
    std::int64_t seconds = safe_int(member(body, "seconds"), 0);
    if (seconds < 1) {
      request.error = "倒计时至少为 1 秒";
      return request;
    }
    if (seconds > _COUNTDOWN_MAX) {
      request.error = "倒计时最长 99 分 59 秒";
      return request;
    }
    fields["seconds"] = seconds;
  }
  request.fields = std::move(fields);
  return request;
}

namespace {

// Replaces the pending expiry timer: the notice of `revision` ends at the wall-clock millisecond
// `expires_at_ms` (0 only cancels). Called with STATE_LOCK held (then NOTICE_EXPIRY_LOCK).
void _schedule_notice_expiry(std::int64_t revision, std::int64_t expires_at_ms) {
  _ExpiryTimer& timer = _timer();
  std::lock_guard guard(NOTICE_EXPIRY_LOCK);
  if (expires_at_ms == 0) {
    timer.replace_locked(std::nullopt);
    return;
  }
  // The wall clock is used only here: an end at 12000 ms seen at 2004 ms leaves 9.996 s, which is
  // then counted on the monotonic clock. An end already past counts as due now.
  double left = static_cast<double>(expires_at_ms - Clock::wall_ms()) / 1000.0;
  timer.replace_locked(_Pending{timer.next_id(), revision, Clock::monotonic() + std::max(0.0, left)});
}

}  // namespace

Reply notice_route(const Json& body) {
  NoticeRequest request = read_notice_request(body);
  if (!request.error.empty()) return refusal(request.error);
  if (request.clear) {
    {
      std::lock_guard guard(STATE_LOCK);
      _clear_notice_locked();
      // Cancelled in the same hold as the clear, so no other notice can be set between the two.
      _schedule_notice_expiry(0, 0);
    }
    return _notice_reply();
  }
  Json fields = std::move(*request.fields);
  {
    std::lock_guard guard(STATE_LOCK);
    bool fullscreen_shown = member(STATE, "mode") == "notice";
    const Json& current = member(STATE, "notice");
    // A fullscreen notice has already overwritten mode, black and scroll. If the first one covered
    // "lyrics", black, scroll 40, a second has to take those from the first one's record; reading
    // STATE would give "notice", false, 0.
    Json source = fullscreen_shown && current.is_object() ? current : Json::object();
    auto from = [&](const char* notice_key, const char* state_key) -> const Json& {
      return source.contains(notice_key) ? source[notice_key] : member(STATE, state_key);
    };
    const Json& mode = from("returnMode", "mode");
    Json return_mode = mode == "verse" || mode == "lyrics" ? mode : Json("verse");
    bool return_black = truthy(from("returnBlack", "black"));
    std::int64_t return_scroll = safe_int(from("returnScroll", "scroll"), 0);

    std::int64_t now_ms = wall_ms();
    std::int64_t revision = wall_ns();
    std::int64_t duration = fields["duration"].get<std::int64_t>();
    // A duration of 10 ends at now_ms + 10000. No duration gives 0, which also cancels the timer
    // of the notice being replaced.
    std::int64_t expires_at = duration != 0 ? now_ms + duration * 1000 : 0;
    Json notice = Json::object();
    for (const char* key : {"kind", "title", "text", "titleColor", "bodyColor", "align", "titleBold", "layout",
                            "position", "backgroundOpacity", "fade", "duration"})
      notice[key] = fields[key];
    notice["expiresAt"] = expires_at;
    notice["revision"] = revision;
    notice["returnMode"] = return_mode;
    notice["returnBlack"] = return_black;
    notice["returnScroll"] = return_scroll;
    if (fields.contains("seconds")) notice["endAt"] = now_ms + fields["seconds"].get<std::int64_t>() * 1000;

    bool caption = notice["layout"] == "caption";
    // Gives back the picture under the fullscreen notice before the caption is laid over it. It
    // must come before the next line, as clearing also sets "notice" to null.
    if (caption && fullscreen_shown) _clear_notice_locked();
    STATE["notice"] = notice;
    if (!caption) {
      STATE["mode"] = "notice";
      STATE["black"] = false;
      STATE["scroll"] = 0;
    }
    // Still under STATE_LOCK, so the pending expiry belongs to the notice just written.
    _schedule_notice_expiry(revision, expires_at);
  }
  return _notice_reply();
}

bool notice_expiry_pending() {
  std::lock_guard guard(NOTICE_EXPIRY_LOCK);
  return _timer().pending_locked();
}

void wake_notice_timer_for_tests() { _timer().wake(); }

// Drops the pending expiry but leaves the notice in STATE. Call it without STATE_LOCK: the worker
// may be waiting for that lock in expire(), and the join would then never return.
void stop_notice_expiry() { _timer().stop(); }

}  // namespace corvale::projection
