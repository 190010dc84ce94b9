/*
 * Turns playlist records into the portable playlist object and reads such an object back. Reading
 * goes through _read_playlist, which checks the outer object, lets _normalize_lyrics_songs build
 * records with default settings, then overwrites those settings from the raw item at the same
 * index. Writing goes through _song_payload for each item and _playlist_payload for the outer
 * object. The two directions differ in strictness: a bad font or scroll speed is refused on
 * reading but clamped or defaulted on writing.
 */
#include "lyrics/playlist_format.h"

#include <algorithm>
#include <set>

#include "common/safe_int.h"
#include "common/text.h"
#include "lyrics/conflict_policies.h"
#include "store/setting_normalizers.h"
#include "lyrics/playlist_items.h"

namespace corvale::lyrics {

namespace {

std::string _line_text(const Json& line) { return line.is_string() ? line.get<std::string>() : value_text(line); }

// Columns as an item setting: "auto" in any letter case, or 3, 4, 5 (also as text).
std::optional<Json> _item_columns(const Json& raw, const char* key, const Json& absent) {
  // Only a missing key gets the caller's default. A key that is present with null is still judged
  // as a value.
  if (!raw.contains(key)) return absent;
  const Json& value = raw[key];
  Json columns = store::norm_lyrics_columns(value);
  // A text result counts only if the raw value itself spells "auto". " AUTO " passes, while an
  // unknown word that the normalizer answers with text is refused instead of silently becoming
  // automatic.
  if (columns.is_string() && to_lower(trim(value_text(value))) != "auto") return std::nullopt;
  return columns;
}

// A missing flag is fine, but a present one must be a real boolean: null, 0 and "true" are all
// bad.
bool _bad_flag(const Json& raw, const char* key) { return raw.contains(key) && !raw[key].is_boolean(); }

// Returns an empty string on success, else the refusal text. All checks run before the first write
// to `record`, so a refused item leaves its record as the normalizer built it.
std::string _apply_text_settings(const Json& raw, Json& record, const std::string& name, const Json& default_font) {
  std::optional<std::int64_t> lines_per_page =
      safe_int(raw.contains("linesPerPage") ? raw["linesPerPage"] : Json(DEFAULT_LYRICS_LINES));
  // An empty optional is tested first, because the dereference that follows needs a value.
  if (!lines_per_page || std::find(LYRICS_LINES_CHOICES.begin(), LYRICS_LINES_CHOICES.end(), *lines_per_page) ==
                             LYRICS_LINES_CHOICES.end())
    return lyrics_item_message(name, "的每页行数无效");
  std::optional<Json> columns = _item_columns(raw, "columns", DEFAULT_LYRICS_COLUMNS);
  if (!columns) return lyrics_item_message(name, "的卡片列数无效");
  for (const char* key : {"fontCustomized", "scrollMode", "locked"})
    if (_bad_flag(raw, key)) return lyrics_item_message(name, std::string("的 ") + key + " 设置无效");
  // With no font of its own the item is checked with the default font instead, so an unusable
  // default can refuse the item here.
  std::optional<std::int64_t> font = safe_int(raw.contains("font") ? raw["font"] : default_font);
  // Sizes go in steps of ten: within the limits a size ending in 0 passes, and one ending in 5
  // fails the remainder test.
  if (!font || *font < LYRICS_DEFAULT_FONT_MIN || *font > LYRICS_DEFAULT_FONT_MAX || *font % 10 != 0)
    return lyrics_item_message(name, "的字号无效");
  const bool customized = truthy(member(raw, "fontCustomized"));
  // Without the customized flag the item's own size, though already checked, is dropped for the
  // current default. A saved item therefore follows the default font of the library that reads it.
  if (!customized) font = store::norm_lyrics_default_font(default_font);
  std::optional<std::int64_t> speed = safe_int(raw.contains("scrollSpeed") ? raw["scrollSpeed"] : Json(DEFAULT_SCROLL_SPEED));
  // A speed of 9 is refused here, whereas _song_payload would write it as 5.
  if (!speed || *speed < 1 || *speed > 5) return lyrics_item_message(name, "的滚动速度无效");
  record["linesPerPage"] = *lines_per_page;
  record["columns"] = *columns;
  record["font"] = *font;
  record["fontCustomized"] = customized;
  record["scrollMode"] = truthy(member(raw, "scrollMode"));
  record["scrollSpeed"] = *speed;
  record["locked"] = truthy(member(raw, "locked"));
  return {};
}

// The result is the record list alone. The name and the performance lock are checked here but not
// returned, so a caller that needs them reads them from `data` itself.
CheckedJson _read_playlist(const Json& data, const Json& default_font, const Json& name_scopes, bool allow_empty,
                          KnownLyricsParses* known) {
  if (!data.is_object()) return refuse_checked("歌单文件必须是 JSON 对象");
  const Json& format = member(data, "format");
  if (!format.is_string() || format.get_ref<const std::string&>() != LYRICS_PLAYLIST_FORMAT)
    return refuse_checked("不是澄岚投屏歌单文件");
  // An optional without a value never equals one that holds the version, so an unreadable version
  // is refused along with a different one.
  if (safe_int(member(data, "version")) != std::optional<std::int64_t>(LYRICS_PLAYLIST_VERSION))
    return refuse_checked("不支持此歌单文件版本");
  if (data.contains("performanceLocked") && !data["performanceLocked"].is_boolean())
    return refuse_checked("歌单的演出保护状态无效");
  // The name may be missing, but once present it must not come out empty.
  if (data.contains("name")) {
    std::string name = _lyrics_playlist_name(data["name"]);
    if (name.empty()) return refuse_checked("歌单名称不能为空");
    if (code_point_count(name) > static_cast<std::size_t>(MAX_LYRICS_PLAYLIST_NAME))
      return refuse_checked("歌单名称不能超过 " + std::to_string(MAX_LYRICS_PLAYLIST_NAME) + " 个字符");
  }
  const Json& raw_songs = member(data, "songs");
  // This has to come before _normalize_lyrics_songs, which refuses an empty list.
  if (allow_empty && raw_songs.is_array() && raw_songs.empty()) return accept_checked(Json::array());
  CheckedJson checked = _normalize_lyrics_songs(raw_songs, default_font, known);
  if (!checked.ok()) return checked;
  // A reference into `checked`, so the settings written below are part of what is returned at the
  // end.
  Json& records = *checked.value;
  // By now raw_songs is known to be a non-empty array, so its size is the item count that the
  // scopes must match one for one.
  if (!name_scopes.is_null() && (!name_scopes.is_array() || name_scopes.size() != raw_songs.size()))
    return refuse_checked("歌单文件的歌曲来源无效");

  // Pairs of scope and song key. Without name_scopes each scope is empty and a key may occur once;
  // with scopes "a" and "b" the same key may occur once in each.
  std::set<std::pair<std::string, std::string>> seen;
  // Indexing both lists with `i` relies on the normalizer adding exactly one record per raw item,
  // in order, or refusing the whole list.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Json& raw = raw_songs[i];
    Json& record = records[i];
    const std::string name = value_text(member(record, "name"));
    // Dividers leave the loop before the duplicate check, so several may carry the same name.
    if (lyrics_is_divider(record)) {
      if (_bad_flag(raw, "locked")) return refuse_checked("分割线的 locked 设置无效");
      record["locked"] = truthy(member(raw, "locked"));
      continue;
    }
    std::string scope = name_scopes.is_array() ? value_text(name_scopes[i]) : std::string();
    if (!seen.emplace(std::move(scope), _lyrics_song_key(record)).second)
      return refuse_checked("歌单文件中存在同名歌曲：《" + name + "》");
    // Galleries do take part in the duplicate check. Of the settings they accept only columns and
    // locked; font, scroll and line values in the raw item are neither checked nor used.
    if (lyrics_is_gallery(record)) {
      if (_bad_flag(raw, "locked")) return refuse_checked(lyrics_item_message(name, "的 locked 设置无效"));
      std::optional<Json> columns = _item_columns(raw, "columns", "auto");
      if (!columns) return refuse_checked(lyrics_item_message(name, "的卡片列数无效"));
      record["columns"] = *columns;
      record["locked"] = truthy(member(raw, "locked"));
      continue;
    }
    std::string error = _apply_text_settings(raw, record, name, default_font);
    if (!error.empty()) return refuse_checked(std::move(error));
  }
  return checked;
}

}  // namespace

