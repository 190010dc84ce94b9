// The routes that act on selected items of the active playlist: move or copy them into another
// playlist, remove, lock, reorder and clear. Remove, lock, reorder and clear keep the state
// before the change as the one pending undo step; a transfer drops the history instead.
#include <algorithm>
#include <unordered_set>
#include <variant>

#include "common/random.h"
#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "lyrics/library_history.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "lyrics/library_transfer.h"
#include "lyrics/lyrics_revisions.h"
#include "store/settings_save.h"
#include "web/lyrics_route_support.h"

namespace corvale::web::lyrics_routes {

namespace {

// Items are matched by this text form of the id, not by the raw JSON value.
std::string _song_id(const Json& song) { return lyrics::lyrics_id_text(member(song, "id")); }

// Helpers ending in _locked expect the caller to hold LYRICS_LOCK and do not take it themselves.
std::string _active_playlist_id_locked() {
  return lyrics::lyrics_id_text(member(lyrics::_active_lyrics_playlist_locked(), "id"));
}

Json& _active_songs_locked() {
  Json& songs = lyrics::_active_lyrics_playlist_locked()["songs"];
  // Repairs a missing or malformed list in place, so callers can loop and take sizes without a
  // check. The returned reference points into the library and is good only while the lock is held.
  if (!songs.is_array()) songs = Json::array();
  return songs;
}

// The items a remove or lock acts on, in playlist order: the "songIds" selection, else the
// item at "songIndex".
std::variant<std::vector<Json*>, Refusal> _matched_locked(Json& songs, const Json& body) {
  std::unordered_set<std::string> wanted;
  const Json& ids = member(body, "songIds");
  if (ids.is_array()) {
    wanted = lyrics::lyrics_wanted_ids(ids);
  } else {
    std::optional<std::int64_t> index = safe_int(member(body, "songIndex"));
    // With five items the valid indexes are 0 to 4; a missing or unreadable index is refused in
    // the same way.
    if (!index || *index < 0 || *index >= static_cast<std::int64_t>(songs.size())) return Refusal{400, "歌曲索引无效"};
    // Turning the index into an id lets both forms of the request share the loop below.
    wanted.insert(_song_id(songs[static_cast<std::size_t>(*index)]));
  }
  // The pointers refer into the live array: callers may edit items through them but must not add,
  // remove or replace items while they use them. Walking the array instead of the request gives
  // playlist order and yields an item once, however often its id was sent.
  std::vector<Json*> matched;
  for (Json& song : songs)
    if (wanted.count(_song_id(song))) matched.push_back(&song);
  // Ids that no longer exist are passed over as long as one still matches. Because an empty match
  // is refused, callers may use the first element without a check.
  if (matched.empty()) return Refusal{400, "歌曲索引无效"};
  return matched;
}

void _transfer_route(Handler& handler, const Json& body) {
  const Json& song_ids = member(body, "songIds");
  if (!song_ids.is_array()) return reply_error(handler, 400, "找不到选中项目");
  lyrics::LyricsTransferOutcome outcome = lyrics::transfer_lyrics_playlist_items(
      song_ids, member(body, "targetPlaylistId"), value_text(member(body, "action")), member(body, "conflictPolicy"));
  if (!outcome.error.empty()) return reply_error(handler, outcome.status, outcome.error);
  const Json& result = outcome.result;
  // When a choice is still needed, the request ends here with the result merged into the reply,
  // before any save, revision or event.
  if (member(result, "requiresChoice") == true) {
    Json reply{{"ok", true}};
    reply.update(result);
    return handler._json(reply);
  }
  Json output;
  // With nothing transferred there is no save, new revision or broadcast; the reply just carries
  // the current output.
  if (safe_int(member(result, "transferredCount"), 0) > 0) {
    // A copy leaves the originals in the source playlist, so only a move has to point flow entries
    // at the target.
    if (member(result, "action") == "move")
      lyrics::retarget_flow_songs(value_text(member(result, "sourcePlaylistId")),
                                   value_text(member(result, "targetPlaylistId")),
                                   value_text(member(result, "targetName")), member(result, "flowTargets"));
    lyrics::_sync_lyrics_locked_names();
    store::schedule_save(0.3);
    lyrics::bump_lyrics_rev(outcome.touched);
    output = sync_output();
    // Comes after the new revision is set, so a client woken by the event does not find the old
    // one.
    broadcast();
  } else {
    output = sync_output();
  }
  Json reply{{"ok", true}, {"lyrics", std::move(output)}};
  for (const char* key : {"action", "targetPlaylistId", "targetName", "transferredCount", "duplicateCount",
                          "replacedCount", "renamedCount", "skippedCount", "protectedCount", "lockedCount"})
    reply[key] = member(result, key);
  handler._json(reply);
}

// Carries the result of a removal out of the locked section: the undo state, the counts for the
// reply and the playlist that changed. _remove_locked fills it by position, so the order of the
// members matters.
struct _Removal {
  Json snapshot;
  std::size_t removed = 0, locked = 0;
  LyricsTouched touched;
};

std::variant<_Removal, Refusal> _remove_locked(const Json& body) {
  Json& songs = _active_songs_locked();
  auto matched = _matched_locked(songs, body);
  if (auto* refusal = std::get_if<Refusal>(&matched)) return *refusal;
  std::unordered_set<std::string> removable;
  std::size_t matched_count = 0;
  for (Json* song : std::get<std::vector<Json*>>(matched)) {
    ++matched_count;
    if (!lyrics::_lyrics_song_readonly(*song)) removable.insert(_song_id(*song));
  }
  // Locked items in a mixed selection are skipped and counted: three matches with one locked give
  // removed 2 and locked 1. Only a selection made up entirely of locked items is refused.
  if (removable.empty()) return Refusal{400, "该歌曲已锁定，请先解锁"};
  // The snapshot has to be taken before the list changes, since it is the state that undo brings
  // back.
  _Removal removal{lyrics::_lyrics_undo_snapshot_locked("remove"), removable.size(), matched_count - removable.size(),
                   LyricsTouched().list(_active_playlist_id_locked())};
  // Only a single removal can be undone by its token, and only while it is the pending step.
  if (removable.size() == 1) removal.snapshot["token"] = uuid4_hex();

  // The id of the selected item is noted now, because the items are moved out of the array below.
  // An index outside the list leaves it empty, which means there is no item to follow.
  const std::int64_t selected = safe_int(member(LYRICS, "songIndex"), 0);
  const std::string selected_id =
      selected >= 0 && selected < static_cast<std::int64_t>(songs.size()) ? _song_id(songs[static_cast<std::size_t>(selected)]) : "";
  Json remaining = Json::array();
  for (Json& song : songs)
    if (!removable.count(_song_id(song))) remaining.push_back(std::move(song));
  // Replaces the array that the pointers in matched refer to, so they must not be used from here
  // on.
  songs = std::move(remaining);
  // The selection follows its item; if that item is removed, the old index stays and the next item
  // moves into it. With A, B, C, D and B selected at 1, removing A gives 0, still B, and removing
  // B keeps 1, now C. With D selected at 3, removing D is clamped to 2, which is C.
  std::int64_t position = selected;
  if (!selected_id.empty() && !removable.count(selected_id))
    for (std::size_t i = 0; i < songs.size(); ++i)
      if (_song_id(songs[i]) == selected_id) {
        position = static_cast<std::int64_t>(i);
        break;
      }
  // The empty list is handled apart because std::clamp needs a lower bound no greater than the
  // upper one, and that would be -1 here.
  LYRICS["songIndex"] = songs.empty() ? 0 : std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(songs.size()) - 1);
  LYRICS["pageIndex"] = 0;
  return removal;
}

void _remove_route(Handler& handler, const Json& body) {
  _Removal removal;
  {
    std::lock_guard guard(LYRICS_LOCK);
    auto removed = _remove_locked(body);
    if (auto* refusal = std::get_if<Refusal>(&removed)) return reply_error(handler, refusal->status, refusal->error);
    removal = std::move(std::get<_Removal>(removed));
  }
  // From here the lock is released, so the remaining steps use what removal carried out and not
  // references into the list.
  Json output = sync_output();
  // Removing several items leaves no token in the snapshot, and the reply then has an empty
  // undoToken.
  const Json token = member(removal.snapshot, "token").is_string() ? removal.snapshot["token"] : Json("");
  lyrics::bump_lyrics_rev(removal.touched, removal.snapshot);
  broadcast();
  handler._json(Json{{"ok", true},
                     {"lyrics", std::move(output)},
                     {"removedCount", removal.removed},
                     {"lockedCount", removal.locked},
                     {"undoToken", token}});
}

void _lock_route(Handler& handler, const Json& body) {
  Json snapshot;
  LyricsTouched touched;
  bool first_locked = false;
  std::string first_name;
  std::size_t updated = 0;
  {
    std::lock_guard guard(LYRICS_LOCK);
    auto matched = _matched_locked(_active_songs_locked(), body);
    if (auto* refusal = std::get_if<Refusal>(&matched)) return reply_error(handler, refusal->status, refusal->error);
    const std::vector<Json*>& songs = std::get<std::vector<Json*>>(matched);
    // Taken before the loop writes to the items, although it is used only if one of them really
    // changes.
    snapshot = lyrics::_lyrics_undo_snapshot_locked("lock");
    const Json& wanted = member(body, "locked");
    const std::string playlist_id = _active_playlist_id_locked();
    for (Json* song : songs) {
      const bool current = lyrics::_lyrics_song_readonly(*song);
      // Without "locked" each item toggles by itself, so an unlocked A and a locked B swap states;
      // with it, all matched items end in the same state.
      const bool target = wanted.is_null() ? !current : truthy(wanted);
      // Items already in the wanted state are not counted or marked as touched, so a repeated
      // request commits nothing.
      if (target == current) continue;
      (*song)["locked"] = target;
      touched.item(playlist_id, _song_id(*song));
      ++updated;
    }
    // Read after the loop, so the reply shows the new state of the first matched item in playlist
    // order.
    first_locked = lyrics::_lyrics_song_readonly(*songs.front());
    first_name = value_text(member(*songs.front(), "name"));
  }
  // The output does not depend on locks; only a real change is committed.
  if (updated > 0) {
    lyrics::_sync_lyrics_locked_names();
    store::schedule_save(0.3);
    lyrics::bump_lyrics_rev(touched, snapshot);
    broadcast();
  }
  handler._json(Json{{"ok", true}, {"locked", first_locked}, {"songName", first_name}, {"updatedCount", updated}});
}

// Order mode: "songIds" is the complete new order of the current ids, locked items in place.
std::variant<bool, Refusal> _reorder_by_ids_locked(Json& songs, const Json& order, Json& snapshot) {
  std::vector<std::string> current;
  for (const Json& song : songs) current.push_back(_song_id(song));
  // Equal sizes, distinct ids and one successful erase per entry together prove that the request
  // is a permutation of the list. For a, b, c the order a, a, b fails at the second a, which is
  // already erased.
  std::unordered_set<std::string> remaining(current.begin(), current.end());
  // The second test refuses a list whose own ids repeat, since an order given by ids would be
  // ambiguous there.
  if (order.size() != current.size() || remaining.size() != current.size()) return Refusal{400, "歌曲排序位置无效"};
  for (const Json& entry : order)
    if (!entry.is_string() || !remaining.erase(entry.get<std::string>())) return Refusal{400, "歌曲排序位置无效"};
  bool changed = false;
  for (std::size_t i = 0; i < current.size(); ++i) changed = changed || order[i] != current[i];
  // Sending the current order is accepted, but it takes no snapshot.
  if (!changed) return false;
  // A locked item must keep its index while others may trade places around it. With b locked in a,
  // b, c the order c, b, a passes and b, a, c is refused.
  for (std::size_t i = 0; i < songs.size(); ++i)
    if (lyrics::_lyrics_song_readonly(songs[i]) && order[i] != current[i]) return Refusal{423, "锁定项目不能调整排序"};
  snapshot = lyrics::_lyrics_undo_snapshot_locked("reorder");
  Json by_order = Json::array();
  for (const Json& entry : order) {
    // Searches the saved ids and not songs, where items already moved out have lost theirs. The
    // checks above guarantee a hit and that no item is taken twice: for a, b, c the order c, a, b
    // takes 2, 0, 1.
    const std::size_t at = static_cast<std::size_t>(std::find(current.begin(), current.end(), entry.get<std::string>()) - current.begin());
    by_order.push_back(std::move(songs[at]));
  }
  songs = std::move(by_order);
  return true;
}

// Index mode: one item taken out at "fromIndex" and put back at "toIndex".
std::variant<bool, Refusal> _reorder_by_index_locked(Json& songs, const Json& body, Json& snapshot) {
  const auto count = static_cast<std::int64_t>(songs.size());
  std::optional<std::int64_t> from = safe_int(member(body, "fromIndex"));
  std::optional<std::int64_t> to = safe_int(member(body, "toIndex"));
  if (!from || !to || *from < 0 || *from >= count || *to < 0 || *to >= count) return Refusal{400, "歌曲排序位置无效"};
  if (*from == *to) return false;
  if (lyrics::_lyrics_song_readonly(songs[static_cast<std::size_t>(*from)])) return Refusal{423, "锁定项目不能调整排序"};
  snapshot = lyrics::_lyrics_undo_snapshot_locked("reorder");
  // "toIndex" is the place in the finished list, so it needs no correction after the erase. In a,
  // b, c, d moving 1 to 3 leaves a, c, d and then gives a, c, d, b. The largest allowed value
  // equals the size of the shortened list, which is a valid place to insert.
  Json moved = std::move(songs[static_cast<std::size_t>(*from)]);
  songs.erase(songs.begin() + static_cast<std::ptrdiff_t>(*from));
  songs.insert(songs.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moved));
  return true;
}

