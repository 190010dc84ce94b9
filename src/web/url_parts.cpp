/*
 * Cuts the authority out of a URL and reduces an authority to its host name by scanning the text,
 * without decoding percent escapes. Both functions first pass the authority through
 * _brackets_valid.
 */
#include "web/url_parts.h"

#include "common/ip_address.h"
#include "common/text.h"

namespace corvale::web {

namespace {

bool _scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Brackets must pair up and hold an IPv6 address.
bool _brackets_valid(std::string_view netloc) {
  bool open = netloc.find('[') != std::string_view::npos;
  bool close = netloc.find(']') != std::string_view::npos;
  if (open != close) return false;
  if (!open) return true;
  std::size_t start = netloc.find('[') + 1;
  std::size_t end = netloc.find(']', start);
  // Reached when the closing bracket stands before the opening one, as in "]a[".
  if (end == std::string_view::npos) return false;
  auto address = IpAddress::parse(netloc.substr(start, end - start));
  return address && address->v6;
}

}  // namespace

HostName url_host_name(std::string_view authority) {
  if (!_brackets_valid(authority)) return {};
  // The last "@" ends the user part: "a@b@host" gives "host".
  std::size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string name;
  if (!host.empty() && host.front() == '[') {
    std::size_t end = host.find(']');
    if (end == std::string_view::npos) return {};
    name = std::string(host.substr(1, end - 1));
  } else {
    name = std::string(host.substr(0, host.find(':')));
  }
  // An empty host, as in ":80", counts as parsed but has no name, unlike the bracket failures
  // above.
  HostName out{true, std::nullopt};
  if (!name.empty()) out.name = ascii_lower(name);
  return out;
}

std::optional<std::string> url_netloc(std::string_view url) {
  std::string_view rest = url;
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon; ++i) scheme = scheme && _scheme_char(rest[i]);
    if (scheme) rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) != "//") return std::string();
  rest.remove_prefix(2);
  std::string_view netloc = rest.substr(0, rest.find_first_of("/?#"));
  if (!_brackets_valid(netloc)) return std::nullopt;
  return std::string(netloc);
}

}  // namespace corvale::web
