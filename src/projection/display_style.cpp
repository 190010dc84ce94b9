/*
 * Applies style requests to the displays and lets a display report that its scroll has ended. A
 * style request is normalised in full on a copy before any lock is taken, so a refused one changes
 * nothing. Accepted values go to STATE, the persisted ones on to CONFIG, and a new lyrics speed
 * also to the song in LYRICS. CONFIG_LOCK may be taken inside STATE_LOCK, but LYRICS_LOCK only
 * after both are released; saves and the broadcast come last, with no data lock held.
 */
#include "projection/display_style.h"

#include <algorithm>
#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_state.h"
#include "projection/lyrics_output_sync.h"
#include "projection/projection_state.h"
#include "projection/snapshots.h"
#include "store/setting_normalizers.h"
#include "store/settings_save.h"

namespace corvale::projection {

namespace {

// The request keys the route copies into STATE.
constexpr const char* _STATE_KEYS[] = {
    "font",        "verseNumSize", "lyricsFont",   "scrim",       "showRef",      "anim",          "animMs",
    "fontFamily",  "refFontFamily", "refWeight",   "verseColor",  "refColor",     "position",      "shadow",
    "strokeWidth", "strokeColor",  "shadowBlur",   "shadowOffset", "shadowColor", "shadowOpacity", "black",
    "showNum",     "scroll",       "textAlign",    "isBold",      "isMediumBold", "isExtraBold",   "bgStyle",
    "safeMargin",  "safeBottomMargin", "_reset"};

// Accepts "#" and six lower-case hex digits only; the caller lowers the text first, so "#FFAA00"
// arrives as "#ffaa00". The short form "#fa0" is refused.
bool _is_colour(const std::string& text) {
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::int64_t _clamp(std::int64_t value, std::int64_t low, std::int64_t high) { return std::min(std::max(value, low), high); }

// The result is never 0, so switching the scroll on with it always starts a movement, even from a
// stored 0, which becomes 1.
int _scroll_speed(const Json& value) {
  return static_cast<int>(_clamp(safe_int(value, DEFAULT_SCROLL_SPEED), 1, 5));
}

// The active playlist's item list and whether the playlist is read-only. Caller holds LYRICS_LOCK.
bool _active_playlist_readonly_locked() {
  // When the library supplies its facts they decide alone; the search below is the fallback.
  if (lyrics::ACTIVE_PLAYLIST_FACTS) return lyrics::ACTIVE_PLAYLIST_FACTS().readonly;
  const Json& active = member(LYRICS, "activePlaylistId");
  for (const Json& playlist : member(LYRICS, "playlists"))
    if (member(playlist, "id") == active) return truthy(member(playlist, "locked"));
  // No playlist carries the active id, so the first one stands in for it. An empty list counts as
  // not read-only.
  const Json& playlists = member(LYRICS, "playlists");
  return playlists.is_array() && !playlists.empty() && truthy(member(playlists.front(), "locked"));
}

// The request with every checked key normalised, or the refusal of the first bad key.
struct StyleRequest {
  // Also carries keys that were not checked. After an error it may be half normalised and must not
  // be applied.
  Json values;
  std::string error;
};

StyleRequest _normalize_style_request(const Json& body) {
  // A body that is not an object becomes an empty request, which passes every check and sets
  // nothing.
  StyleRequest result{body.is_object() ? body : Json::object(), ""};
  Json& request = result.values;
  // Only a literal true resets. The defaults replace the whole request, so other keys sent with it
  // are dropped, and then go through the same checks as sent values.
  if (member(request, "reset") == true) request = scripture_style_defaults();
  auto fail = [&](const char* message) {
    result.error = message;
    return result;
  };
  // Refuses a value outside the range. An absent key passes, which lets a request change one
  // setting and leave the others alone.
  auto integer_in = [&](const char* key, std::int64_t low, std::int64_t high, const char* message) -> bool {
    if (!request.contains(key)) return true;
    std::optional<std::int64_t> value = safe_int(request[key]);
    if (!value || *value < low || *value > high) {
      result.error = message;
      return false;
    }
    request[key] = *value;
    return true;
  };
  // Unlike integer_in, pulls a value outside the range to the nearest bound and refuses only what
  // cannot be read as an integer.
  auto clamped = [&](std::string_view key, std::int64_t low, std::int64_t high, const char* message) -> bool {
    std::string name(key);
    if (!request.contains(name)) return true;
    std::optional<std::int64_t> value = safe_int(request[name]);
    if (!value) {
      result.error = message;
      return false;
    }
    request[name] = _clamp(*value, low, high);
    return true;
  };
  if (!integer_in("font", SCRIPTURE_FONT_MIN, SCRIPTURE_FONT_MAX, "经文字号只能是 50–200")) return result;
  if (!integer_in("verseNumSize", VERSE_NUM_SIZE_MIN, VERSE_NUM_SIZE_MAX, "出处与章节字号只能是 50–100")) return result;
  for (const char* key : {"fontFamily", "refFontFamily"}) {
    if (!request.contains(key)) continue;
    std::string family = value_text(request[key], "");
    if (!is_font_family_choice(family)) return fail("字体选项无效");
    request[key] = family;
  }
  if (request.contains("refWeight")) {
    std::optional<std::int64_t> weight = safe_int(request["refWeight"]);
    if (!weight || std::find(REFERENCE_WEIGHT_CHOICES.begin(), REFERENCE_WEIGHT_CHOICES.end(), *weight) ==
                       REFERENCE_WEIGHT_CHOICES.end())
      return fail("出处与章节粗细无效");
    request["refWeight"] = *weight;
  }
  if (request.contains("bgStyle")) {
    std::string style = value_text(request["bgStyle"], "transparent");
    const auto& styles = display_bg_styles();
    if (std::find(styles.begin(), styles.end(), style) == styles.end()) return fail("投屏底色样式无效");
    request["bgStyle"] = style;
  }
  if (request.contains("animMs")) {
    std::optional<std::int64_t> ms = safe_int(request["animMs"]);
    if (!ms) return fail("动画时长无效");
    request["animMs"] = store::norm_animation_ms(Json(*ms));
  }
  // 0 stops the scroll and 1 to 5 are speeds. The route later reads this key as an integer without
  // checking again, so it has to be normalised here.
  if (!integer_in("scroll", 0, 5, "滚动速度只能是 0–5")) return result;
  if (!clamped("safeMargin", 0, SAFE_MARGIN_MAX, "经文安全边距无效")) return result;
  if (!clamped("safeBottomMargin", 0, SAFE_MARGIN_MAX, "经文底部附加边距无效")) return result;
  for (const char* key : {"strokeColor", "shadowColor"}) {
    if (!request.contains(key)) continue;
    std::string colour = to_lower(value_text(request[key], ""));
    if (!_is_colour(colour)) return fail("文字效果颜色格式错误");
    request[key] = colour;
  }
  for (const IntRange& range : TEXT_EFFECT_LIMITS) {
    // The table also holds ranges for lyrics settings. The route copies no key with that prefix
    // except lyricsFont, which is normalised below.
    if (range.key.rfind("lyrics", 0) == 0) continue;
    if (!clamped(range.key, range.low, range.high, "文字效果数值无效")) return result;
  }
  // The default lyrics font is read as a number by the lyrics output: keep it one.
  if (request.contains("lyricsFont")) request["lyricsFont"] = store::norm_lyrics_default_font(request["lyricsFont"]);
  return result;
}

}  // namespace

Reply style_route(const Json& body) {
  StyleRequest normalized = _normalize_style_request(body);
  if (!normalized.error.empty()) return refusal(normalized.error);
  Json request = std::move(normalized.values);
  const std::vector<std::string>& persisted = persist_keys();
  bool persist = false;
  Json lyrics_song_id;
  int lyrics_speed = 0;
  {
    std::lock_guard guard(STATE_LOCK);
    bool lyrics_scrolling = member(STATE, "mode") == "lyrics" && truthy(member(STATE, "lyricsScrollMode"));
    // The toggle overrides any "scroll" sent with it, and must run before the keys are copied to
    // STATE. With scrollSpeed 3 and scripture standing still it gives 3; the next toggle gives 0.
    if (truthy(member(request, "scrollToggle"))) {
      if (safe_int(member(STATE, "scroll"), 0) > 0) request["scroll"] = 0;
      else request["scroll"] = _scroll_speed(lyrics_scrolling ? member(STATE, "lyricsScrollSpeed") : member(STATE, "scrollSpeed"));
    }
    for (const char* key : _STATE_KEYS)
      if (request.contains(key)) STATE[key] = request[key];
    if (request.contains("scroll")) {
      // Each request that sets the scroll gets a new stamp, even if the speed stays the same.
      STATE["_scrollSession"] = wall_ns();
      std::int64_t speed = request["scroll"].get<std::int64_t>();
      // Stopping leaves the remembered speed alone, so the next toggle can resume with it.
      if (speed > 0) {
        // Scrolling lyrics and scripture remember their speeds separately. While lyrics are shown
        // page by page, neither remembered speed changes.
        if (lyrics_scrolling) {
          STATE["lyricsScrollSpeed"] = speed;
          if (STATE["lyrics"].is_object()) {
            Json output = STATE["lyrics"];
            output["scrollSpeed"] = speed;
            // The song itself is guarded by LYRICS_LOCK, so only its id and speed are noted here
            // for the step after STATE_LOCK is released. The id has to be read before the output
            // is moved away.
            lyrics_song_id = member(output, "songId");
            lyrics_speed = static_cast<int>(speed);
            store_lyrics_output_locked(std::move(output));
          }
        } else if (member(STATE, "mode") != "lyrics") {
          STATE["scrollSpeed"] = speed;
        }
      }
    }
    std::vector<std::string> keys;
    for (const std::string& key : persisted)
      if (request.contains(key)) keys.push_back(key);
    if (!keys.empty()) {
      // Taken while STATE_LOCK is still held, so the values copied to CONFIG are the ones just
      // set. Code that takes these two locks in the opposite order could deadlock with this.
      std::lock_guard config_guard(CONFIG_LOCK);
      if (!member(CONFIG, "display").is_object()) CONFIG["display"] = Json::object();
      for (const std::string& key : keys) CONFIG["display"][key] = STATE[key];
      persist = true;
    }
  }
  bool song_changed = false;
  if (!lyrics_song_id.is_null()) {
    std::lock_guard guard(LYRICS_LOCK);
    // In a read-only playlist the new speed applies to the display, but the stored song keeps its
    // own.
    if (!_active_playlist_readonly_locked()) {
      for (Json& item : lyrics_songs())
        if (member(item, "id") == lyrics_song_id) {
          item["scrollSpeed"] = lyrics_speed;
          song_changed = true;
          break;
        }
    }
  }
  // Without another library change the new speed would be lost at the next start.
  if (song_changed) lyrics::schedule_lyrics_library_save();
  if (persist) store::schedule_save();
  broadcast();
  return Reply{200, Json{{"ok", true}}};
}

Reply scroll_stop_route(const Json& body) {
  const Json& token = member(body, "token");
  bool was_running = false;
  {
    std::lock_guard guard(STATE_LOCK);
    std::string current = _scroll_stop_token(STATE);
    // A token that is not the current one belongs to another scroll, so the report is answered as
    // a success without a change. The check for empty text keeps an empty token from matching an
    // empty current one.
    if (!token.is_string() || token.get_ref<const std::string&>().empty() || token != current)
      return Reply{200, Json{{"ok", true}, {"changed", false}}};
    // Several displays may report the same end. The first finds the scroll running; a later one
    // that still gets here finds 0 and causes neither a save nor a broadcast.
    was_running = safe_int(member(STATE, "scroll"), 0) != 0;
    STATE["scroll"] = 0;
  }
  if (was_running) {
    {
      std::lock_guard guard(CONFIG_LOCK);
      if (!member(CONFIG, "display").is_object()) CONFIG["display"] = Json::object();
      CONFIG["display"]["scroll"] = 0;
    }
    store::schedule_save();
    broadcast();
  }
  return Reply{200, Json{{"ok", true}, {"changed", was_running}}};
}

}  // namespace corvale::projection
