#pragma once
// The access, OBS and administrator sections of the settings, their normalisers and the
// digest-free views the consoles receive.
#include <cstdint>
#include <string>

#include "common/json.h"

namespace corvale::security {

// The value read as an integer when it is a port (1..65535), else the fallback.
int norm_port(const Json& value, int fallback);
int norm_port(const Json& value);  // with DEFAULT_PORT as the fallback
// Whether a listening host or a Host header names only the loopback interface.
bool is_loopback_host(const Json& value);

Json norm_obs_scene_config(const Json& value);
Json norm_network_config(const Json& value);
Json norm_admin_security(const Json& value);
// The network section without digests, with "...Configured" flags and the LAN address.
Json network_config_view(const Json& network, const std::string& lan_address);
// Reads CONFIG under CONFIG_LOCK.
bool console_auto_lock_enabled();
Json security_settings_view(bool authenticated);

}  // namespace corvale::security
