// "/api/lyrics/load": songs from outside the library (text files, presentations, the hymn
// database, the cloud song service) appended to the active playlist or replacing its items.
// Appending either drops same-name songs (the simple way) or merges them under the console's
// conflict policy, asking first when the policy leaves some undecided.
#include <unordered_set>

#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/conflict_policies.h"
#include "lyrics/library_merge.h"
#include "lyrics/library_search.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_items.h"
#include "lyrics/txt_import_wrap.h"
#include "store/setting_normalizers.h"
#include "web/lyrics_route_support.h"

namespace corvale::web::lyrics_routes {

namespace {

// What one load did, filled under LYRICS_LOCK and read for the reply after its release. The simple
// way leaves replaced, renamed and protected_count at 0; the merging way leaves added_ids empty.
struct _Counts {
  Json added_ids = Json::array();
  std::int64_t added = 0, duplicates = 0, replaced = 0, renamed = 0, skipped = 0, protected_count = 0;
  LyricsTouched touched;
};

// An imported song is locked exactly when its name is on the persisted list of locked names.
void _apply_persisted_locks(Json& songs) {
  // The keys are collected first, so STORE_LOCK is free again before the songs are marked.
  // _load_route calls this before it takes LYRICS_LOCK, so the two locks are not held together
  // here.
  std::unordered_set<std::string> locked_keys;
  {
    std::lock_guard guard(STORE_LOCK);
    const Json& names = member(STORE, "lyricsLockedNames");
    if (names.is_array())
      for (const Json& name : names) locked_keys.insert(store::norm_lyrics_song_name(name));
  }
  // Both true and false are written, so a "locked" value that came with a song does not survive.
  // Dividers keep what they have.
  for (Json& song : songs)
    if (!lyrics::lyrics_is_divider(song)) song["locked"] = locked_keys.count(lyrics::_lyrics_song_key(song)) > 0;
}

// The simple way: names already taken (in the playlist when appending, or earlier in the
// request) are dropped and counted.
std::optional<Refusal> _simple_locked(Json& incoming, bool append, bool first, _Counts& counts) {
  // The caller holds LYRICS_LOCK. Both limits are checked before the playlist is changed, so a
  // refusal leaves it as it was.
  const Json& playlist = lyrics::_active_lyrics_playlist_locked();
  const std::string playlist_id = lyrics::lyrics_id_text(member(playlist, "id"));
  const Json& current = member(playlist, "songs");
  // When replacing, this starts empty, so only repeats within the request are dropped.
  std::unordered_set<std::string> seen;
  if (append)
    for (const Json& song : current) seen.insert(lyrics::_lyrics_song_key(song));
  Json kept = Json::array();
  for (Json& song : incoming) {
    // insert reports true just for a key not seen before. Appending A, B, B to a playlist that
    // holds A keeps one B and counts two duplicates.
    if (seen.insert(lyrics::_lyrics_song_key(song)).second) kept.push_back(std::move(song));
    else ++counts.duplicates;
  }
  if (append) {
    // Reaching the limit exactly is allowed; only going beyond it refuses the whole request, not
    // just the songs that are too many.
    if (current.size() + kept.size() > static_cast<std::size_t>(MAX_LYRIC_SONGS))
      return Refusal{400, "歌单不能超过 " + std::to_string(MAX_LYRIC_SONGS) + " 首"};
    if (lyrics::lyrics_songs_line_total(current) + lyrics::lyrics_songs_line_total(kept) > MAX_LYRIC_LINES)
      return Refusal{400, "歌单复制后的诗歌总行数不能超过 " + std::to_string(MAX_LYRIC_LINES)};
    for (const Json& song : kept) {
      counts.added_ids.push_back(song["id"]);
      counts.touched.item(playlist_id, lyrics::lyrics_id_text(member(song, "id")));
    }
    lyrics::_insert_new_lyrics_items_locked(kept, first);
  } else {
    // The comparison needs the old items, and current refers into the playlist itself, so it must
    // run before the list is replaced.
    counts.touched = lyrics::lyrics_list_touched(playlist_id, current, kept);
    lyrics::_set_active_lyrics_songs_locked(kept);
    // The old position belonged to the replaced items, so the new list starts at its first page.
    LYRICS["songIndex"] = 0;
    LYRICS["pageIndex"] = 0;
  }
  counts.added = static_cast<std::int64_t>(kept.size());
  counts.skipped = counts.duplicates;
  return std::nullopt;
}

// Prepares the songs first, changes the playlist under LYRICS_LOCK, and syncs, bumps the revision
// and broadcasts once that lock is released. Each error returns before those last steps, so the
// consoles are told only of a load that went through.
void _load_route(Handler& handler, const Json& body) {
  const Json default_font = lyrics::lyrics_default_font();
  int wrap_length = 0;
  {
    std::lock_guard guard(STATE_LOCK);
    wrap_length = store::norm_lyrics_wrap_length(member(STATE, "lyricsWrapLength"));
  }
  Json raw = member(body, "songs");
  // A stored wrap length of 0 turns wrapping off even when the request asks for it. Wrapping comes
  // before normalizing, so the normalized songs already have the shorter lines.
  if (member(body, "wrapLongLines") == true && wrap_length != 0) raw = lyrics::_wrap_imported_lyrics_songs(raw, wrap_length);
  lyrics::CheckedJson songs = lyrics::_normalize_lyrics_songs(raw, default_font);
  if (!songs.ok()) return reply_error(handler, 400, songs.error);

  const bool append = truthy(member(body, "append"));
  // Conflict merging needs "append"; a replacing load ignores "resolveConflicts" and goes the
  // simple way.
  const bool resolve = append && member(body, "resolveConflicts") == true;
  bool first = false;
  // The setting matters only to a simple append, and CONFIG_LOCK is released before LYRICS_LOCK is
  // taken.
  if (append && !resolve) {
    std::lock_guard guard(CONFIG_LOCK);
    first = truthy(member(CONFIG, "lyricsNewItemsFirst"));
  }
  _apply_persisted_locks(*songs.value);

  _Counts counts;
  std::size_t song_count = 0;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Replacing would drop the present items, so one read-only item refuses the whole load.
    // Appending skips this test.
    if (!append)
      for (const Json& song : member(lyrics::_active_lyrics_playlist_locked(), "songs"))
        if (lyrics::_lyrics_song_readonly(song)) return reply_error(handler, 423, "歌单含锁定项目，请先解锁");
    if (resolve) {
      Json& target = lyrics::_active_lyrics_playlist_locked();
      lyrics::CheckedJson merged =
          lyrics::_merge_lyrics_import_items(member(target, "songs"), std::move(*songs.value), member(body, "conflictPolicy"));
      if (!merged.ok()) return reply_error(handler, 400, merged.error);
      Json& result = *merged.value;
      // With undecided conflicts the merge result goes back to the console and the playlist is not
      // set; no revision or broadcast follows. The console has to send the songs again with its
      // choices.
      if (member(result, "requiresChoice") == true) {
        Json reply{{"ok", true}, {"targetName", member(target, "name")}};
        reply.update(result);
        return handler._json(reply);
      }
      // Old and new items are compared before the next line moves the new ones out of result.
      counts.touched = lyrics::lyrics_list_touched(lyrics::lyrics_id_text(member(target, "id")), member(target, "songs"), result["songs"]);
      lyrics::_set_active_lyrics_songs_locked(std::move(result["songs"]));
      counts.added = safe_int(member(result, "importedCount"), 0);
      counts.duplicates = safe_int(member(result, "duplicateCount"), 0);
      counts.replaced = safe_int(member(result, "replacedCount"), 0);
      counts.renamed = safe_int(member(result, "renamedCount"), 0);
      counts.skipped = safe_int(member(result, "skippedCount"), 0);
      counts.protected_count = safe_int(member(result, "protectedCount"), 0);
    } else if (std::optional<Refusal> refusal = _simple_locked(*songs.value, append, first, counts)) {
      return reply_error(handler, refusal->status, refusal->error);
    }
    // Read under the same lock as the change, so it is the length this load produced. Three songs
    // appended to ten items give a songCount of 13 and an addedCount of 3.
    song_count = member(lyrics::_active_lyrics_playlist_locked(), "songs").size();
  }
  Json output = sync_output(append && member(body, "preserveProjection") == true);
  lyrics::bump_lyrics_rev(counts.touched);
  broadcast();
  handler._json(Json{{"ok", true},
                     {"lyrics", std::move(output)},
                     {"songCount", song_count},
                     {"addedCount", counts.added},
                     {"addedSongIds", counts.added_ids},
                     {"duplicateCount", counts.duplicates},
                     {"replacedCount", counts.replaced},
                     {"renamedCount", counts.renamed},
                     {"skippedCount", counts.skipped},
                     {"protectedCount", counts.protected_count}});
}

}  // namespace

void register_song_import_route() {
  register_json_route("/api/lyrics/load", _load_route);
}

}  // namespace corvale::web::lyrics_routes
