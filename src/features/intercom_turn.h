#pragma once
// The operator's TURN relay settings: one small JSON file shared by every instance, read and
// checked once at start-up, and a public example file that shows its form.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/json.h"
#include "features/intercom.h"

namespace corvale::features::intercom {

inline constexpr std::string_view TURN_CONFIG_FILENAME = "intercom-turn.json";
inline constexpr std::string_view TURN_EXAMPLE_FILENAME = "intercom-turn.example.json";

// A refused settings file. The message names only a field, an index or the variable: never a
// secret, a URL or other content of the file.
class TurnConfigError : public ValueError {
 public:
  using ValueError::ValueError;
};

// {"turnServers": [], "iceTransportPolicy": "all"}: direct connections only.
Json empty_turn_config();

// The settings at $CORVALE_TURN_CONFIG, else "intercom-turn.json" in `directory`; the empty
// default when that default file does not exist. Throws TurnConfigError.
Json load_turn_config(const std::filesystem::path& directory);

// Writes the example file into `directory` unless TURN settings are configured or the example
// exists; never fails (one line on standard error when it cannot write).
void ensure_turn_template(const std::filesystem::path& directory);

// Whether one URL is a TURN URL the relays accept (exposed for tests).
bool valid_turn_url(const Json& url);

}  // namespace corvale::features::intercom
