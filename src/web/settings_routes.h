#pragma once
// The settings writes of the consoles: POST "/api/config" (languages, theme, history length,
// favourites and list options, the OBS link, start-up options, display windows, flow folders,
// network settings, the newcomer page) and POST "/api/security/update" (access and display
// passwords, console auto-lock).
namespace corvale::web {

void register_settings_post_routes();
// POST "/api/config" alone; register_settings_post_routes calls it.
void register_config_route();

}  // namespace corvale::web
