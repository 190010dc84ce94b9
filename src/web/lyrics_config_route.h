#pragma once
// POST "/api/lyrics/config" (also reached as "/api/settings/lyrics/config"): the layout of the
// selected playlist item, the per-song and default fonts, the 41 lyrics style settings and the
// reset of them all. Everything is checked before anything changes, so a refused request leaves
// the items, the live state and the settings as they were.
namespace corvale::web {

void register_lyrics_config_route();

}  // namespace corvale::web
