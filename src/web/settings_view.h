#pragma once
// The settings view of GET and POST "/api/config": a value copy of CONFIG without the sections
// the consoles must not see, password digests replaced by flags, the newcomer page's settings
// with its password, the flow folders (directory maps only for a request from this computer)
// and the security flags. The caller holds CONFIG_LOCK, so the view shows one consistent state.
// Beside it, the two small pieces both settings routes share.
#include <string>

#include "common/json.h"
#include "web/handler.h"

namespace corvale::web {

Json settings_view_locked(bool local_access, bool admin_authenticated, const std::string& lan_address);

// {"ok": false, "error": message} with its status.
void refuse_setting(Handler& handler, int status, const std::string& message);
// A request value as text: a JSON text unchanged, null empty, anything else in its JSON form.
std::string setting_text(const Json& value);

}  // namespace corvale::web
