/*
 * Turns requests from music players and remote controls into changes of one shared record.
 * Identifiers are checked before the lock is taken; under it a silent player is expired first, and
 * only then does the action decide. Player reports overwrite the record with cleaned copies of
 * their fields, while a command waits in the record until its number is acknowledged or the
 * player's page changes. Release empties the record, but only for the endpoint and page that hold
 * it.
 */
#include "projection/audio_remote.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "features/music_remote.h"

namespace corvale::projection {

namespace {

constexpr std::size_t _MAX_PLAYLISTS = 12;
constexpr std::size_t _MAX_TRACKS = 200;
constexpr std::size_t _PLAYLIST_NAME_LIMIT = 40;
constexpr std::size_t _TRACK_NAME_LIMIT = 240;
constexpr std::size_t _IDENTIFIER_LIMIT = 96;
// Twenty-four hours: longer durations and positions are cut to this.
constexpr double _MAX_SECONDS = 86400;
constexpr std::int64_t _MAX_TRACK_SIZE = 17179869184;

constexpr const char* _INVALID_ID = "音乐播放器端标识无效";
constexpr const char* _MOBILE_PLAYER = "移动设备只能作为音频遥控端";
constexpr const char* _PLAYER_TAKEN = "已有音乐播放器端";
constexpr const char* _NO_PLAYER = "没有可用的音乐播放器端";
constexpr const char* _INVALID_COMMAND = "音频遥控命令无效";
constexpr const char* _INVALID_ACTION = "音频遥控操作无效";

// A finite number from a number, a boolean (1 or 0) or a plain decimal text with blanks
// around it; `fallback` for everything else, non-finite values included.
double _audio_remote_number(const Json& value, double fallback) {
  std::optional<double> number;
  if (value.is_boolean()) number = value.get<bool>() ? 1.0 : 0.0;
  else if (value.is_number()) number = value.get<double>();
  else if (value.is_string()) number = strict_decimal(trim(value.get_ref<const std::string&>()));
  return number && std::isfinite(*number) ? *number : fallback;
}

// A negative or unreadable value gives 0 and 90000 gives 86400. The helper has already dropped
// NaN, which std::clamp would let through.
double _seconds(const Json& value) { return std::clamp(_audio_remote_number(value, 0), 0.0, _MAX_SECONDS); }

// The text a report field stands for; names sent as other values keep their JSON form.
std::string _name_text(const Json& value) { return truthy(value) ? value_text(value) : std::string(); }

// Only a literal false marks a track unavailable; a missing field, null or the number 0 leaves it
// available.
Json _track_summary(const Json& track) {
  const Json& available = member(track, "available");
  std::int64_t size = std::clamp<std::int64_t>(safe_int(member(track, "size"), 0), 0, _MAX_TRACK_SIZE);
  return Json{{"name", cut_code_points(_name_text(member(track, "name")), _TRACK_NAME_LIMIT)},
              {"duration", _seconds(member(track, "duration"))},
              {"size", size},
              {"hasLyrics", truthy(member(track, "hasLyrics"))},
              {"available", !(available.is_boolean() && !available.get<bool>())}};
}

Json _playlist_summary(const Json& playlist, std::size_t position) {
  Json tracks = Json::array();
  const Json& source = member(playlist, "tracks");
  if (source.is_array()) {
    for (const Json& track : source) {
      // The cap counts tracks kept, so entries that are not objects do not use it up.
      if (tracks.size() >= _MAX_TRACKS) break;
      if (track.is_object()) tracks.push_back(_track_summary(track));
    }
  }
  std::string name = _name_text(member(playlist, "name"));
  // `position` counts from 0, so a nameless third playlist is called "列表 3".
  if (name.empty()) name = "列表 " + std::to_string(position + 1);
  // An empty list makes `last` -1, which forces the index to -1 as well. With 5 tracks, 9 becomes
  // 4 and -7 becomes -1.
  std::int64_t last = static_cast<std::int64_t>(tracks.size()) - 1;
  std::int64_t track_index = std::max<std::int64_t>(std::min(safe_int(member(playlist, "trackIndex"), -1), last), -1);
  return Json{{"name", cut_code_points(name, _PLAYLIST_NAME_LIMIT)},
              {"trackIndex", track_index},
              {"tracks", std::move(tracks)}};
}

// The identifier rule: the text cut to 96 characters, then 12 to 96 of [A-Za-z0-9_-].
std::optional<std::string> _identifier(const Json& value) {
  std::string text = cut_code_points(value_text(value), _IDENTIFIER_LIMIT);
  // size() counts bytes while the cut counts code points. The two agree for accepted text, because
  // the bytes of a non-ASCII character fail the check below.
  if (text.size() < 12) return std::nullopt;
  for (char c : text) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return std::nullopt;
  }
  return text;
}

// A counter that is missing from the record reads as 0, so its first increment gives 1.
std::int64_t _record_int(const char* key) { return safe_int(member(AUDIO_REMOTE, key), 0); }

// A command "value" is kept as sent, except that a non-finite number (which the JSON reader
// admits) becomes null: written out it would make every snapshot unreadable to browsers.
Json _finite_value(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>()) ? value : Json(nullptr);
  if (value.is_array() || value.is_object()) {
    // Iterating a JSON object visits its values, so keys stay as sent and only the numbers nested
    // below them are replaced.
    Json copy = value;
    for (auto& item : copy) item = _finite_value(item);
    return copy;
  }
  return value;
}

