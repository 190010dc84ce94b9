/*
 * Renders unsaved lyrics into an output and, for a projected preview, swaps that output into STATE
 * until the session ends. Rendering borrows style and place from a library item, normalises the
 * draft as a one-item playlist and cuts it with private caches. Showing first saves the STATE keys
 * it will overwrite in the session; stopping puts them back if the preview is still on air. The
 * data locks are taken one after the other, and displays are told only after STATE_LOCK is
 * released.
 */
#include "projection/lyrics_preview.h"

#include <array>
#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_items.h"
#include "projection/lyrics_output.h"
#include "projection/lyrics_output_sync.h"
#include "projection/projection_state.h"
#include "windows/display_control.h"

namespace corvale::projection {

namespace {

// (result, error, status): error empty on success.
struct LyricsOutcome {
  Json result;
  std::string error;
  int status = 200;
};

// Matches the keys show_lyrics_preview writes. A key written there but absent here would keep its
// preview value after the session ends.
constexpr std::array<const char*, 9> _SAVED_KEYS{"mode",   "black",  "lyrics",       "lyricsScrollMode", "lyricsScrollSpeed",
                                                 "scroll", "_reset", "flowActiveId", "notice"};

// Start, update and stop all shorten the id this way, so a 100-character id is stored as its first
// 96 code points and still matches when the client sends it in full again.
std::string _preview_id(const Json& value) {
  return cut_code_points(trim(value_text(value)), MAX_LYRICS_PREVIEW_ID);
}

LyricsOutcome _preview_failure(std::string error, int status) { return LyricsOutcome{nullptr, std::move(error), status}; }

bool _screen_projecting() { return truthy(member(screen_share_state(), "projecting")); }

// What the library gives a preview: the source item's style and place, or the selection's.
struct PreviewSource {
  bool performance_locked = false;
  Json style;  // {"font", "linesPerPage", "columns"} of the source item, or null
  Json wrap;
  std::string id;
  std::int64_t position = 0;
  std::int64_t count = 0;
};

// Copies what the preview needs, so LYRICS_LOCK is free again before the draft is rendered.
// Without a matching item the style stays null, and id and position come from the selected item,
// if there is one.
PreviewSource _preview_source(const std::string& song_id, const Json& sermon_wrap_chars) {
  std::lock_guard guard(LYRICS_LOCK);
  PreviewSource found;
  if (truthy(member(LYRICS, "performanceLocked"))) {
    found.performance_locked = true;
    return found;
  }
  Json& songs = lyrics_songs();
  const Json* source = nullptr;
  std::int64_t source_position = 0;
  for (std::size_t i = 0; i < songs.size(); ++i) {
    // A gallery is passed over even when its id matches; the preview then falls back to the
    // selection's place and the default style.
    if (member(songs[i], "id") == song_id && !lyrics::lyrics_is_gallery(songs[i])) {
      source = &songs[i];
      source_position = static_cast<std::int64_t>(i);
      break;
    }
  }
  lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
  found.count = static_cast<std::int64_t>(songs.size());
  if (source) {
    found.style = Json::object();
    for (const char* key : {"font", "linesPerPage", "columns"}) found.style[key] = member(*source, key);
  }
  found.wrap = sermon_wrap_chars;
  // The request's value wins, then the source item's own, then 0. The selected item lends its id
  // and position but never its wrap.
  if (found.wrap.is_null()) found.wrap = source && source->contains("sermonWrapChars") ? (*source)["sermonWrapChars"] : Json(0);
  if (source) {
    found.id = lyrics::lyrics_id_text(member(*source, "id"));
    found.position = source_position;
  } else if (selected.song) {
    found.id = lyrics::lyrics_id_text(member(*selected.song, "id"));
    found.position = static_cast<std::int64_t>(*selected.index);
  }
  return found;
}

// A blackout counts as losing the projection, so an update sent while the screen is black ends the
// session instead of lighting the screen again.
bool _owns_projection_locked(const std::string& id) {
  const Json& lyrics = member(STATE, "lyrics");
  return member(STATE, "mode") == "lyrics" && !truthy(member(STATE, "black")) && member(lyrics, "previewId") == id;
}

bool _preview_on_air_locked() {
  const Json& lyrics = member(STATE, "lyrics");
  return lyrics.is_object() && member(lyrics, "preview") == true;
}

// The output of unsaved lyrics in the style of the item `song_id` (none: the defaults). Takes
// STATE_LOCK, then LYRICS_LOCK, one after the other.
LyricsOutcome _lyrics_preview_output(const Json& name, const Json& lines, const std::string& song_id,
                                     const Json& page_index, const Json& lines_per_page, const Json& sermon_wrap_chars) {
  Json default_font = lyrics::lyrics_default_font();
  PreviewSource source = _preview_source(song_id, sermon_wrap_chars);
  if (source.performance_locked) return _preview_failure("演出保护已开启", 423);
  Json raw = Json::array({Json{{"name", name}, {"lines", lines}, {"sermonWrapChars", source.wrap}}});
  lyrics::CheckedJson checked = lyrics::_normalize_lyrics_songs(raw, default_font);
  if (!checked.ok()) return _preview_failure(checked.error, 400);
  Json item = std::move((*checked.value)[0]);
  // Applied after normalisation, so the source item's font, lines and columns replace the values
  // the draft was given there.
  if (source.style.is_object())
    for (const auto& [key, value] : source.style.items()) item[key] = value;
  // Only 1, 2 and 4 override the style; a request for 3, or for no number, leaves the value the
  // item already has.
  std::optional<std::int64_t> lines_choice = safe_int(lines_per_page);
  if (lines_choice && (*lines_choice == 1 || *lines_choice == 2 || *lines_choice == 4)) item["linesPerPage"] = *lines_choice;
  if (!source.id.empty()) item["id"] = source.id;
  item["scrollMode"] = false;
  // Local caches keep the draft's pages out of the library's cache entries, although the draft may
  // carry a library item's id.
  lyrics::LyricsPageCaches caches;
  return LyricsOutcome{_lyrics_song_output(item, source.position, source.count, page_index, default_font, caches), {}, 200};
}

// Ends the session; result true when the saved picture was put back.
LyricsOutcome stop_lyrics_preview(const Json& preview_id) {
  std::string id = _preview_id(preview_id);
  bool screen_projecting = _screen_projecting();
  bool restored = false;
  {
    std::lock_guard guard(STATE_LOCK);
    // Ending when no session exists succeeds with false, so a client may send its stop twice.
    if (!LYRICS_PREVIEW_SESSION.is_object()) return LyricsOutcome{false, {}, 200};
    if (id.empty() || LYRICS_PREVIEW_SESSION["id"] != id) return _preview_failure("预览会话无效", 409);
    // If something else has been projected since, the saved picture is out of date: it is dropped
    // with the session and STATE stays as it is.
    if (member(STATE, "mode") == "lyrics" && _preview_on_air_locked() && member(STATE["lyrics"], "previewId") == id) {
      Json black_now = truthy(member(STATE, "black"));
      const Json& saved = LYRICS_PREVIEW_SESSION["state"];
      for (const char* key : _SAVED_KEYS) {
        // Restoring the lyrics takes a new generation as well, so a seek meant for an earlier
        // output does not act on the restored one.
        if (std::string_view(key) == "lyrics") store_lyrics_output_locked(saved[key]);
        else STATE[key] = saved[key];
      }
      // The present blackness wins over the saved one when the screen was blacked during the
      // preview or a screen share is projecting: saved false and now true restores the lyrics but
      // stays black.
      if (black_now == true || screen_projecting) STATE["black"] = black_now;
      restored = true;
    }
    LYRICS_PREVIEW_SESSION = nullptr;
  }
  if (restored) broadcast();
  return LyricsOutcome{restored, {}, 200};
}

// Projects the preview; with `update_only`, only while this session's preview is still on air.
// The caller holds PROJECTION_MUTATION_LOCK and no data lock.
LyricsOutcome show_lyrics_preview(const Json& name, const Json& lines, const std::string& song_id,
                                  const Json& page_index, const Json& preview_id, const Json& lines_per_page,
                                  bool update_only, const Json& sermon_wrap_chars) {
  std::string id = _preview_id(preview_id);
  if (id.empty()) return _preview_failure("预览会话无效", 400);
  // An update that no longer owns the screen closes its session and answers with a null result
  // instead of an error, so a late edit cannot bring the preview back over newer content.
  if (update_only) {
    bool owns;
    {
      std::lock_guard guard(STATE_LOCK);
      owns = _owns_projection_locked(id);
    }
    if (!owns || _screen_projecting()) {
      stop_lyrics_preview(Json(id));
      return LyricsOutcome{nullptr, {}, 200};
    }
  }
  LyricsOutcome built = _lyrics_preview_output(name, lines, song_id, page_index, lines_per_page, sermon_wrap_chars);
  if (!built.error.empty()) return built;
  Json output = std::move(built.result);
  // The clock value gives each showing its own id, which also differs from the library item's, so
  // the next commit of a library item counts as a change and resets the scroll position.
  output["songId"] = "__preview__:" + id + ":" + std::to_string(wall_ns());
  output["preview"] = true;
  output["previewId"] = id;
  {
    std::lock_guard guard(STATE_LOCK);
    bool active = _preview_on_air_locked();
    bool session = LYRICS_PREVIEW_SESSION.is_object();
    bool same = session && LYRICS_PREVIEW_SESSION["id"] == id;
    if (active && session && !same) return _preview_failure("另一台控制台正在使用预览模式", 409);
    // The picture is saved only when this session's preview is not already on air. On a second
    // update, saving again would store the first preview as the picture to return to.
    if (!(active && same)) {
      Json saved = Json::object();
      for (const char* key : _SAVED_KEYS) saved[key] = STATE.contains(key) ? STATE[key] : Json(nullptr);
      LYRICS_PREVIEW_SESSION = Json{{"id", id}, {"state", std::move(saved)}};
    }
    STATE["mode"] = "lyrics";
    STATE["black"] = false;
    store_lyrics_output_locked(output);
    STATE["lyricsScrollMode"] = false;
    STATE["lyricsScrollSpeed"] = DEFAULT_SCROLL_SPEED;
    STATE["scroll"] = 0;
    STATE["_reset"] = wall_ns();
    STATE["flowActiveId"] = "";
    STATE["notice"] = nullptr;
  }
  // Reached only after the last possible refusal, so a refused preview leaves a running screen
  // share alone.
  screen_share_stop_projection();
  broadcast();
  windows::ensure_windows_fullscreen();
  return LyricsOutcome{std::move(output), {}, 200};
}

}  // namespace

Reply lyrics_preview_route(const Json& body, bool render) {
  const Json& preview_id = member(body, "previewId");
  // Only a literal false ends the session; a missing or null "enabled" goes on to show the
  // preview.
  if (!render && body.contains("enabled") && body["enabled"] == false) {
    LyricsOutcome stopped = stop_lyrics_preview(Json(trim(value_text(preview_id))));
    if (!stopped.error.empty()) return refusal(stopped.error, stopped.status);
    return Reply{200, Json{{"ok", true}, {"restored", stopped.result}}};
  }
  std::string name = trim(value_text(member(body, "name")));
  // A render for the editor may lack a name and gets a placeholder, while a projected preview
  // without one is refused.
  if (render && name.empty()) name = "预览";
  if (name.empty()) return refusal("请填写歌曲名称");
  const Json& lines = member(body, "lines");
  bool filled = false;
  if (lines.is_array())
    for (const Json& line : lines)
      if (!line.is_string() || !trim(line.get<std::string>()).empty()) {
        // A single non-blank string is enough. An entry that is not a string also counts, and is
        // left to the normalisation to judge: ["", " "] is refused here, ["", 5] passes.
        filled = true;
        break;
      }
  if (!filled) return refusal("诗歌内容为空");
  std::string song_id = value_text(member(body, "songId"));
  LyricsOutcome outcome =
      render ? _lyrics_preview_output(name, lines, song_id, member(body, "pageIndex"), member(body, "linesPerPage"),
                                      member(body, "sermonWrapChars"))
             : show_lyrics_preview(name, lines, song_id, member(body, "pageIndex"), Json(trim(value_text(preview_id))),
                                   member(body, "linesPerPage"), member(body, "updateOnly") == true,
                                   member(body, "sermonWrapChars"));
  if (!outcome.error.empty()) return refusal(outcome.error, outcome.status);
  return Reply{200, Json{{"ok", true}, {"lyrics", outcome.result}}};
}

}  // namespace corvale::projection
