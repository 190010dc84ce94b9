#pragma once
// The two pieces of URL syntax the origin check needs, read the way browsers write them.
#include <optional>
#include <string>
#include <string_view>

namespace corvale::web {

struct HostName {
  bool parsed = false;               // false: unbalanced or invalid bracketed IPv6 address
  std::optional<std::string> name;   // lower case, without user part, port and brackets; none when empty
};

// The host name of a Host header value read as a URL authority.
HostName url_host_name(std::string_view authority);
// The authority part ("netloc") of a URL as written; "" when the URL has none; nullopt when
// the URL cannot be parsed.
std::optional<std::string> url_netloc(std::string_view url);

}  // namespace corvale::web