// At most 12 playlist summaries {"name", "trackIndex", "tracks"} of at most 200 tracks each
// {"name", "duration", "size", "hasLyrics", "available"}; anything else becomes the empty list.
Json _normalize_audio_remote_playlists(const Json& value) {
  Json result = Json::array();
  if (!value.is_array()) return result;
  for (const Json& playlist : value) {
    if (result.size() >= _MAX_PLAYLISTS) break;
    // The number passed is the count kept so far, so fallback names run on without gaps past
    // skipped entries.
    if (playlist.is_object()) result.push_back(_playlist_summary(playlist, result.size()));
  }
  return result;
}

// Rewrites the record from one accepted report. The caller holds AUDIO_REMOTE_LOCK and has settled
// that this endpoint and page may report.
void _write_report_locked(const Json& body, const std::string& endpoint, const std::string& page,
                          const std::string& system, double now) {
  Json playlists = _normalize_audio_remote_playlists(member(body, "playlists"));
  std::int64_t count = static_cast<std::int64_t>(playlists.size());
  // Both indexes are clamped to the cleaned lists, not to what was sent: with 3 playlists, 7
  // becomes 2. Empty lists are handled apart because std::clamp needs a high bound that is not
  // below the low one.
  std::int64_t playlist_index = count ? std::clamp<std::int64_t>(safe_int(member(body, "playlistIndex"), 0), 0, count - 1) : 0;
  std::int64_t track_count = count ? static_cast<std::int64_t>(playlists[playlist_index]["tracks"].size()) : 0;
  // -1 is a valid value here and the one used when there are no tracks; with 10 tracks, 25 becomes
  // 9.
  std::int64_t track_index = track_count ? std::clamp<std::int64_t>(safe_int(member(body, "trackIndex"), -1), -1, track_count - 1) : -1;

  // A pending command survives only if the same page reports and has not yet acknowledged it: with
  // commandSeq 4, an acknowledgement of 3 keeps it and 4 clears it. This must be worked out before
  // pageId is overwritten below, or every report would seem to come from the same page.
  Json command = member(AUDIO_REMOTE, "command");
  bool same_page = value_text(member(AUDIO_REMOTE, "pageId")) == page;
  if (!same_page || safe_int(member(body, "ackCommandSeq"), 0) >= _record_int("commandSeq")) command = nullptr;

  const Json& mode = member(body, "mode");
  AUDIO_REMOTE["endpointId"] = endpoint;
  AUDIO_REMOTE["pageId"] = page;
  AUDIO_REMOTE["system"] = system;
  AUDIO_REMOTE["updatedAt"] = now;
  // Goes up with each accepted report, even one that repeats the previous values.
  AUDIO_REMOTE["revision"] = _record_int("revision") + 1;
  AUDIO_REMOTE["command"] = std::move(command);
  AUDIO_REMOTE["playlists"] = std::move(playlists);
  AUDIO_REMOTE["playlistIndex"] = playlist_index;
  AUDIO_REMOTE["trackIndex"] = track_index;
  AUDIO_REMOTE["playing"] = truthy(member(body, "playing"));
  AUDIO_REMOTE["currentTime"] = _seconds(member(body, "currentTime"));
  AUDIO_REMOTE["duration"] = _seconds(member(body, "duration"));
  // A missing or unreadable volume counts as full volume, not as silence.
  AUDIO_REMOTE["volume"] = std::clamp(_audio_remote_number(member(body, "volume"), 1), 0.0, 1.0);
  AUDIO_REMOTE["muted"] = truthy(member(body, "muted"));
  AUDIO_REMOTE["mode"] = features::music_remote::is_playback_mode(mode) ? mode : Json("stop");
  AUDIO_REMOTE["lyricsEnabled"] = truthy(member(body, "lyricsEnabled"));
}