namespace {

// `given_lines` is the item's own "lines" when the item is discarded after this: its texts move.
Json _song_payload(const Json& song, Json* given_lines) {
  // Builds one of three shapes: divider, gallery or text item. Ids, trees and line counts are left
  // out, since reading creates them anew.
  const std::string name = value_text(member(song, "name"));
  const bool locked = truthy(member(song, "locked"));
  if (lyrics_is_divider(song))
    return Json{{"type", "divider"}, {"name", name.empty() ? std::string("*******") : name}, {"locked", locked}};
  if (lyrics_is_gallery(song)) {
    // Media that is not an object is saved as an empty object, so the key is there in each saved
    // gallery.
    const Json& media = member(song, "media");
    return Json{{"type", "image"},
                {"name", name.empty() ? std::string("未命名图集") : name},
                {"media", media.is_object() ? media : Json::object()},
                {"columns", song.contains("columns") ? store::norm_lyrics_columns(song["columns"]) : Json("auto")},
                {"locked", locked}};
  }
  Json lines = Json::array();
  // Only texts that are already strings can be moved; other values are converted to text first, as
  // in the copying branch below.
  if (given_lines && given_lines->is_array())
    for (Json& line : *given_lines) lines.push_back(line.is_string() ? std::move(line) : Json(_line_text(line)));
  else if (member(song, "lines").is_array())
    for (const Json& line : song["lines"]) lines.push_back(_line_text(line));
  Json payload{
      {"name", name.empty() ? std::string("未命名") : name},
      {"lines", nullptr},
      {"linesPerPage", safe_int(member(song, "linesPerPage"), DEFAULT_LYRICS_LINES)},
      {"sermonWrapChars", song.contains("sermonWrapChars") ? song["sermonWrapChars"] : Json(0)},
      {"columns", store::norm_lyrics_columns(song.contains("columns") ? song["columns"] : Json(DEFAULT_LYRICS_COLUMNS))},
      {"font", std::clamp<std::int64_t>(safe_int(member(song, "font"), DEFAULT_LYRICS_FONT), LYRICS_DEFAULT_FONT_MIN,
                                        LYRICS_DEFAULT_FONT_MAX)},
      {"fontCustomized", truthy(member(song, "fontCustomized"))},
      {"scrollMode", truthy(member(song, "scrollMode"))},
      {"scrollSpeed", std::clamp<std::int64_t>(safe_int(member(song, "scrollSpeed"), DEFAULT_SCROLL_SPEED), 1, 5)},
      {"locked", locked}};
  // Moved in once the object stands: a growing object copies the members it already holds.
  payload["lines"] = std::move(lines);
  // The key is left out entirely when the id is blank after trimming.
  std::string server_id = trim(value_text(member(song, "serverSongId")));
  if (!server_id.empty()) payload["serverSongId"] = server_id;
  return payload;
}

Json _playlist_payload(Json saved, const Json& performance_locked, const Json& name) {
  Json payload{{"format", LYRICS_PLAYLIST_FORMAT},
               {"version", LYRICS_PLAYLIST_VERSION},
               {"performanceLocked", truthy(performance_locked)},
               {"songs", std::move(saved)}};
  if (truthy(name)) payload["name"] = _lyrics_playlist_name(name);
  return payload;
}

}  // namespace

