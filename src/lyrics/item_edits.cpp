/*
 * Edits one item of the active playlist, either its title and text or its title alone. Both paths
 * check the request's own values first, then take LYRICS_LOCK and hold it through lookup, checks
 * and write. Refusals come before the item is written, so a refused request leaves it as it was. A
 * rename also returns an undo snapshot when the title really changes, while a text edit returns
 * none.
 */
#include "lyrics/item_edits.h"

#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "lyrics/conflict_policies.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_items.h"
#include "store/setting_normalizers.h"

namespace corvale::lyrics {

namespace {

// The first item of the active playlist with that id text, or null.
Json* _find_item_locked(Json& songs, const std::string& id) {
  // The caller holds LYRICS_LOCK, and the returned pointer is good only while the list is neither
  // resized nor replaced.
  if (!songs.is_array()) return nullptr;
  for (Json& song : songs)
    if (lyrics_id_text(member(song, "id")) == id) return &song;
  return nullptr;
}

// The item itself is left out by id, so keeping its title, or changing only the case of its
// letters, is not a clash.
bool _other_item_has_key(const Json& songs, const std::string& id, const std::string& key) {
  for (const Json& song : songs)
    if (lyrics_id_text(member(song, "id")) != id && _lyrics_song_key(song) == key) return true;
  return false;
}

}  // namespace

LyricsEditOutcome update_lyrics_song(const Json& song_id, const Json& name, const Json& raw_lines,
                                     const Json& default_font, const Json& lines_per_page,
                                     const Json& sermon_wrap_chars) {
  auto refuse = [](std::string error, int status) { return LyricsEditOutcome{nullptr, std::move(error), status, false}; };
  const std::string id = lyrics_request_text(song_id);
  if (id.empty()) return refuse("找不到要编辑的歌曲", 404);
  Json raw{{"name", name}, {"lines", raw_lines}};
  // Optional settings enter the raw record only when the request gives them, so null never reaches
  // the validation as a value.
  if (!sermon_wrap_chars.is_null()) raw["sermonWrapChars"] = sermon_wrap_chars;
  if (!lines_per_page.is_null()) raw["linesPerPage"] = lines_per_page;
  // Validation takes a list, so the edit travels as a list of one and is read back at index 0. It
  // runs before the lock is taken, so other users of the library do not wait for it.
  CheckedJson checked = _normalize_lyrics_songs(Json::array({raw}), default_font);
  if (!checked.ok()) return refuse(checked.error, 400);
  const Json& replacement = (*checked.value)[0];

  std::lock_guard guard(LYRICS_LOCK);
  Json& playlist = _active_lyrics_playlist_locked();
  Json& songs = playlist["songs"];
  Json* song = _find_item_locked(songs, id);
  // Dividers and galleries keep no text: an edit of one would be lost at the next load.
  if (!song || lyrics_is_divider(*song) || lyrics_is_gallery(*song)) return refuse("找不到要编辑的歌曲", 404);
  if (_lyrics_song_readonly(*song)) return refuse("项目已锁定，请先解锁", 423);
  if (_other_item_has_key(songs, id, _lyrics_song_key(replacement)))
    return refuse("歌单中已有同名歌曲，请修改名称后再保存", 400);
  // The new text replaces the old in the sum: with 100 lines in the other items, growing this one
  // from 10 to 30 counts as 130, not 140.
  std::int64_t total = lyrics_song_line_count(replacement);
  for (const Json& other : songs)
    if (lyrics_id_text(member(other, "id")) != id) total += lyrics_song_line_count(other);
  if (total > MAX_LYRIC_LINES) return refuse("歌单复制后的诗歌总行数不能超过 " + std::to_string(MAX_LYRIC_LINES), 400);

  // These four come from the same validated record and are replaced together, so the tree and the
  // line count match the new lines. Keys not named here, such as the id, stay.
  for (const char* key : {"name", "lines", "tree", "outputLineCount"}) (*song)[key] = replacement[key];
  if (!lines_per_page.is_null()) (*song)["linesPerPage"] = replacement["linesPerPage"];
  const bool sermon = truthy(member(replacement["tree"], "sermon"));
  // A sermon edited without a width keeps the one it had. Text that is not a sermon takes the
  // validated value, so an old sermon's width does not linger on it.
  if (!sermon_wrap_chars.is_null() || !sermon) (*song)["sermonWrapChars"] = replacement["sermonWrapChars"];
  song->erase("_pagesCache");
  return {Json{{"id", member(*song, "id")},
               {"name", (*song)["name"]},
               {"linesPerPage", song->contains("linesPerPage") ? (*song)["linesPerPage"] : Json(DEFAULT_LYRICS_LINES)},
               {"playlistId", member(playlist, "id")},
               {"sermon", sermon}},
          {},
          200,
          false};
}

LyricsRenameOutcome rename_lyrics_song(const Json& song_id, const Json& name) {
  auto refuse = [](std::string error, int status) { return LyricsRenameOutcome{nullptr, std::move(error), status, nullptr}; };
  const std::string id = lyrics_request_text(song_id);
  // The title is cut before it is compared, so two long names that differ only beyond the limit
  // count as the same name.
  const std::string title = cut_code_points(lyrics_request_text(name), MAX_LYRICS_SONG_NAME);
  if (id.empty()) return refuse("找不到要重命名的项目", 404);
  if (title.empty()) return refuse("请填写项目名称", 400);

  std::lock_guard guard(LYRICS_LOCK);
  if (truthy(member(LYRICS, "performanceLocked"))) return refuse("演出保护已开启", 423);
  Json& playlist = _active_lyrics_playlist_locked();
  Json& songs = playlist["songs"];
  Json* song = _find_item_locked(songs, id);
  // Unlike a text edit, a rename accepts galleries, because only the title is touched.
  if (!song || lyrics_is_divider(*song)) return refuse("找不到要重命名的项目", 404);
  if (_lyrics_song_readonly(*song)) return refuse("项目已锁定，请先解锁", 423);
  if (_other_item_has_key(songs, id, store::norm_lyrics_song_name(title))) return refuse("歌单中已有同名项目", 409);
  Json result{{"id", id},
              {"name", title},
              {"playlistId", member(playlist, "id")},
              {"sermon", truthy(member(member(*song, "tree"), "sermon"))},
              {"gallery", lyrics_is_gallery(*song)}};
  const Json& current = member(*song, "name");
  // An identical title succeeds without a snapshot, so it leaves no undo step that changes
  // nothing.
  if (current.is_string() && current.get_ref<const std::string&>() == title) return {std::move(result), {}, 200, nullptr};
  // This comes before the title is written, so the undo step holds the old one. The item is then
  // looked up afresh instead of through the earlier pointer.
  Json snapshot = _lyrics_undo_snapshot_locked("rename-song");
  // The snapshot's list is a copy, so the live item can change now.
  (*_find_item_locked(playlist["songs"], id))["name"] = title;
  return {std::move(result), {}, 200, std::move(snapshot)};
}

}  // namespace corvale::lyrics
