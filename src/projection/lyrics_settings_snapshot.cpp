/*
 * Builds the settings object for the lyrics console from STATE, and pauses a scrolling display at
 * the page of a given output. Both work on STATE: the snapshot expects the caller to hold
 * STATE_LOCK, while the seek takes it itself and so must not be called with it held.
 */
#include "projection/lyrics_settings_snapshot.h"

#include <algorithm>
#include <mutex>

#include "common/clock.h"
#include "common/safe_int.h"
#include "core/records.h"
#include "core/style_defaults.h"

namespace corvale::projection {

Json _lyrics_settings_snapshot_locked() {
  Json settings = Json::object();
  // The defaults table decides which keys appear, so the console gets a value even for settings
  // not yet in STATE.
  for (const auto& [key, fallback] : lyrics_style_defaults().items())
    settings[key] = STATE.contains(key) ? STATE[key] : fallback;
  const Json& images = member(STATE, "lyricsBgImages");
  settings["lyricsBgImages"] = images.is_array() ? images : Json::array();
  settings["lyricsBgImageSlot"] = safe_int(member(STATE, "lyricsBgImageSlot"), 0);
  settings["sermonLogoRevision"] = safe_int(member(STATE, "sermonLogoRevision"), 0);
  return settings;
}

void seek_lyrics_scroll_page(const Json& current) {
  if (!current.is_object() || !truthy(member(current, "scrollMode"))) return;
  std::lock_guard guard(STATE_LOCK);
  // An output replaced by a newer synchronisation meanwhile is not sought.
  if (member(STATE, "lyrics") != current || member(STATE, "mode") != "lyrics") return;
  STATE["scroll"] = 0;
  STATE["_scrollPage"] = std::max<std::int64_t>(safe_int(member(current, "pageIndex"), 0), 0);
  STATE["_scrollSeek"] = static_cast<std::int64_t>(Clock::wall() * 1e9);
}

}  // namespace corvale::projection
