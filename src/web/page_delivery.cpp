/*
 * Turns a page template into one finished HTTP reply and loads the frontend texts behind it.
 * send_page cuts the template around the console-lock widget, lets filled_page fill the
 * placeholders, and sends the result plain or through _gzip_html, as _accepts_gzip reads the
 * request. Compressed pages sit in one cache for the whole process, and its map and queue are
 * touched only under its mutex.
 */
#include "web/page_delivery.h"

#include <zlib.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/digest.h"
#include "common/text.h"
#include "core/app_path.h"
#include "security/console_lock.h"
#include "security/network_settings.h"
#include "web/embedded_frontend.h"
#include "web/filled_pages.h"
#include "web/page_placeholders.h"
#include "web/page_templates.h"

namespace corvale::web {

namespace {

// Insertion order is kept beside the map: eviction is first in, first out.
struct _GzipCache {
  std::map<std::string, std::string> entries;
  std::deque<std::string> order;
};
_GzipCache _HTML_GZIP_CACHE;
std::mutex _HTML_GZIP_CACHE_LOCK;

// Keeps empty parts, so there is at least one part even for an empty text: "a,,b" gives "a", ""
// and "b". The parts are views, so the text must outlive them.
std::vector<std::string_view> _split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// One gzip member with a fixed header (no name, time 0), so equal pages give equal bytes.
std::string _gzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip stream could not start");
  gz_header header{};
  header.time = 0;
  header.os = 255;
  deflateSetHeader(&stream, &header);
  // The bound is taken after deflateSetHeader because the header counts towards it. The single
  // deflate call must finish the whole stream in this buffer; any result but Z_STREAM_END throws
  // below.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  std::size_t written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip stream did not finish");
  out.resize(written);
  return out;
}

}  // namespace

bool _is_compiled_app() { return !SOURCE_RESOURCE_COMPOSER; }

std::string load_frontend_resource(const std::string& name) {
  if (!_is_compiled_app())
    if (std::optional<std::string> composed = SOURCE_RESOURCE_COMPOSER(name)) return *composed;
  return _load_embedded_frontend_resource(name);
}

// Records every coding first and decides afterwards, so the order of the items does not matter; of
// a repeated coding the last quality stands. "gzip;q=0, *" records gzip 0 and * 1, and the
// explicit record refuses; "br, *;q=0.5" has no gzip record, so * admits it. A missing or empty
// header leaves no record and gives false.
bool _accepts_gzip(const std::optional<std::string>& value) {
  std::map<std::string, double> qualities;
  const std::string header = value.value_or("");
  for (std::string_view item : _split(header, ',')) {
    std::vector<std::string_view> parts = _split(item, ';');
    std::string coding = ascii_lower(trim(parts[0]));
    if (coding.empty()) continue;
    double quality = 1.0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      std::size_t equals = parts[i].find('=');
      if (equals == std::string_view::npos) continue;
      if (ascii_lower(trim(parts[i].substr(0, equals))) != "q") continue;
      quality = strict_decimal(trim(parts[i].substr(equals + 1))).value_or(0.0);
    }
    qualities[coding] = quality;
  }
  auto found = qualities.find("gzip");
  if (found == qualities.end()) found = qualities.find("*");
  return found != qualities.end() && found->second > 0;
}

// The key is hashed outside the lock, but the compression runs inside it: a second caller with the
// same page waits and then finds it, at the price that callers with other pages wait too.
std::string _gzip_html(std::string_view data) {
  std::string key = sha256(data);
  std::lock_guard guard(_HTML_GZIP_CACHE_LOCK);
  auto hit = _HTML_GZIP_CACHE.entries.find(key);
  if (hit != _HTML_GZIP_CACHE.entries.end()) return hit->second;
  std::string compressed = _gzip(data);
  // With 8 pages held, a ninth first drops the front key from both containers, leaving 7, and then
  // makes 8 again. A hit does not move its key, so even a page in steady use leaves in its turn.
  while (_HTML_GZIP_CACHE.order.size() >= _HTML_GZIP_CACHE_LIMIT) {
    _HTML_GZIP_CACHE.entries.erase(_HTML_GZIP_CACHE.order.front());
    _HTML_GZIP_CACHE.order.pop_front();
  }
  _HTML_GZIP_CACHE.entries.emplace(key, compressed);
  _HTML_GZIP_CACHE.order.push_back(key);
  return compressed;
}

