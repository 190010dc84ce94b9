#pragma once
// The local routes of the cloud song client under "/api/corvale-server/": each gives the one
// reply to send, or nothing for a path it does not serve. The web floor sends the reply.
#include <map>
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::features::cloud {

struct CloudReply {
  int status = 200;
  Json body;
};

std::optional<CloudReply> route_get(const std::string& path, const std::map<std::string, std::string>& params);
std::optional<CloudReply> route_post(const std::string& path, const Json& body);

// A whole decimal integer bounded to 1..100, else the default unbounded.
int _safe_limit(const std::optional<std::string>& value, int fallback = 50);
// The trimmed id when it is 1..120 of [A-Za-z0-9_.-] and not "." or "..", else "".
std::string _valid_id(const Json& value);

}  // namespace corvale::features::cloud