AudioRemoteOutcome _refusal(int status, const char* error) { return AudioRemoteOutcome{status, error, nullptr}; }

}  // namespace

// A record that is not an object is replaced first, since later code writes into it by key.
// Without an endpoint there is nothing to expire. The limit is strict: a player silent for exactly
// AUDIO_REMOTE_TTL stays.
void expire_audio_remote_locked(double now) {
  if (!AUDIO_REMOTE.is_object()) AUDIO_REMOTE = empty_audio_remote();
  if (value_text(member(AUDIO_REMOTE, "endpointId")).empty()) return;
  double updated_at = _audio_remote_number(member(AUDIO_REMOTE, "updatedAt"), 0);
  if (now - updated_at > AUDIO_REMOTE_TTL) AUDIO_REMOTE = empty_audio_remote();
}

AudioRemoteOutcome apply_audio_remote_request(const Json& body, const std::optional<std::string>& user_agent,
                                              double now) {
  std::string action = value_text(member(body, "action"));
  std::optional<std::string> endpoint = _identifier(member(body, "endpointId"));
  if (!endpoint) return _refusal(400, _INVALID_ID);
  bool reports = action == "claim" || action == "state";
  std::optional<std::string> page = _identifier(member(body, "pageId"));
  // A command needs no page, as it comes from a remote control and not from the page that plays.
  if (!page && (reports || action == "release")) return _refusal(400, _INVALID_ID);

  std::lock_guard guard(AUDIO_REMOTE_LOCK);
  // Has to run before `active` is read, or a player that has gone silent would still block a new
  // claim.
  expire_audio_remote_locked(now);
  std::string active = value_text(member(AUDIO_REMOTE, "endpointId"));
  if (reports) {
    std::string system = client_system(user_agent.value_or(""));
    if (system == "iOS" || system == "iPadOS" || system == "Android") return _refusal(403, _MOBILE_PLAYER);
    // The same endpoint may claim again from another page; it then takes over, and a command still
    // waiting for the old page is dropped.
    if (!active.empty() && active != *endpoint) return _refusal(409, _PLAYER_TAKEN);
    // Once another page of the endpoint has claimed, state reports from the earlier page are
    // refused.
    if (action == "state" && value_text(member(AUDIO_REMOTE, "pageId")) != *page) return _refusal(409, _NO_PLAYER);
    _write_report_locked(body, *endpoint, *page, system, now);
  } else if (action == "command") {
    if (active.empty()) return _refusal(409, _NO_PLAYER);
    std::string name = value_text(member(body, "command"));
    if (!features::music_remote::COMMANDS.contains(name) && name != features::music_remote::LYRICS_COMMAND)
      return _refusal(400, _INVALID_COMMAND);
    // The record holds one command at a time, so a new one replaces a command not yet
    // acknowledged. The higher number keeps an acknowledgement of the old one from clearing the
    // new.
    AUDIO_REMOTE["commandSeq"] = _record_int("commandSeq") + 1;
    AUDIO_REMOTE["command"] = Json{{"name", name},
                                   {"playlistIndex", safe_int(member(body, "playlistIndex"), 0)},
                                   {"trackIndex", safe_int(member(body, "trackIndex"), -1)},
                                   {"value", _finite_value(member(body, "value"))}};
    AUDIO_REMOTE["revision"] = _record_int("revision") + 1;
  } else if (action == "release") {
    // A release from anyone but the holder changes nothing yet still succeeds, so a late release
    // from a closed page cannot remove its successor.
    if (active == *endpoint && value_text(member(AUDIO_REMOTE, "pageId")) == *page) AUDIO_REMOTE = empty_audio_remote();
  } else {
    return _refusal(400, _INVALID_ACTION);
  }
  // The record is copied into the result while the guard is still held.
  return AudioRemoteOutcome{200, "", AUDIO_REMOTE};
}

}  // namespace corvale::projection