// Where the item with `id` now stands; 0 when it is gone.
std::int64_t _position_of(const Json& songs, const std::string& id) {
  for (std::size_t i = 0; i < songs.size(); ++i)
    if (_song_id(songs[i]) == id) return static_cast<std::int64_t>(i);
  return 0;
}

void _reorder_route(Handler& handler, const Json& body) {
  Json snapshot;
  bool changed = false;
  std::string playlist_id;
  {
    std::lock_guard guard(LYRICS_LOCK);
    lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
    // The id is copied because the array that selected.song points into is about to be rearranged.
    // The optional keeps "nothing selected" apart from an empty id.
    const std::optional<std::string> selected_id =
        selected.song ? std::optional<std::string>(_song_id(*selected.song)) : std::nullopt;
    Json& songs = _active_songs_locked();
    const Json& order = member(body, "songIds");
    auto outcome = order.is_array() ? _reorder_by_ids_locked(songs, order, snapshot)
                                    : _reorder_by_index_locked(songs, body, snapshot);
    if (auto* refusal = std::get_if<Refusal>(&outcome)) return reply_error(handler, refusal->status, refusal->error);
    changed = std::get<bool>(outcome);
    playlist_id = _active_playlist_id_locked();
    // Keeps the same item selected at its new place: with a selected at 0, the order c, a, b sets
    // 1. The page index is left alone, as the item itself has not changed.
    if (selected_id) LYRICS["songIndex"] = _position_of(songs, *selected_id);
  }
  Json output = sync_output();
  // An unchanged order still gets the current output in its reply, but no revision and no event.
  if (changed) {
    lyrics::bump_lyrics_rev(LyricsTouched().list(playlist_id), snapshot);
    broadcast();
  }
  handler._json(Json{{"ok", true}, {"lyrics", std::move(output)}, {"changed", changed}});
}

