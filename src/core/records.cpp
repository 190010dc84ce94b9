/*
 * Implements the Event that threads wait on and builds the starting JSON records of the server.
 * The initial_ functions and empty_audio_remote return fresh values and touch no globals, so the
 * caller decides where they are stored. lyrics_songs is the one route here to the active
 * playlist's songs, and lyrics_record_view builds on it to show them at the top level.
 */
#include "core/records.h"

#include "common/random.h"
#include "core/style_defaults.h"
#include "features/feature_configs.h"
#include "security/network_settings.h"

namespace corvale {

void Event::set() {
  {
    // The flag changes under the lock so that a waiter cannot check it, miss the change and then
    // sleep through the notification. Notifying after the block lets woken threads take the lock
    // at once.
    std::lock_guard guard(lock_);
    flag_ = true;
  }
  changed_.notify_all();
}

void Event::clear() {
  std::lock_guard guard(lock_);
  flag_ = false;
}

bool Event::is_set() const {
  std::lock_guard guard(lock_);
  return flag_;
}

bool Event::wait_for(double seconds) {
  std::unique_lock guard(lock_);
  // The predicate is checked before sleeping and after each wake, so a flag already set returns
  // true at once and a spurious wake does not end the wait. False means the time ran out with the
  // flag still clear. Waiting does not clear the flag; that takes clear().
  return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return flag_; });
}

Json& lyrics_songs(Json& lyrics) {
  // The result is a reference into the caller's record, so edits through it change the library
  // itself. Do not keep it across a change to the playlists array, which may move or remove the
  // playlist it points into.
  Json& playlists = lyrics["playlists"];
  const Json& active = member(lyrics, "activePlaylistId");
  for (Json& playlist : playlists)
    if (member(playlist, "id") == active) return playlist["songs"];
  // A library always has an active playlist; fall back to the first so callers never dangle.
  if (playlists.empty()) playlists.push_back(Json{{"id", active}, {"name", "默认歌单"}, {"locked", false},
                                                  {"songs", Json::array()}});
  // Also reached when playlists exist but none has the active id: the first one's songs are
  // returned and activePlaylistId stays as it was.
  return playlists[0]["songs"];
}

Json lyrics_record_view(const Json& lyrics) {
  // lyrics_songs needs a mutable record and may add a playlist to it, so it works on a copy and
  // the caller's record stays unchanged.
  Json copy = lyrics;
  Json out = {{"songs", lyrics_songs(copy)}};
  for (auto& [key, value] : copy.items()) out[key] = value;
  return out;
}

