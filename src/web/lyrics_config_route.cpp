/*
 * Applies one settings request to three places: the playlist items under LYRICS_LOCK, the live
 * style values in STATE under STATE_LOCK, and the saved copy in CONFIG under CONFIG_LOCK. A reset
 * has a branch of its own; any other request is parsed first, and its layout is checked together
 * with the style error before either part is written. Both branches then meet for the save, the
 * output commit, the revision and the broadcast, and the reply's settings are read back from the
 * shared state. The route itself takes these locks one after another, never nested.
 */
#include "web/lyrics_config_route.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "projection/lyrics_output_sync.h"
#include "projection/lyrics_style_settings.h"
#include "store/setting_normalizers.h"
#include "store/settings_save.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

// The HTTP status and the message of a refused request. Where it is returned as an optional, an
// empty one means the changes were made.
struct _Refusal {
  int status = 0;
  std::string message;
};

// Every editable item of the active playlist that follows the default font gets `font`.
void _give_default_font_locked(std::int64_t font) {
  // The caller holds LYRICS_LOCK. Items without a fontCustomized entry count as following the
  // default, and a song list that is not an array is left alone.
  Json& songs = lyrics_songs();
  if (!songs.is_array()) return;
  for (Json& song : songs)
    if (song.is_object() && !lyrics::_lyrics_song_readonly(song) && member(song, "fontCustomized") != true)
      song["font"] = font;
}

// The nearest multiple of 10 (a 5 going up), within the default font bounds.
std::int64_t _song_font(std::int64_t requested) {
  std::int64_t shifted = requested + 5;
  // Integer division cuts toward zero, so negative values need their own branch to round down. 44
  // becomes 49, then 4 tens, giving 40; 45 becomes 50 and stays 50; -12 becomes -7, then -1 tens,
  // giving -10 before the clamp.
  std::int64_t tens = shifted >= 0 ? shifted / 10 : -((-shifted + 9) / 10);
  return std::clamp<std::int64_t>(tens * 10, LYRICS_DEFAULT_FONT_MIN, LYRICS_DEFAULT_FONT_MAX);
}

// The layout changes of one request, checked before any is made.
struct _LayoutRequest {
  std::optional<Json> columns;
  std::optional<std::int64_t> lines;
  std::optional<std::int64_t> song_font;
  std::string song_id;
  // The song id does not count by itself: it only says which item the song font is for.
  bool any() const { return columns || lines || song_font; }
};

// The caller holds LYRICS_LOCK across both halves, so the items that were checked are the ones
// written. All refusals come before the first assignment; a new check belongs above the columns
// write, or a refused request could leave half its layout behind.
std::optional<_Refusal> _check_and_apply_layout_locked(const _LayoutRequest& layout, const std::string& style_error) {
  lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
  Json* font_target = nullptr;
  if (layout.columns || layout.lines) {
    if (!selected.song) return _Refusal{400, "请先导入歌曲"};
    if (lyrics::_lyrics_song_readonly(*selected.song)) return _Refusal{423, "项目已锁定，请先解锁"};
  }
  if (layout.song_font) {
    // A selected song is required even when the request names another item for the font.
    if (!selected.song) return _Refusal{400, "请先导入歌曲"};
    font_target = selected.song;
    if (!layout.song_id.empty()) {
      // Cleared first, so an id that matches nothing ends in the refusal below instead of changing
      // the selected song.
      font_target = nullptr;
      for (Json& song : lyrics_songs())
        if (song.is_object() && lyrics::lyrics_id_text(member(song, "id")) == layout.song_id) {
          font_target = &song;
          break;
        }
      if (!font_target) return _Refusal{400, "歌曲已不存在"};
    }
    if (lyrics::_lyrics_song_readonly(*font_target)) return _Refusal{423, "项目已锁定，请先解锁"};
  }
  // The style half is judged here, after the layout's own refusals, so a bad style value also
  // keeps the layout from being written.
  if (!style_error.empty()) return _Refusal{400, style_error};
  if (layout.columns) (*selected.song)["columns"] = *layout.columns;
  if (layout.lines) {
    (*selected.song)["linesPerPage"] = *layout.lines;
    // The cached pages are dropped along with the old line count; a change of columns alone keeps
    // them.
    selected.song->erase("_pagesCache");
  }
  if (layout.song_font) {
    (*font_target)["font"] = _song_font(*layout.song_font);
    (*font_target)["fontCustomized"] = true;
  }
  return std::nullopt;
}

// The reset's changes of the items: fonts back to the default, the selected item's layout too.
bool _reset_items_locked() {
  const auto default_font = lyrics_style_defaults()["lyricsFont"].get<std::int64_t>();
  bool layout_changed = false;
  lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
  if (selected.song) {
    _give_default_font_locked(default_font);
    if (!lyrics::_lyrics_song_readonly(*selected.song)) {
      Json& song = *selected.song;
      song["linesPerPage"] = DEFAULT_LYRICS_LINES;
      song["columns"] = DEFAULT_LYRICS_COLUMNS;
      song["font"] = default_font;
      song["fontCustomized"] = false;
      song["scrollMode"] = false;
      song["scrollSpeed"] = DEFAULT_SCROLL_SPEED;
      song.erase("_pagesCache");
      layout_changed = true;
    }
  }
  LYRICS["pageIndex"] = 0;
  return layout_changed;
}

void _refuse_config_change(Handler& handler, const _Refusal& refusal) {
  handler._json(Json{{"ok", false}, {"error", refusal.message}}, refusal.status);
}

