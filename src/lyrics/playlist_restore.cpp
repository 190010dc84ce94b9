/*
 * Validates an outside playlist object, merges it into the library under LYRICS_LOCK, resets the
 * display under STATE_LOCK, then publishes the result. Each refusal and the choice request return
 * before this code's first write to the library, so those outcomes leave the playlists as they
 * were. The new output is built after both locks are released, followed by the revision bump, the
 * scheduled save and the broadcast.
 */
#include "lyrics/playlist_restore.h"

#include <cmath>

#include "common/clock.h"
#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/library_merge.h"
#include "lyrics/library_search.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_format.h"

namespace corvale::lyrics {

namespace {

LyricsRestoreOutcome _restore_refused(std::string error, int status) { return {nullptr, nullptr, std::move(error), status}; }

}  // namespace

// The status is 400 for bad data, a refused merge or a full library, 423 for a read-only playlist,
// and 200 both for a finished restore and for a choice request.
LyricsRestoreOutcome restore_lyrics_playlist(const Json& data, const Json& conflict_policy) {
  const Json default_font = lyrics_default_font();
  // Parsing happens before the lock is taken, so a long playlist does not hold up other users of
  // the library.
  CheckedJson items = _normalize_lyrics_playlist(data, default_font);
  if (!items.ok()) return _restore_refused(items.error, 400);
  const bool performance_locked = member(data, "performanceLocked") == true;
  const std::string imported_name = _lyrics_playlist_name(member(data, "name"));

  Json payload;
  LyricsTouched touched;
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json& playlists = LYRICS["playlists"];
    // An index instead of a pointer, since adding a playlist below may move the array's elements.
    // It stays empty when no playlist has the imported name.
    std::optional<std::size_t> target;
    if (!imported_name.empty()) {
      const std::string folded = case_fold(imported_name);
      // The first match wins and letter case is ignored: "Sunday" finds "SUNDAY".
      for (std::size_t i = 0; i < playlists.size() && !target; ++i)
        if (case_fold(value_text(member(playlists[i], "name"))) == folded) target = i;
    } else {
      const Json& active_id = _active_lyrics_playlist_locked()["id"];
      for (std::size_t i = 0; i < playlists.size() && !target; ++i)
        if (member(playlists[i], "id") == active_id) target = i;
    }
    // Tested under the same hold of the lock as the write, so the playlist cannot become locked in
    // between.
    if (target && _lyrics_playlist_readonly(playlists[*target])) return _restore_refused("歌单已锁定", 423);
    const std::string target_name = imported_name.empty() && target
                                        ? value_text(member(playlists[*target], "name"))
                                        : imported_name;
    CheckedJson merged = _merge_lyrics_import_items(target ? member(playlists[*target], "songs") : Json::array(),
                                                    *items.value, conflict_policy);
    if (!merged.ok()) return _restore_refused(merged.error, 400);
    // The merge needs a decision first. Only the request goes back, with the target's name, and
    // the caller can restore again with a policy.
    if (member(*merged.value, "requiresChoice") == true) {
      (*merged.value)["targetName"] = target_name;
      return {nullptr, std::move(*merged.value), {}, 200};
    }
    if (!target) {
      // The limit matters only when a playlist has to be added; merging into an existing one works
      // in a full library.
      if (playlists.size() >= static_cast<std::size_t>(MAX_LYRICS_PLAYLISTS))
        return _restore_refused(too_many_playlists_message(), 400);
      playlists.push_back(
          Json{{"id", uuid4_hex()}, {"name", target_name}, {"locked", false}, {"songs", Json::array()}});
      target = playlists.size() - 1;
    }
    Json& playlist = playlists[*target];
    // Compares the old list with the new one, so it must run before the next statement replaces
    // the old and empties the new.
    touched = lyrics_list_touched(lyrics_id_text(member(playlist, "id")), member(playlist, "songs"), (*merged.value)["songs"]);
    playlist["songs"] = std::move((*merged.value)["songs"]);
    LYRICS["activePlaylistId"] = playlist["id"];
    LYRICS["songIndex"] = 0;
    LYRICS["pageIndex"] = 0;
    LYRICS["performanceLocked"] = performance_locked;
    payload = _lyrics_playlist_payload(playlist["songs"], performance_locked, member(playlist, "name"));
    // Copies the remaining merge results into the reply. "songs" has to be skipped: its content
    // was moved out above and would overwrite the list just saved.
    for (auto& [key, value] : merged.value->items())
      if (key != "songs" && key != "acceptedIndexes" && key != "acceptedConflictPolicies") payload[key] = value;
  }
  // Called after the library lock is released; STATE_LOCK below is likewise never taken inside it.
  _sync_lyrics_locked_names();
  {
    std::lock_guard guard(STATE_LOCK);
    STATE["mode"] = "verse";
    STATE["black"] = false;
    STATE["scroll"] = 0;
    STATE["_reset"] = static_cast<std::int64_t>(std::llround(Clock::wall() * 1e9));
  }
  Json output = refresh_lyrics_output();
  bump_lyrics_rev(touched);
  schedule_settings_save(0.3);
  broadcast_lyrics_change();
  return {std::move(output), std::move(payload), {}, 200};
}

}  // namespace corvale::lyrics