std::size_t html_gzip_cache_size_for_tests() {
  std::lock_guard guard(_HTML_GZIP_CACHE_LOCK);
  return _HTML_GZIP_CACHE.entries.size();
}

bool html_gzip_cache_holds_for_tests(std::string_view data) {
  std::string key = sha256(data);
  std::lock_guard guard(_HTML_GZIP_CACHE_LOCK);
  return _HTML_GZIP_CACHE.entries.count(key) > 0;
}

void clear_html_gzip_cache_for_tests() {
  std::lock_guard guard(_HTML_GZIP_CACHE_LOCK);
  _HTML_GZIP_CACHE.entries.clear();
  _HTML_GZIP_CACHE.order.clear();
}

namespace {

// The console paths carry the console-lock widget and get a console cookie.
bool _console_path(std::string_view route) { return route == "/" || route == "/control" || route == "/lyrics"; }

}  // namespace

void send_page(Handler& handler, const std::string& html) {
  std::string route = handler.route_path();
  bool console = _console_path(route);
  std::string token;
  std::string widget;
  // The page as pieces: the widget stands before every "</body>", and the placeholders are filled
  // over the whole, without a copy of the page that only adds the widget.
  std::vector<std::string_view> pieces;
  if (console) {
    token = handler._console_token();
    Json state = security::CONSOLE_LOCK.update(token, "heartbeat").json();
    state["autoOnEntry"] = security::console_auto_lock_enabled();
    if (CONSOLE_LOCK_WIDGET) widget = CONSOLE_LOCK_WIDGET(app_path("/api/console-lock"), state);
    std::string_view rest = html;
    // After the first cut rest begins with "</body>" itself, so the next search starts at 1; from
    // 0 it would find the same marker for ever. "a</body>b" becomes "a", the widget and
    // "</body>b". The pieces are views, so html and widget must stay unchanged until filled_page
    // returns.
    for (std::size_t end = rest.find("</body>"); end != std::string_view::npos; end = rest.find("</body>", 1)) {
      pieces.push_back(rest.substr(0, end));
      pieces.push_back(widget);
      rest.remove_prefix(end);
    }
    pieces.push_back(rest);
  } else {
    pieces.push_back(html);
  }
  std::shared_ptr<const std::string> page =
      filled_page(route, pieces, page_placeholder_steps(page_request_facts(handler)));
  bool compressed = _accepts_gzip(handler.header("Accept-Encoding"));
  std::string gzipped = compressed ? _gzip_html(*page) : std::string();
  // Content-Length must count the bytes really sent, compressed or not. Both gzipped and page live
  // until the function ends, which keeps this view valid.
  std::string_view body = compressed ? std::string_view(gzipped) : std::string_view(*page);
  handler.send_response(200);
  handler.send_header("Content-Type", "text/html; charset=utf-8");
  handler.send_header("Content-Length", std::to_string(body.size()));
  handler.send_header("Vary", "Accept-Encoding");
  if (console && token.empty())
    handler.send_header("Set-Cookie", security::console_lock::cookie_header(app_path("/"), handler._https_request()));
  if (compressed) handler.send_header("Content-Encoding", "gzip");
  handler._send_no_cache_headers();
  handler.end_headers_with_body(body);
}

// send_page pastes the widget before each marker, so a template with two would carry it twice and
// one with none would lose it.
void check_page_body_markers() {
  const std::pair<const char*, const std::string*> templates[] = {
      {"control.html", &CONTROL_HTML}, {"lyrics.html", &LYRICS_HTML}, {"display.html", &DISPLAY_HTML}};
  for (const auto& [name, text] : templates)
    if (count_occurrences(*text, "</body>") != 1)
      throw std::runtime_error(std::string("Page template must hold exactly one </body>: ") + name);
}

}  // namespace corvale::web
