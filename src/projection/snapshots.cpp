/*
 * Builds the JSON that pages receive: a copy of STATE, enriched with values from the other
 * records. _numbered_snapshot gathers everything, and the display form is that same copy without
 * the console-only keys, so both texts of a broadcast show one state under one number. The locks
 * are not all held at once, so the values added later can be slightly newer than the copy of
 * STATE.
 */
#include "projection/snapshots.h"

#include <mutex>

#include "common/clock.h"
#include "common/digest.h"
#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "core/ui_language.h"
#include "lyrics/library_autosave.h"
#include "projection/audio_remote.h"
#include "projection/online_devices.h"
#include "projection/projection_state.h"
#include "scripture/version_registry.h"

namespace corvale::projection {

namespace {

// Raised only under STATE_LOCK, at the copy.
std::uint64_t _SNAPSHOT_SEQUENCE = 0;

constexpr const char* _CONSOLE_ONLY_KEYS[] = {"onlineDevices",       "audioRemote",      "lyricsUiLanguage",
                                              "lyricsNewItemsFirst", "lyricsSaveFailed", "obsSceneRevision"};

}  // namespace

std::string _scroll_stop_token(const Json& state) {
  if (!truthy(member(state, "scroll"))) return "";
  const Json& verse = member(state, "verse");
  const Json& lyrics = member(state, "lyrics");
  // A change in one of these parts gives another token, so a token taken from an earlier run no
  // longer matches. Absent parts count as null.
  Json parts = Json::array({INSTANCE_CONTROL_TOKEN, member(state, "mode"), member(state, "scroll"),
                            member(state, "_reset"), member(state, "_scrollSeek"), member(state, "_scrollSession"),
                            member(verse, "ref"), member(state, "verseVer"), member(lyrics, "songId")});
  return sha256_hex(json_dumps(parts, {.ascii = true})).substr(0, 24);
}

// Expiry runs under the same lock as the copy, so a player that has run out by now is not handed
// out.
Json audio_remote_snapshot() {
  double now = Clock::wall();
  std::lock_guard guard(AUDIO_REMOTE_LOCK);
  expire_audio_remote_locked(now);
  return AUDIO_REMOTE;
}

namespace {

// A console snapshot and the number of its state copy (copies are numbered in the order they
// were taken under STATE_LOCK, so a later number always shows a later state).
struct NumberedSnapshot {
  Json state;
  std::uint64_t sequence = 0;
};

NumberedSnapshot _numbered_snapshot() {
  NumberedSnapshot result;
  Json& copy = result.state;
  {
    // Held across both the STATE copy and the reading of the primary version. version_route
    // changes the two under this lock, so a snapshot cannot pair a new primary with the old verse.
    std::lock_guard version_guard(VERSION_LOCK);
    {
      std::lock_guard state_guard(STATE_LOCK);
      copy = STATE;
      result.sequence = ++_SNAPSHOT_SEQUENCE;
      copy["scrollStopToken"] = _scroll_stop_token(copy);
    }
    copy["bibleVersion"] = scripture::PRIMARY.code();
    std::lock_guard config_guard(CONFIG_LOCK);
    copy["theme"] = value_text(member(CONFIG, "theme"), "gray");
    copy["uiLanguage"] = ui_language_or_auto(member(CONFIG, "uiLanguage"));
    copy["lyricsUiLanguage"] = current_lyrics_ui_language();
    copy["lyricsNewItemsFirst"] = truthy(member(CONFIG, "lyricsNewItemsFirst"));
    copy["obsSceneRevision"] = value_text(member(CONFIG, "obsSceneRevision"), "");
  }
  {
    std::lock_guard lyrics_guard(LYRICS_LOCK);
    copy["performanceLocked"] = truthy(member(LYRICS, "performanceLocked"));
  }
  // From here on the data locks are free, as online_devices_snapshot and audio_remote_snapshot
  // take locks of their own.
  copy["onlineDevices"] = online_devices_snapshot();
  copy["audioRemote"] = audio_remote_snapshot();
  Json screen = screen_share_state();
  copy["screenShare"] = screen;
  // Passing both values makes the mode agree with the state and share in this very snapshot, and
  // avoids copying STATE again.
  copy["projectionMode"] = projection_mode(&copy, &screen);
  copy["lyricsSaveFailed"] = lyrics::lyrics_library_save_failed();
  return result;
}

}  // namespace

Json snapshot() { return _numbered_snapshot().state; }

Json display_snapshot(const Json* state) {
  Json copy = state ? *state : snapshot();
  for (const char* key : _CONSOLE_ONLY_KEYS) copy.erase(key);
  return copy;
}

SnapshotTexts broadcast_snapshot_texts(bool include_display) {
  NumberedSnapshot taken = _numbered_snapshot();
  SnapshotTexts texts;
  texts.console = json_dumps(taken.state);
  if (include_display) texts.display = json_dumps(display_snapshot(&taken.state));
  texts.sequence = taken.sequence;
  return texts;
}

void install_broadcast_snapshots() { set_snapshot_source(broadcast_snapshot_texts); }

}  // namespace corvale::projection
