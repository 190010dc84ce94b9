#pragma once
// What the platform offers the consoles, added to every settings reply: fullscreen display
// windows and their monitors, PowerPoint import and Keynote import.
#include "common/json.h"

namespace corvale::windows {

// Sets the seven capability members of `cfg` (overwriting members of the same names) and
// returns `cfg`. Never fails: the Keynote capability reports its problems in its own text.
Json& _attach_windows_fullscreen_info(Json& cfg);

}  // namespace corvale::windows