Json _lyrics_song_payload(const Json& song) { return _song_payload(song, nullptr); }

// A song list that is not an array gives a playlist with no songs.
Json _lyrics_playlist_payload(const Json& songs, const Json& performance_locked, const Json& name) {
  Json saved = Json::array();
  if (songs.is_array())
    for (const Json& song : songs) saved.push_back(_song_payload(song, nullptr));
  return _playlist_payload(std::move(saved), performance_locked, name);
}

// The contains test comes before the subscript because, on a mutable object, operator[] would add
// a null "lines" to a record that has none. Afterwards the moved lines no longer hold their texts,
// so the records must not be shown or saved again.
Json lyrics_playlist_payload_taking(Json& songs, const Json& performance_locked) {
  Json saved = Json::array();
  if (songs.is_array())
    for (Json& song : songs)
      saved.push_back(_song_payload(song, song.is_object() && song.contains("lines") ? &song["lines"] : nullptr));
  return _playlist_payload(std::move(saved), performance_locked, nullptr);
}

// Refuses an empty list and parses each text item afresh.
CheckedJson _normalize_lyrics_playlist(const Json& data, const Json& default_font, const Json& name_scopes) {
  return _read_playlist(data, default_font, name_scopes, false, nullptr);
}

// Passes no name scopes, so song names must be unique across the whole list.
CheckedJson normalize_lyrics_playlist_allowing_empty(const Json& data, const Json& default_font, KnownLyricsParses* known) {
  return _read_playlist(data, default_font, nullptr, true, known);
}

}  // namespace corvale::lyrics
