/*
 * Checks playback modes against the fixed list and hashes the music password into the credential.
 */
#include "features/music_remote.h"

#include <algorithm>

#include "common/digest.h"

namespace corvale::features::music_remote {

bool is_playback_mode(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(PLAYBACK_MODES.begin(), PLAYBACK_MODES.end(), text) != PLAYBACK_MODES.end();
}

std::string credential(const Json& config) {
  const Json& password = member(config, "password");
  // A different password gives a different credential, so sessions bound to the old one stop
  // matching.
  return sha256_hex(password.is_string() ? password.get<std::string>() : std::string());
}

}  // namespace corvale::features::music_remote
