#pragma once
// The cloud credential and its private file "corvale-server.json" beside the settings file:
// cleaned on every read and write, read from disk once per configuration, handed out as copies
// and stored atomically with mode 0600. The file also carries the submission cache, tied by the
// owner identity to one service address, device and token.
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::features::cloud {

// SHA-256 (lowercase hex) of the ASCII JSON text [API_URL, deviceId, uploadToken].
std::string _submission_owner(const Json& config);
// {"nickname", "church", "deviceId", "uploadToken", "role", "contentTypes"[, "submissionCache"]}.
Json _normalize_config(const Json& value);
// A copy of the stored record; never fails (a missing or unreadable file is no credential).
Json _load_config();
// Stores the cleaned value (with the given cache, or the stored one while the owner is the
// same) and returns the stored record. CorvaleServerError 503 before configuration, 500 when the
// file cannot be written; a failure to create the folder passes unchanged.
Json _save_config(const Json& value, const std::optional<Json>& submission_cache = std::nullopt);

// A record holds a credential when it has both a token and a device identifier.
bool has_credential(const Json& config);
bool is_lower_hex64(std::string_view text);

void forget_config_locked();

}  // namespace corvale::features::cloud
