/*
 * Handles two console requests, one for the selected song's scroll settings and playback and one
 * for the performance lock. Both write their change under a data lock, let commit_lyrics_output
 * rebuild the projected lyrics, then broadcast and answer with the resulting state. LYRICS_LOCK
 * and STATE_LOCK are taken in separate short blocks and not held across the commit. The song keeps
 * mode and speed, while STATE "scroll" says whether the scroll is moving right now.
 */
#include "projection/lyrics_scroll_routes.h"

#include <mutex>

#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "projection/lyrics_output.h"
#include "projection/lyrics_output_sync.h"
#include "projection/projection_state.h"

namespace corvale::projection {

namespace {

// "scroll" holds the speed while playing and 0 while paused, so scroll mode alone does not mean
// running. The caller holds STATE_LOCK.
bool _lyrics_scroll_running_locked() {
  return truthy(member(STATE, "lyricsScrollMode")) && safe_int(member(STATE, "scroll"), 0) > 0;
}

}  // namespace

Reply lyrics_scroll_route(const Json& body) {
  bool running_now;
  {
    std::lock_guard guard(STATE_LOCK);
    // Taken before anything changes: it becomes the default for "playing", so a request that only
    // changes the speed leaves a paused scroll paused.
    running_now = _lyrics_scroll_running_locked();
  }
  bool mode, mode_changed, settings_changed;
  std::int64_t speed;
  {
    std::lock_guard guard(LYRICS_LOCK);
    lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
    if (!selected.song) return refusal("请先导入歌曲");
    Json& song = *selected.song;
    bool old_mode = truthy(member(song, "scrollMode"));
    std::int64_t old_speed = safe_int(member(song, "scrollSpeed"), DEFAULT_SCROLL_SPEED);
    mode = body.contains("enabled") ? truthy(body["enabled"]) : old_mode;
    // A missing or unreadable speed keeps the song's own, but a readable one outside the range is
    // refused instead of clamped: 6 gives an error, not 5.
    speed = safe_int(member(body, "speed")).value_or(old_speed);
    if (speed < 1 || speed > 5) return refusal("滚动速度只能是 1–5");
    mode_changed = mode != old_mode;
    settings_changed = mode_changed || speed != old_speed;
    // A locked song refuses only a real change, so play, pause and restart with the same mode and
    // speed still pass.
    if (lyrics::_lyrics_song_readonly(song) && settings_changed) return refusal("项目已锁定，请先解锁", 423);
    song["scrollMode"] = mode;
    song["scrollSpeed"] = speed;
  }
  bool playing = body.contains("playing") ? truthy(body["playing"]) : running_now;
  bool reset = truthy(member(body, "reset"));
  if (settings_changed) {
    lyrics::_set_lyrics_undo();
    lyrics::schedule_lyrics_library_save();
  }
  // Turning scroll mode on or off counts as a restart even without "reset".
  if (reset || mode_changed) {
    std::lock_guard guard(STATE_LOCK);
    STATE["_reset"] = wall_ns();
  }
  CommittedLyricsOutput committed = commit_lyrics_output(mode ? Json("lyrics") : Json(nullptr));
  // Must come before the block below: the seek sets "scroll" to 0, and done later it would stop a
  // scroll that was just started.
  if (mode && (reset || mode_changed)) seek_lyrics_scroll_page(committed);
  bool running;
  {
    std::lock_guard guard(STATE_LOCK);
    // With speed 3 this is 3 when playing and 0 when paused; with scroll mode off it is 0 even if
    // the request says playing.
    STATE["scroll"] = mode && playing ? speed : 0;
    STATE["_scrollSession"] = wall_ns();
    running = safe_int(STATE["scroll"], 0) > 0;
  }
  broadcast();
  return Reply{200, Json{{"ok", true}, {"lyrics", committed.output}, {"scrollMode", mode}, {"scrollSpeed", speed}, {"scrollPlaying", running}}};
}

Reply lyrics_performance_lock_route(const Json& body) {
  const Json& locked = member(body, "locked");
  // Only a real JSON boolean is accepted; a missing key, 1 or "true" is refused before anything is
  // written.
  if (!locked.is_boolean()) return refusal("演出保护状态无效");
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["performanceLocked"] = locked;
  }
  lyrics::touch_lyrics_rev(LyricsTouched::nothing());
  lyrics::schedule_lyrics_library_save();
  CommittedLyricsOutput committed = commit_lyrics_output();
  bool mode, running;
  std::int64_t speed;
  {
    // Read after the commit, so the reply describes the projected state and not the selected
    // song's stored settings.
    std::lock_guard guard(STATE_LOCK);
    mode = truthy(member(STATE, "lyricsScrollMode"));
    speed = lyrics_scroll_speed(member(STATE, "lyricsScrollSpeed"));
    running = _lyrics_scroll_running_locked();
  }
  broadcast();
  return Reply{200, Json{{"ok", true},
                         {"performanceLocked", locked},
                         {"lyrics", committed.output},
                         {"lyricsScrollMode", mode},
                         {"lyricsScrollSpeed", speed},
                         {"scrollPlaying", running}}};
}

}  // namespace corvale::projection