Json initial_store() {
  Json flows = Json::object();
  Json order = Json::array();
  // Gives flow1, flow2 and flow3 an empty list each, in that order; flow1 is also the active one
  // below.
  for (auto id : MEETING_FLOW_DEFAULT_IDS) {
    flows[std::string(id)] = Json::array();
    order.push_back(std::string(id));
  }
  return Json{{"favorites", Json::array()},
              {"lyricsLockedNames", Json::array()},
              {"meetingFlows", flows},
              {"meetingFlowOrder", order},
              {"meetingFlowNames", Json::object()},
              {"meetingFlowDeleteLocks", Json::object()},
              {"meetingFlowNotes", Json::object()},
              {"meetingFlowMemos", Json::object()},
              {"meetingNewcomers", Json{{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}},
              {"meetingFlowBackupTimes", Json::object()},
              {"meetingFlowModifiedTimes", Json::object()},
              {"activeMeetingFlowId", std::string(MEETING_FLOW_DEFAULT_IDS[0])}};
}

Json initial_config() {
  // Sections owned by other modules come from their own normalizers, called with null for want of
  // saved settings, so their fields are not repeated here.
  return Json{{"intercom", features::intercom::normalize_config(nullptr)},
              {"obsScene", security::norm_obs_scene_config(nullptr)},
              {"obsSceneRevision", random_hex(8)},
              {"autoOpen", true},
              {"autoStart", false},
              {"loadAssignedFlowsOnStartup", false},
              {"display", Json::object()},
              {"histLimit", 10},
              {"theme", "gray"},
              {"uiLanguage", "auto"},
              {"lyricsUiLanguage", "auto"},
              {"windowsFullscreenEnabled", false},
              {"windowsFullscreenMonitor", ""},
              {"autoSaveLyricsLibrary", true},
              {"lyricsNewItemsFirst", DEFAULT_LYRICS_NEW_ITEMS_FIRST},
              {"flowBackup", Json{{"backupDirectories", Json::object()}, {"importDirectories", Json::object()}}},
              {"autoFav", true},
              {"clearOnLoad", false},
              {"clearHistOnLoad", false},
              {"showFavoriteActions", false},
              {"network", security::norm_network_config(nullptr)},
              {"newcomerAccess", features::newcomer_registration::normalize_config(nullptr)},
              {"musicAccess", features::music_remote::normalize_config(nullptr)},
              {"screenAccess", features::screen_share::normalize_config(nullptr)}};
}

Json initial_state() {
  Json state = {{"verse", nullptr}, {"verse2", nullptr}, {"verse2Ver", nullptr}, {"biln", false},
                {"ver2", nullptr},  {"mode", "verse"},   {"lyrics", nullptr},    {"notice", nullptr}};
  // Style settings are copied flat into the state, beside the other keys. On a shared name the
  // later write wins: scripture over lyrics, and the extra fields below over both.
  for (const Json* defaults : {&lyrics_style_defaults(), &scripture_style_defaults()})
    for (auto& [key, value] : defaults->items()) state[key] = value;
  const Json extra{{"storeRev", 0},
                                 {"flowRev", 0},
                                 {"flowChangeSource", "client"},
                                 {"flowActiveId", ""},
                                 {"lyricsRev", 0},
                                 {"lyricsChangeSource", "client"},
                                 {"black", false},
                                 {"scroll", 0},
                                 {"scrollSpeed", DEFAULT_SCROLL_SPEED},
                                 {"lyricsScrollMode", false},
                                 {"lyricsScrollSpeed", DEFAULT_SCROLL_SPEED},
                                 {"lyricsBgImages", Json::array()},
                                 {"lyricsBgImageSlot", 0},
                                 {"sermonLogoRevision", 0}};
  for (auto& [key, value] : extra.items()) state[key] = value;
  // Appends to the empty array that the extra fields brought in, so it must follow that copy. With
  // 3 slots the result is [0, 0, 0].
  for (int slot = 0; slot < LYRICS_BACKGROUND_IMAGE_SLOTS; ++slot) state["lyricsBgImages"].push_back(0);
  return state;
}

Json initial_lyrics(const std::string& playlist_id) {
  // The same id goes into activePlaylistId and the single playlist, so lyrics_songs finds a match
  // without its fallback.
  return Json{{"songIndex", 0},
              {"pageIndex", 0},
              {"performanceLocked", false},
              {"activePlaylistId", playlist_id},
              {"playlists", Json::array({Json{{"id", playlist_id},
                                              {"name", "默认歌单"},
                                              {"locked", false},
                                              {"songs", Json::array()}}})}};
}

Json empty_audio_remote() {
  // trackIndex starts at -1, which is no list position, whereas playlistIndex starts at 0.
  return Json{{"endpointId", ""},   {"pageId", ""},       {"system", ""},       {"updatedAt", 0},
              {"revision", 0},      {"commandSeq", 0},    {"command", nullptr}, {"playlists", Json::array()},
              {"playlistIndex", 0}, {"trackIndex", -1},   {"playing", false},   {"currentTime", 0},
              {"duration", 0},      {"volume", 1},        {"muted", false},     {"mode", "stop"},
              {"lyricsEnabled", false}};
}

}  // namespace corvale
