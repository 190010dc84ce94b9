#pragma once
// The music remote's process-wide values: its cookie, its login limiter, the lock of its
// settings changes, the commands a phone may send and the player's playback modes, and the
// credential its sessions are bound to. Its settings section is cleaned in feature_configs.h.
#include <array>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "features/feature_configs.h"
#include "security/auth_rate_limiter.h"

namespace corvale::features::music_remote {

inline constexpr std::string_view COOKIE = "corvale_music";
inline security::AuthRateLimiter LIMITER;
// Serialises changes of "musicAccess"; taken before LOCAL_DATA_MUTATION_LOCK and CONFIG_LOCK.
inline std::mutex SETTINGS_LOCK;
inline const std::set<std::string, std::less<>> COMMANDS{"restart", "mode",   "playlist", "previous", "next",
                                                         "mute",    "volume", "seek",     "toggle",   "select"};
inline constexpr std::array<std::string_view, 4> PLAYBACK_MODES{"sequential", "stop", "repeat", "shuffle"};
// The player endpoint accepts this one more command, from console pages only.
inline constexpr std::string_view LYRICS_COMMAND = "lyrics";

bool is_playback_mode(const Json& value);
// The SHA-256 of the password as 64 lowercase hexadecimal digits.
std::string credential(const Json& config);

}  // namespace corvale::features::music_remote
