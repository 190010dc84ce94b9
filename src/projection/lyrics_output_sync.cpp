/*
 * Puts the selected item's output on air in three steps: read the font and the id on air under
 * STATE_LOCK, build the output under LYRICS_LOCK, then write STATE under STATE_LOCK.
 * PROJECTION_MUTATION_LOCK is held across all three, which keeps a second commit from slipping in
 * between. The commit hands back the generation it stored, and a later seek acts only while that
 * generation is current.
 */
#include "projection/lyrics_output_sync.h"

#include <mutex>

#include "common/safe_int.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "lyrics/appearance_images.h"
#include "projection/lyrics_output.h"
#include "projection/lyrics_output_link.h"
#include "projection/projection_state.h"

namespace corvale::projection {

namespace {

// The default lyrics font and the id of the item on air, read together.
struct OnAir {
  Json default_font;
  std::optional<Json> song_id;
};

OnAir _on_air() {
  std::lock_guard guard(STATE_LOCK);
  OnAir on_air{STATE.contains("lyricsFont") ? STATE["lyricsFont"] : Json(DEFAULT_LYRICS_FONT), std::nullopt};
  const Json& lyrics = member(STATE, "lyrics");
  if (lyrics.is_object()) on_air.song_id = member(lyrics, "songId");
  return on_air;
}

// The scroll keys and the background slot for the new output, under STATE_LOCK.
void _apply_scroll_keys_locked(const Json& output, const std::optional<Json>& previous_id) {
  if (output.is_null()) {
    STATE["lyricsScrollMode"] = false;
    STATE["lyricsScrollSpeed"] = DEFAULT_SCROLL_SPEED;
    STATE["scroll"] = 0;
    lyrics::_normalize_lyrics_background_slot_locked(false);
    return;
  }
  // Going from no item to an item counts as a change too. The same item on another page does not,
  // so in scroll mode its "scroll" value is kept.
  bool changed = !previous_id || *previous_id != output["songId"];
  bool scroll_mode = truthy(member(output, "scrollMode"));
  STATE["lyricsScrollMode"] = scroll_mode;
  STATE["lyricsScrollSpeed"] = lyrics_scroll_speed(member(output, "scrollSpeed"));
  if (changed || !scroll_mode) STATE["scroll"] = 0;
  if (changed) STATE["_reset"] = wall_ns();
  // True is passed on only when one item replaces another: A to B gives true, while none to A and
  // A to A give false.
  bool had_item = previous_id && !value_text(*previous_id).empty();
  lyrics::_normalize_lyrics_background_slot_locked(had_item && changed);
}

}  // namespace

std::uint64_t store_lyrics_output_locked(Json output) {
  STATE["lyrics"] = std::move(output);
  // The increment comes first, so the first store returns 1 and 0 never names a stored output.
  return ++LYRICS_OUTPUT_GENERATION;
}

CommittedLyricsOutput commit_lyrics_output(const Json& set_mode, bool preserve_projection) {
  std::lock_guard projection_guard(PROJECTION_MUTATION_LOCK);
  OnAir on_air = _on_air();
  Json output;
  {
    std::lock_guard guard(LYRICS_LOCK);
    output = _lyrics_current_locked(on_air.default_font);
  }
  // The missing generation makes seek_lyrics_scroll_page return at once for this result.
  if (preserve_projection && !projection_mode().empty()) return {std::move(output), std::nullopt};
  bool chosen = set_mode == "verse" || set_mode == "lyrics";
  if (chosen) screen_share_stop_projection();
  std::lock_guard guard(STATE_LOCK);
  _apply_scroll_keys_locked(output, on_air.song_id);
  std::uint64_t generation = store_lyrics_output_locked(output);
  if (chosen) STATE["mode"] = set_mode;
  if (set_mode == "lyrics") STATE["black"] = false;
  return {std::move(output), generation};
}

void seek_lyrics_scroll_page(const CommittedLyricsOutput& current) {
  if (!current.generation || !truthy(member(current.output, "scrollMode"))) return;
  std::lock_guard guard(STATE_LOCK);
  // No lock is held between commit and seek, so another store may have come first: an output
  // committed as 7 is not sought once the generation is 8.
  if (LYRICS_OUTPUT_GENERATION != *current.generation || member(STATE, "mode") != "lyrics") return;
  STATE["scroll"] = 0;
  STATE["_scrollPage"] = std::max<std::int64_t>(0, safe_int(member(current.output, "pageIndex"), 0));
  STATE["_scrollSeek"] = wall_ns();
}

Json _lyrics_settings_snapshot_locked() {
  Json settings = Json::object();
  for (const auto& [key, fallback] : lyrics_style_defaults().items())
    settings[key] = STATE.contains(key) ? STATE[key] : fallback;
  const Json& images = member(STATE, "lyricsBgImages");
  settings["lyricsBgImages"] = images.is_array() ? images : Json::array();
  settings["lyricsBgImageSlot"] = safe_int(member(STATE, "lyricsBgImageSlot"), 0);
  settings["sermonLogoRevision"] = safe_int(member(STATE, "sermonLogoRevision"), 0);
  return settings;
}

void install_lyrics_output_sync() {
  set_lyrics_output_sync([](const Json& set_mode, bool preserve_projection) {
    return commit_lyrics_output(set_mode, preserve_projection).output;
  });
}

}  // namespace corvale::projection
