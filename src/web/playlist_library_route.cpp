// "/api/lyrics/library": switching, locking, moving, deleting, creating, renaming and
// duplicating whole playlists. Every refusal is decided under LYRICS_LOCK before anything
// changes; the projected output is left as it is.
#include <algorithm>
#include <array>
#include <optional>

#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_format.h"
#include "projection/lyrics_console_view.h"
#include "store/settings_save.h"
#include "web/lyrics_route_support.h"

namespace corvale::web::lyrics_routes {

namespace {

// _library_route refuses anything not listed here, and the later branches rely on that: an action
// added here without a branch of its own would end up creating a playlist.
constexpr std::array<std::string_view, 7> _ACTIONS{"switch", "lock", "move", "delete", "create", "rename", "duplicate"};

using _Outcome = std::optional<Refusal>;

// Put together before LYRICS_LOCK is taken, so the locked part needs neither STATE_LOCK nor the
// font lookup. body is only a reference, so a request must not outlive the route call that made
// it.
struct _Request {
  std::string action;
  std::string locate_id;         // "switch" with an item id, else ""
  std::int64_t projected_page;   // the displayed page when the located item is on display
  Json default_font;
  const Json& body;
};

std::string _record_id(const Json& record) { return lyrics::lyrics_id_text(member(record, "id")); }

// JSON true or a number equal to 1 moves down, a number equal to -1 up; nothing else moves.
std::optional<int> _direction(const Json& value) {
  // True means down, but false does not mean up: it is invalid.
  if (value.is_boolean()) return value.get<bool>() ? std::optional<int>(1) : std::nullopt;
  if (!value.is_number()) return std::nullopt;
  // Compared as a double, so 1.0 counts as 1 while 0.5 and 2 are refused.
  const double number = value.get<double>();
  if (number == 1) return 1;
  if (number == -1) return -1;
  return std::nullopt;
}

Json* _playlist_by_id(Json& playlists, const std::string& id) {
  // An empty id finds nothing, so it cannot match a record that has no id of its own.
  if (id.empty()) return nullptr;
  for (Json& playlist : playlists)
    if (_record_id(playlist) == id) return &playlist;
  return nullptr;
}

_Outcome _switch_locked(const _Request& request, Json& playlists, Json* target, std::int64_t& song_index) {
  if (!request.locate_id.empty()) {
    // An item id overrides the requested playlist: the first playlist that holds the item becomes
    // the target. Dividers are passed over even if their id matches.
    target = nullptr;
    for (Json& playlist : playlists) {
      const Json& songs = member(playlist, "songs");
      for (std::size_t i = 0; songs.is_array() && i < songs.size() && !target; ++i)
        if (lyrics::lyrics_id_text(member(songs[i], "id")) == request.locate_id && !lyrics::lyrics_is_divider(songs[i])) {
          target = &playlist;
          song_index = static_cast<std::int64_t>(i);
        }
      if (target) break;
    }
    if (!target) return Refusal{404, "歌曲已不存在"};
  }
  // Without an item id song_index keeps the caller's 0, so a plain switch starts at the first
  // item.
  if (!target) return Refusal{404, "找不到歌单"};
  LYRICS["activePlaylistId"] = (*target)["id"];
  return std::nullopt;
}

_Outcome _move_locked(const _Request& request, Json& playlists, Json* target) {
  if (!target) return Refusal{404, "找不到歌单"};
  if (lyrics::_lyrics_playlist_readonly(*target)) return Refusal{423, "歌单已锁定"};
  std::optional<int> direction = _direction(member(request.body, "direction"));
  if (!direction) return Refusal{400, "歌单排序位置无效"};
  // The pointer difference is the index, which holds only because target points into this same
  // array.
  const auto current = static_cast<std::int64_t>(target - &playlists[0]);
  const std::int64_t next = current + *direction;
  // There is no wrapping round: of three playlists the first cannot go up (0 - 1 = -1) and the
  // last cannot go down (2 + 1 = 3).
  if (next < 0 || next >= static_cast<std::int64_t>(playlists.size())) return Refusal{400, "歌单排序位置无效"};
  // The active playlist is recorded by id, so it stays active wherever the swap puts it.
  std::swap(playlists[static_cast<std::size_t>(current)], playlists[static_cast<std::size_t>(next)]);
  return std::nullopt;
}

// Acts on the active playlist; the requested playlistId plays no part. A single locked item is
// enough to refuse the deletion.
_Outcome _delete_locked(Json& playlists, const Json& active) {
  if (lyrics::_lyrics_playlist_readonly(active)) return Refusal{423, "歌单已锁定"};
  for (const Json& song : member(active, "songs"))
    if (lyrics::_lyrics_song_readonly(song)) return Refusal{423, "歌单含锁定项目，请先解锁"};
  if (playlists.size() <= 1) return Refusal{400, "至少保留一个歌单"};
  // Copied because active refers to an element that the erase below destroys.
  const std::string active_id = _record_id(active);
  std::optional<std::size_t> position;
  for (std::size_t i = 0; i < playlists.size() && !position; ++i)
    if (_record_id(playlists[i]) == active_id) position = i;
  if (!position) return Refusal{404, "找不到歌单"};
  playlists.erase(playlists.begin() + static_cast<std::ptrdiff_t>(*position));
  // The neighbour before the deleted playlist becomes active, or the new first one. With A, B, C
  // deleting B at 1 selects A at 0, and deleting A selects B, which now stands at 0. The size
  // check above guarantees that one is left.
  LYRICS["activePlaylistId"] = playlists[*position == 0 ? 0 : *position - 1]["id"];
  return std::nullopt;
}

// Create, rename and duplicate: the name checks, then the action's own.
_Outcome _named_locked(const _Request& request, Json& playlists, Json& active) {
  const std::string name = lyrics::_lyrics_playlist_name(member(request.body, "name"));
  if (name.empty()) return Refusal{400, "歌单名称不能为空"};
  // The limit counts code points, not bytes: a Chinese character counts as one, though it takes
  // three bytes in UTF-8.
  if (code_point_count(name) > static_cast<std::size_t>(MAX_LYRICS_PLAYLIST_NAME))
    return Refusal{400, "歌单名称不能超过 " + std::to_string(MAX_LYRICS_PLAYLIST_NAME) + " 个字符"};
  // Rename leaves the playlist itself out of the duplicate check, so changing "Mix" to "mix" is
  // allowed. Create and duplicate compare against every playlist, ignoring case.
  const std::string excluded = request.action == "rename" ? _record_id(active) : "";
  const std::string folded = case_fold(name);
  for (const Json& playlist : playlists)
    if ((excluded.empty() || _record_id(playlist) != excluded) &&
        case_fold(value_text(member(playlist, "name"))) == folded)
      return Refusal{409, "已有同名歌单"};
  if (request.action == "rename") {
    if (lyrics::_lyrics_playlist_readonly(active)) return Refusal{423, "歌单已锁定"};
    active["name"] = name;
    return std::nullopt;
  }
  // Rename has returned by now, so the limit applies only to the actions that add a playlist.
  if (playlists.size() >= static_cast<std::size_t>(MAX_LYRICS_PLAYLISTS))
    return Refusal{400, lyrics::too_many_playlists_message()};
  Json items = Json::array();
  const Json& songs = member(active, "songs");
  // Duplicating an empty playlist skips the copying and gives the same result as create.
  if (request.action == "duplicate" && songs.is_array() && !songs.empty()) {
    lyrics::CheckedJson copied =
        lyrics::_normalize_lyrics_playlist(lyrics::_lyrics_playlist_payload(songs, false), request.default_font);
    // Still before the new playlist is added, so a failed copy leaves the library unchanged.
    if (!copied.ok()) return Refusal{400, copied.error};
    items = std::move(*copied.value);
  }
  std::string id = uuid4_hex();
  // Growing the array can move its elements, so active and songs must not be used after this. A
  // duplicate starts unlocked even when its source is locked.
  playlists.push_back(Json{{"id", id}, {"name", name}, {"locked", false}, {"songs", std::move(items)}});
  LYRICS["activePlaylistId"] = id;
  return std::nullopt;
}

_Outcome _apply_locked(const _Request& request) {
  if (truthy(member(LYRICS, "performanceLocked"))) return Refusal{423, "演出保护已开启"};
  Json& active = lyrics::_active_lyrics_playlist_locked();
  Json& playlists = LYRICS["playlists"];
  // May be null: switch, lock and move refuse that themselves, while the other actions do not use
  // it.
  Json* target = _playlist_by_id(playlists, request_id(member(request.body, "playlistId")));
  std::int64_t song_index = 0;
  _Outcome outcome;
  if (request.action == "switch") {
    outcome = _switch_locked(request, playlists, target, song_index);
  } else if (request.action == "lock") {
    if (!target) return Refusal{404, "找不到歌单"};
    const Json& locked = member(request.body, "locked");
    if (!locked.is_boolean()) return Refusal{400, "歌单锁定状态无效"};
    (*target)["locked"] = locked;
  } else if (request.action == "move") {
    outcome = _move_locked(request, playlists, target);
  } else if (request.action == "delete") {
    outcome = _delete_locked(playlists, active);
  } else {
    outcome = _named_locked(request, playlists, active);
  }
  if (outcome) return outcome;
  // Move and lock keep the current item and page. The other actions go to song_index, which is 0
  // unless a switch located an item.
  if (request.action != "move" && request.action != "lock") {
    LYRICS["songIndex"] = song_index;
    LYRICS["pageIndex"] = request.locate_id.empty() ? 0 : request.projected_page;
  }
  return std::nullopt;
}

void _library_route(Handler& handler, const Json& body) {
  const std::string action = value_text(member(body, "action"));
  if (std::find(_ACTIONS.begin(), _ACTIONS.end(), action) == _ACTIONS.end())
    return reply_error(handler, 400, "歌单操作无效");
  const std::string locate_id = action == "switch" ? request_id(member(body, "songId")) : "";
  std::int64_t projected_page = 0;
  {
    // This guard is released before the one on LYRICS_LOCK is taken, so the route does not nest
    // the two.
    std::lock_guard guard(STATE_LOCK);
    const Json& projected = member(STATE, "lyrics");
    // If the located item is on display at page 3, the console opens it at page 3 as well; for an
    // item not on display the page stays 0.
    if (!locate_id.empty() && value_text(member(projected, "songId")) == locate_id)
      projected_page = safe_int(member(projected, "pageIndex"), 0);
  }
  const _Request request{action, locate_id, projected_page, lyrics::lyrics_default_font(), body};
  {
    std::lock_guard guard(LYRICS_LOCK);
    // A refusal returns here, before any scroll reset, save, revision or event.
    if (_Outcome refusal = _apply_locked(request)) return reply_error(handler, refusal->status, refusal->error);
  }
  // A located item keeps the scroll position, as it may be the one on display.
  if (action != "move" && action != "lock" && locate_id.empty()) {
    std::lock_guard guard(STATE_LOCK);
    STATE["scroll"] = 0;
  }
  if (action == "delete") {
    lyrics::_sync_lyrics_locked_names();
    store::schedule_save(0.3);
  }
  // A playlist's own fields, and playlists new or gone, are read again by every search anyway;
  // no item changes.
  if (action == "move") {
    // Reordering playlists is the one change that keeps the pending undo and redo.
    lyrics::touch_lyrics_rev(LyricsTouched::nothing());
    lyrics::schedule_lyrics_library_save();
  } else {
    lyrics::bump_lyrics_rev(LyricsTouched::nothing());
  }
  broadcast();
  Json reply{{"ok", true}};
  // The view is read after the locks are released, so it can already include a later change from
  // another request.
  reply.update(projection::lyrics_view());
  handler._json(reply);
}

}  // namespace

void register_playlist_library_route() {
  register_json_route("/api/lyrics/library", _library_route);
}

}  // namespace corvale::web::lyrics_routes