void _lyrics_config_route(Handler& handler, const std::string&, const Json& body) {
  bool reset = truthy(member(body, "reset"));
  bool layout_changed = false;
  bool changed = false;
  Json persistent = Json::object();

  if (reset) {
    Json revisions;
    try {
      // The image files go first: if that fails, the style values, items and saved settings have
      // not been reset yet.
      revisions = lyrics::clear_all_lyrics_background_images();
    } catch (const std::system_error&) {
      // Earlier slots may be gone already: the displays must stop asking for them.
      if (lyrics::refresh_lyrics_background_state()) broadcast();
      return _refuse_config_change(handler, {500, "清除诗歌背景图片失败"});
    }
    {
      std::lock_guard guard(STATE_LOCK);
      for (const auto& [key, value] : lyrics_style_defaults().items()) STATE[key] = value;
      STATE["lyricsBgImages"] = revisions;
      // Image slots are numbered from 1, so 0 selects none of them.
      STATE["lyricsBgImageSlot"] = 0;
    }
    {
      std::lock_guard guard(LYRICS_LOCK);
      layout_changed = _reset_items_locked();
    }
    persistent = lyrics_style_defaults();
    changed = true;
  } else {
    _LayoutRequest layout;
    if (body.contains("columns")) {
      Json columns = store::norm_lyrics_columns(body["columns"]);
      // An "auto" that the request did not spell itself is the normaliser's fallback for a value
      // it does not accept, so it is refused. The text is trimmed and lower-cased first, which
      // lets " AUTO " through.
      if (columns == "auto" && to_lower(trim(value_text(body["columns"], ""))) != "auto")
        return _refuse_config_change(handler, {400, "诗歌卡片列数只能是 3、4、5 或自动"});
      layout.columns = columns;
    }
    layout.lines = safe_int(member(body, "linesPerPage"));
    if (layout.lines && !std::count(LYRICS_LINES_CHOICES.begin(), LYRICS_LINES_CHOICES.end(), *layout.lines))
      return _refuse_config_change(handler, {400, "每页行数只能是 1、2 或 4"});
    layout.song_font = safe_int(member(body, "songFont"));
    if (layout.song_font) layout.song_id = value_text(member(body, "songId"), "");
    // Parsing only collects values and an error. Nothing is written yet, so the error can still
    // stop the layout part.
    projection::LyricsStyleUpdates style =
        projection::lyrics_style_updates(body, safe_int(member(body, "font")), safe_int(member(body, "lyricsWeight")),
                                          safe_int(member(body, "lyricsBgOpacity")));
    if (layout.any()) {
      std::lock_guard guard(LYRICS_LOCK);
      if (auto refusal = _check_and_apply_layout_locked(layout, style.error)) return _refuse_config_change(handler, *refusal);
      changed = layout_changed = true;
    } else if (!style.error.empty()) {
      return _refuse_config_change(handler, {400, style.error});
    }
    if (!style.values.empty()) {
      {
        std::lock_guard guard(STATE_LOCK);
        for (const auto& [key, value] : style.values.items()) STATE[key] = value;
      }
      // A new default font must also reach the items that follow it, since each item stores its
      // own font value.
      if (style.values.contains("lyricsFont")) {
        {
          std::lock_guard guard(LYRICS_LOCK);
          _give_default_font_locked(style.values["lyricsFont"].get<std::int64_t>());
        }
        lyrics::_set_lyrics_undo();
      }
      persistent = style.values;
      changed = true;
    }
  }

  // Empty when only the layout of items changed: those values live in the items, not in the
  // display section of CONFIG.
  if (!persistent.empty()) {
    {
      std::lock_guard guard(CONFIG_LOCK);
      // A display section of any other type is replaced by an empty object, so that the keys below
      // can be set.
      if (!CONFIG["display"].is_object()) CONFIG["display"] = Json::object();
      for (const auto& [key, value] : persistent.items()) CONFIG["display"][key] = value;
      if (reset) CONFIG["lyricsNewItemsFirst"] = DEFAULT_LYRICS_NEW_ITEMS_FIRST;
    }
    store::schedule_save();
  }
  // Reached when the request holds nothing this route recognises; no state has been written or
  // save scheduled by then.
  if (!changed) return _refuse_config_change(handler, {400, "没有可更新的诗歌设置"});

  // Committed after all writes, so the output reflects the new values; the same result serves the
  // scroll seek and the reply.
  projection::CommittedLyricsOutput current = projection::commit_lyrics_output();
  if (layout_changed) {
    projection::seek_lyrics_scroll_page(current);
    // Layouts and fonts are nothing the search lists.
    lyrics::bump_lyrics_rev(LyricsTouched::nothing());
  } else {
    lyrics::touch_lyrics_rev(LyricsTouched::nothing());
  }
  broadcast();

  Json reply{{"ok", true}, {"lyrics", current.output}};
  Json settings_revision;
  {
    std::lock_guard guard(STATE_LOCK);
    reply["defaultFont"] = member(STATE, "lyricsFont");
    reply["settings"] = projection::_lyrics_settings_snapshot_locked();
    // Read with the settings, so a console can tell a late reply from an older change.
    settings_revision = member(STATE, "lyricsRev");
  }
  {
    std::lock_guard guard(CONFIG_LOCK);
    reply["lyricsNewItemsFirst"] = member(CONFIG, "lyricsNewItemsFirst");
  }
  // Only paths that begin with "/api/lyrics" get the revision: a request through
  // "/api/settings/lyrics/config" is answered without it.
  if (starts_with(handler.route_path(), "/api/lyrics")) reply["lyricsRev"] = settings_revision;
  handler._json(reply);
}

}  // namespace

void register_lyrics_config_route() { register_post_route("/api/lyrics/config", _lyrics_config_route); }

}  // namespace corvale::web
