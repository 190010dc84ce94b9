// Request readers: header look-up, the base path, query parameters and cookies.
#include <boost/beast/core/string.hpp>

#include "common/text.h"
#include "core/records.h"
#include "web/handler.h"

namespace corvale::web {

namespace {

// Turns the stored request line and header fields into values that handlers can use. The header
// look-ups feed the cookie readers, and the decoder built on this hex helper feeds the query
// parameters. Two methods deal with the base path: one rewrites path or answers the request
// itself, the other leaves path alone and reports the route below the base. An absent header,
// cookie or route comes back as nullopt rather than as an error.
int _hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space, "%XX" a byte; bytes that are not UTF-8 become U+FFFD.
std::string _form_decode(std::string_view text) {
  // "%41" gives 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it, as in "%4" or "%zz",
  // stays as it is.
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && _hex(text[i + 1]) >= 0 && _hex(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(_hex(text[i + 1]) * 16 + _hex(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Checked once all bytes are there, since one character may span several escapes, as "%C3%A9"
  // does.
  if (valid_utf8(bytes)) return bytes;
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) utf8_append(out, utf8_next(bytes, pos));
  return out;
}

}  // namespace

std::optional<std::string> Handler::header(std::string_view name) const {
  // Names compare without regard to case, and the first matching field wins.
  for (const auto& [field, value] : header_fields)
    if (boost::beast::iequals(field, boost::beast::string_view(name.data(), name.size()))) return value;
  return std::nullopt;
}

std::string Handler::header_value(std::string_view name) const { return header(name).value_or(std::string()); }

std::string Handler::route_path() const { return path.substr(0, path.find('?')); }

QueryParams Handler::_query_params() const {
  QueryParams params;
  std::size_t mark = path.find('?');
  if (mark == std::string::npos) return params;
  // Pieces are cut before they are decoded, so a "%26" inside a value does not split it.
  // "a=b=c&&d" gives a as "b=c" and d as an empty string; a repeated name keeps its last value.
  std::string_view query = std::string_view(path).substr(mark + 1);
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      std::size_t equals = piece.find('=');
      if (equals != std::string_view::npos)
        params[std::string(piece.substr(0, equals))] = _form_decode(piece.substr(equals + 1));
      else
        params[_form_decode(piece)] = "";
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

// True means path now lacks the base and routing may go on; false means a reply has already been
// sent. With base "/app", "/app/x?y=1" becomes "/x?y=1", while "/apple" gets a 404 because the
// slash is part of the comparison.
bool Handler::_prepare_base_path() {
  const std::string base = BASE_PATH;
  if (base.empty()) return true;
  std::size_t mark = path.find('?');
  std::string part = path.substr(0, mark);
  bool has_query = mark != std::string::npos;
  std::string query = has_query ? path.substr(mark + 1) : std::string();
  if (part == base) {
    if (command == "GET") {
      send_response(308);
      send_header("Location", base + "/" + (has_query ? "?" + query : std::string()));
      _send_no_cache_headers();
      end_headers();
    } else {
      _json(Json{{"ok", false}, {"error", "not found"}}, 404);
    }
    return false;
  }
  if (starts_with(part, base + "/")) {
    path = part.substr(base.size()) + (has_query ? "?" + query : std::string());
    return true;
  }
  _json(Json{{"ok", false}, {"error", "not found"}}, 404);
  return false;
}

// Expects path with its base still on: after _prepare_base_path has cut it, an ordinary route no
// longer matches and gives nullopt.
std::optional<std::string> Handler::_route_below_base_path() const {
  std::string route = route_path();
  const std::string base = BASE_PATH;
  if (base.empty()) return route;
  if (route == base) return "/";
  if (starts_with(route, base + "/")) return route.substr(base.size());
  return std::nullopt;
}

std::optional<std::string> Handler::_cookie_value(std::string_view name) const {
  std::string cookies = header_value("Cookie");
  // The "=" belongs to the prefix, so looking for "sid" does not match "sid2=x".
  std::string prefix = std::string(name) + "=";
  std::string_view rest = cookies;
  while (!cookies.empty()) {
    std::size_t semicolon = rest.find(';');
    std::string piece = trim(rest.substr(0, semicolon));
    if (starts_with(piece, prefix)) return piece.substr(prefix.size());
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> Handler::_access_cookie_token() const { return _cookie_value(COOKIE_NAME); }
std::optional<std::string> Handler::_display_cookie_token() const { return _cookie_value(DISPLAY_COOKIE_NAME); }

}  // namespace corvale::web
