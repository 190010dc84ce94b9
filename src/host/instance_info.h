#pragma once
// The small record a running instance publishes for its port in the temporary folder, so that
// a later start of the same user can find it, ask it to quit, and reach it over the right
// scheme, base path and certificate.
#include <string>

#include "common/json.h"

namespace corvale::host {

// <temp>/corvale_dock_<uid>_<port>.json, the port normalised with DEFAULT_PORT as the fallback.
std::string _instance_info_path(const Json& port);

// The stored record when it is this program's (its "app" is APP_NAME_EN), members unvalidated;
// an empty object otherwise. Only a regular file owned by this user is read.
Json _instance_info(const Json& port);

// Writes {"app", "pid", "port", "basePath", "scheme", "sslCert", "controlToken"} as one line of
// ASCII JSON, mode 0600, replacing the file in one step. Never reports a failure.
void _write_instance_info(const Json& port);

// Removes the record when it names this process; anything else is left alone, silently.
void _clear_instance_info(const Json& port);

}  // namespace corvale::host
