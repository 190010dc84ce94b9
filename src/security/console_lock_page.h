#pragma once
// The page side of the console lease: the lock widget pasted into every console page and the
// busy page that a browser shut out by another one receives.
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::security {

// The widget's and busy page's texts by language ("zh-Hant", "en"), keyed by the Simplified text.
const Json& console_lock_translations();

// The widget (style and script) for one console page: the endpoint as a JSON string, the
// translations and the initial lease state (null for none).
std::string client_html(std::string_view endpoint, const Json& initial_state);

// The whole busy page in "zh-Hans", "zh-Hant" or "en" (anything else gives "zh-Hans"). The
// takeover form is part of it only with can_takeover, which this system never asks for.
std::string busy_page(std::string_view endpoint, bool can_takeover = false, std::string_view language = "zh-Hans");

}  // namespace corvale::security
