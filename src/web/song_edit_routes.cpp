// The routes that change items of the active playlist in place: a song's text ("/api/lyrics/edit"),
// an item's name ("/api/lyrics/rename"), find-and-replace across songs ("/api/lyrics/bulk-edit")
// and dividers ("/api/lyrics/divider"). Each rebuilds the output afterwards, so an edited song
// that is on the displays shows its new text at once.
#include <algorithm>
#include <variant>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/bulk_edits.h"
#include "lyrics/item_edits.h"
#include "lyrics/library_history.h"
#include "lyrics/library_search.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_items.h"
#include "web/lyrics_route_support.h"

namespace corvale::web::lyrics_routes {

namespace {

void _update_flow(const Json& summary) {
  lyrics::update_flow_song(value_text(member(summary, "playlistId")), value_text(member(summary, "id")),
                            value_text(member(summary, "name")), truthy(member(summary, "sermon")),
                            truthy(member(summary, "gallery")));
}

// An edit is allowed under performance protection; it cannot be undone.
void _edit_route(Handler& handler, const Json& body) {
  lyrics::LyricsEditOutcome edited =
      lyrics::update_lyrics_song(member(body, "songId"), member(body, "name"), member(body, "lines"),
                                 lyrics::lyrics_default_font(), member(body, "linesPerPage"),
                                 member(body, "sermonWrapChars"));
  if (!edited.error.empty()) return reply_error(handler, edited.status, edited.error);
  Json output = sync_output_and_seek([&edited](const Json& current) {
    return !current.is_null() && member(current, "songId") == member(edited.result, "id");
  });
  _update_flow(edited.result);
  lyrics::bump_lyrics_rev(lyrics::lyrics_summary_touched(edited.result));
  broadcast();
  handler._json(Json{{"ok", true}, {"lyrics", std::move(output)}, {"song", edited.result}});
}

void _rename_route(Handler& handler, const Json& body) {
  lyrics::LyricsRenameOutcome renamed = lyrics::rename_lyrics_song(member(body, "songId"), member(body, "name"));
  if (!renamed.error.empty()) return reply_error(handler, renamed.status, renamed.error);
  Json output = sync_output();
  // The same name again changes nothing: no revision, no broadcast.
  if (!renamed.snapshot.is_null()) {
    _update_flow(renamed.result);
    lyrics::bump_lyrics_rev(lyrics::lyrics_summary_touched(renamed.result), renamed.snapshot);
    broadcast();
  }
  handler._json(Json{{"ok", true}, {"lyrics", std::move(output)}, {"song", renamed.result}});
}

void _bulk_edit_route(Handler& handler, const Json& body) {
  lyrics::LyricsBulkEditOutcome edited = lyrics::update_lyrics_songs(member(body, "changes"), lyrics::lyrics_default_font());
  if (!edited.error.empty()) return reply_error(handler, edited.status, edited.error);
  const bool updated = safe_int(member(edited.result, "updatedCount"), 0) > 0;
  Json output = sync_output_and_seek([updated](const Json&) { return updated; });
  if (updated) {
    lyrics::bump_lyrics_rev(edited.touched, edited.snapshot);
    broadcast();
  }
  Json reply{{"ok", true}, {"lyrics", std::move(output)}};
  reply.update(edited.result);
  handler._json(reply);
}

// Adds a divider at "index" (the end by default, clamped into the list) or relabels the
// divider at "index". Returns the undo step of the change.
std::variant<Json, Refusal> _divider_locked(const std::string& action, const Json& body) {
  if (truthy(member(LYRICS, "performanceLocked"))) return Refusal{423, "演出保护已开启"};
  Json& songs = lyrics::_active_lyrics_playlist_locked()["songs"];
  if (!songs.is_array()) songs = Json::array();
  const auto count = static_cast<std::int64_t>(songs.size());
  if (action == "add") {
    if (count >= MAX_LYRIC_SONGS) return Refusal{400, "歌单不能超过 " + std::to_string(MAX_LYRIC_SONGS) + " 首"};
    const std::int64_t index = std::clamp<std::int64_t>(safe_int(member(body, "index"), count), 0, count);
    Json snapshot = lyrics::_lyrics_undo_snapshot_locked("divider");
    songs.insert(songs.begin() + static_cast<std::ptrdiff_t>(index),
                 lyrics::lyrics_divider_record(std::string(lyrics::LYRICS_DIVIDER_NAME)));
    if (index <= safe_int(member(LYRICS, "songIndex"), 0) && songs.size() > 1)
      LYRICS["songIndex"] = safe_int(member(LYRICS, "songIndex"), 0) + 1;
    return snapshot;
  }
  if (action == "rename") {
    std::optional<std::int64_t> index = safe_int(member(body, "index"));
    if (!index || *index < 0 || *index >= count || !lyrics::lyrics_is_divider(songs[static_cast<std::size_t>(*index)]))
      return Refusal{400, "分割线不存在"};
    Json& divider = songs[static_cast<std::size_t>(*index)];
    if (lyrics::_lyrics_song_readonly(divider)) return Refusal{423, "该分割线已锁定"};
    std::string name = cut_code_points(trim(value_text(member(body, "name"))), lyrics::MAX_LYRICS_SONG_NAME);
    Json snapshot = lyrics::_lyrics_undo_snapshot_locked("divider");
    divider["name"] = name.empty() ? std::string(lyrics::LYRICS_DIVIDER_NAME) : name;
    return snapshot;
  }
  return Refusal{400, "分割线操作无效"};
}

void _divider_route(Handler& handler, const Json& body) {
  std::string action = value_text(member(body, "action"));
  if (action.empty()) action = "add";
  Json snapshot;
  {
    std::lock_guard guard(LYRICS_LOCK);
    auto changed = _divider_locked(action, body);
    if (auto* refusal = std::get_if<Refusal>(&changed)) return reply_error(handler, refusal->status, refusal->error);
    snapshot = std::move(std::get<Json>(changed));
  }
  Json output = sync_output();
  // Dividers are not listed by the search, and the items around one stay as they were.
  lyrics::bump_lyrics_rev(LyricsTouched::nothing(), snapshot);
  broadcast();
  handler._json(Json{{"ok", true}, {"lyrics", std::move(output)}});
}

}  // namespace

void register_song_edit_routes() {
  register_json_route("/api/lyrics/edit", _edit_route);
  register_json_route("/api/lyrics/rename", _rename_route);
  register_json_route("/api/lyrics/bulk-edit", _bulk_edit_route);
  register_json_route("/api/lyrics/divider", _divider_route);
}

}  // namespace corvale::web::lyrics_routes