void _clear_route(Handler& handler, const Json&) {
  Json snapshot;
  std::string playlist_id;
  std::size_t removed = 0;
  std::size_t kept_count = 0;
  {
    std::lock_guard guard(LYRICS_LOCK);
    lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
    const std::string selected_id = selected.song ? _song_id(*selected.song) : "";
    const Json& songs = _active_songs_locked();
    // The locked items are copied, not moved, so the snapshot taken below still sees the full
    // list.
    Json kept = Json::array();
    for (const Json& song : songs)
      if (lyrics::_lyrics_song_readonly(song)) kept.push_back(song);
    removed = songs.size() - kept.size();
    // Noted now because kept is moved into the library below.
    kept_count = kept.size();
    // If every item is locked there is nothing to undo, so no snapshot is taken.
    if (removed > 0) snapshot = lyrics::_lyrics_undo_snapshot_locked("clear");
    // A locked selected item stays selected at its new place: if b and c are locked in a, b, c and
    // c is selected, 2 becomes 1. If the selected item leaves, the selection goes to 0.
    LYRICS["songIndex"] = selected.song ? _position_of(kept, selected_id) : 0;
    LYRICS["pageIndex"] = 0;
    playlist_id = _active_playlist_id_locked();
    // The locked items stay as they were: only the others leave.
    lyrics::_set_active_lyrics_songs_locked(std::move(kept));
  }
  Json output = sync_output();
  if (removed > 0) {
    lyrics::bump_lyrics_rev(LyricsTouched().list(playlist_id), snapshot);
    broadcast();
  }
  handler._json(Json{{"ok", true}, {"lyrics", std::move(output)}, {"removedCount", removed}, {"keptCount", kept_count}});
}

}  // namespace

void register_playlist_item_routes() {
  register_json_route("/api/lyrics/transfer", _transfer_route);
  register_json_route("/api/lyrics/remove", _remove_route);
  register_json_route("/api/lyrics/lock", _lock_route);
  register_json_route("/api/lyrics/reorder", _reorder_route);
  register_json_route("/api/lyrics/clear", _clear_route);
}

}  // namespace corvale::web::lyrics_routes
