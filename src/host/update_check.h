#pragma once
// One check per process start for a newer version on the maker's update feed; the answer is
// published as a whole new record that GET /api/update returns.
#include <array>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/product.h"

namespace corvale::host {

// The first three runs of decimal digits of the value's text, as numbers without leading zeros
// (kept as digit texts: there is no upper bound), missing ones as "0".
std::array<std::string, 3> _version_tuple(const Json& value);
bool version_newer(const Json& candidate, const Json& current);

Json _normalize_update_notes(const Json& value);

// Queries the feed once and publishes the success or the failure record. An empty address
// contacts nothing and publishes a failure record that says so.
void check_for_updates(std::string_view feed_url = UPDATE_JSON_URL);

}  // namespace corvale::host
