// Replies: one header policy for every response (no caching except versioned images, the
// browser security headers, HSTS behind the HTTPS proxy), the JSON reply with its additions by
// path, revision conflicts, images and downloads. Boost.Beast writes the status line and headers.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

#include "common/clock.h"
#include "common/safe_int.h"
#include "common/temp_files.h"
#include "common/text.h"
#include "core/product.h"
#include "core/records.h"
#include "security/auth_rate_limiter.h"
#include "web/connection_rules.h"
#include "web/handler.h"

namespace corvale::web {

namespace http = boost::beast::http;

namespace {

// The text changes once a second: each connection thread keeps the last one it wrote.
std::string _http_date() {
  // No real clock reading is expected to equal -1, so a thread's first call formats the text.
  thread_local std::time_t written = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != written) {
    text = format_time(now, "%a, %d %b %Y %H:%M:%S GMT", true);
    written = now;
  }
  return text;
}

std::int64_t _state_counter(std::string_view key) {
  // The reference from member points into STATE, so the number is copied out while the lock is
  // held. A value that is not an integer reads as 0.
  std::lock_guard guard(STATE_LOCK);
  const Json& value = member(STATE, key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return 0;
}

std::string _percent_encode_filename(std::string_view name) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned because c >> 4 and c & 15 index the digits: 0xC3 gives 12 and
  // 3, hence "%C3". A UTF-8 character of two bytes becomes two such groups.
  for (unsigned char c : name) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                c == '-' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

bool _all_digits(std::string_view text) {
  // Empty text has no digit to fail the loop, so it is turned down here.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Starts a reply in memory and drops any headers queued before; nothing reaches the client until
// end_headers or end_headers_with_body. reply_started_ is set already here, and from then on
// _safe_error and the time-out branch of _post_guarded send no reply of their own.
void Handler::send_response(int code) {
  status_ = code;
  reply_headers_.clear();
  reply_started_ = true;
  static const std::string server = "CorvaleDock/" + std::string(APP_VERSION);
  send_header("Server", server);
  send_header("Date", _http_date());
}

void Handler::send_header(std::string_view name, std::string_view value) {
  reply_headers_.emplace_back(std::string(name), std::string(value));
}

std::string Handler::_head_text() {
  http::response_header<> head;
  head.version(10);
  head.result(static_cast<unsigned>(status_));
  // insert keeps repeated names, which _json_with_cookie needs for several Set-Cookie lines; set
  // would leave only the last.
  for (const auto& [name, value] : reply_headers_) head.insert(name, value);
  // The queue is emptied here, so the head can be built only once for each send_response.
  reply_headers_.clear();
  // Beast keeps the fields as they go out (values trimmed, repeated names side by side); they
  // are written here in its own form without a stream, whose set-up costs more than the head.
  auto reason = head.reason();
  std::size_t size = 16 + reason.size();
  // The 4 stands for the colon, the space and the line end of each field. The sum only sizes the
  // reservation.
  for (const auto& field : head) size += field.name_string().size() + field.value().size() + 4;
  std::string text;
  text.reserve(size);
  text.append("HTTP/1.0 ").append(std::to_string(status_)).append(" ");
  text.append(reason.data(), reason.size()).append("\r\n");
  for (const auto& field : head) {
    text.append(field.name_string().data(), field.name_string().size()).append(": ");
    text.append(field.value().data(), field.value().size()).append("\r\n");
  }
  text.append("\r\n");
  return text;
}

// Unlike end_headers_with_body, this lets ClientGone through, so a download stops before it
// produces data for nobody.
void Handler::end_headers() { connection_.write_all(_head_text()); }

void Handler::end_headers_with_body(std::span<const std::string_view> body) {
  std::vector<std::string_view> pieces;
  pieces.reserve(body.size() + 1);
  // The pieces are views, so this string has to live until write_gathered returns.
  const std::string head = _head_text();
  pieces.push_back(head);
  pieces.insert(pieces.end(), body.begin(), body.end());
  try {
    connection_.write_gathered(pieces);
  } catch (const ClientGone&) {
  }
}

void Handler::write_body(std::string_view bytes) {
  if (!bytes.empty()) connection_.write_all(bytes);
}

void Handler::_send_no_cache_headers() {
  send_header("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  send_header("Pragma", "no-cache");
  send_header("Expires", "0");
  _send_security_headers();
}

void Handler::_send_security_headers() {
  send_header("X-Content-Type-Options", "nosniff");
  send_header("X-Frame-Options", "DENY");
  send_header("Referrer-Policy", "no-referrer");
  send_header("Content-Security-Policy", "frame-ancestors 'none'; base-uri 'self'; form-action 'self'");
  // _https_request is also true for a direct TLS connection, so the forwarded test is what limits
  // this header to clients behind the proxy.
  if (_forwarded_request() && _https_request()) send_header("Strict-Transport-Security", "max-age=31536000");
}

// Only queues the head; the caller still has to send it with end_headers.
void Handler::_send_event_stream_head() {
  send_response(200);
  send_header("Content-Type", "text/event-stream; charset=utf-8");
  // A proxy that buffers replies by default (nginx) would hold the frames back until a buffer
  // fills; this header makes it pass each one on at once.
  send_header("X-Accel-Buffering", "no");
  _send_no_cache_headers();
}

void Handler::_send(int code, std::string_view body, std::string_view ctype, std::string_view cookie) {
  // The one view becomes a span of length one, valid for the duration of this call.
  _send_pieces(code, {&body, 1}, ctype, cookie);
}

void Handler::_send_pieces(int code, std::span<const std::string_view> body, std::string_view ctype,
                           std::string_view cookie) {
  std::size_t length = 0;
  // Content-Length has to match the bytes sent: pieces of 10 and 5 bytes announce 15.
  for (std::string_view piece : body) length += piece.size();
  send_response(code);
  send_header("Content-Type", ctype);
  send_header("Content-Length", std::to_string(length));
  _send_no_cache_headers();
  if (!cookie.empty()) send_header("Set-Cookie", cookie);
  end_headers_with_body(body);
}

// Takes its own copy of the object, so the added fields do not show up in the caller's. What is
// added depends on the command and route; a revision the caller has already set is kept, and a
// reply that is not an object goes out unchanged.
void Handler::_json(Json obj, int code) {
  if (obj.is_object()) {
    const RoutePolicy& policy = route_policy(command, route_path());
    if ((code == 401 || code == 429) && policy.retry_after)
      obj["retryAfter"] = security::ADMIN_AUTH_LIMITER.retry_after(_client_limit_key());
    switch (policy.reply) {
      case ReplyRevision::Lyrics:
        if (!obj.contains("lyricsRev")) obj["lyricsRev"] = _state_counter("lyricsRev");
        break;
      case ReplyRevision::Flow:
        if (!obj.contains("revision")) obj["revision"] = _state_counter("flowRev");
        break;
      case ReplyRevision::Store:
        if (!obj.contains("revision")) obj["revision"] = _state_counter("storeRev");
        break;
      case ReplyRevision::None: break;
    }
  }
  _send(code, json_dumps(obj), JSON_CONTENT_TYPE);
}

void Handler::_json_with_cookie(const Json& value, const std::vector<std::string>& cookies, int code) {
  std::string body = json_dumps(value);
  send_response(code);
  send_header("Content-Type", JSON_CONTENT_TYPE);
  send_header("Content-Length", std::to_string(body.size()));
  _send_no_cache_headers();
  // One header for each cookie, since _send_pieces has room for a single one.
  for (const std::string& cookie : cookies) send_header("Set-Cookie", cookie);
  end_headers_with_body(body);
}

void Handler::_json_with_cookie(const Json& value, const std::string& cookie, int code) {
  _json_with_cookie(value, std::vector<std::string>{cookie}, code);
}

void Handler::_send_versioned_image(std::string_view data, std::string_view ctype) {
  send_response(200);
  send_header("Content-Type", ctype);
  send_header("Content-Length", std::to_string(data.size()));
  // A browser may keep this for a year without asking again, so the address must change whenever
  // the image does. _send_no_cache_headers would contradict it, hence the security headers are
  // sent on their own.
  send_header("Cache-Control", "private, max-age=31536000, immutable");
  _send_security_headers();
  end_headers_with_body(data);
}

void Handler::_send_image_response(std::string_view data, std::string_view ctype, const Json& revision) {
  // Only a revision made of digits, such as "12", earns the long caching; empty text or "v12" gets
  // the no-store reply.
  if (_all_digits(value_text(revision))) _send_versioned_image(data, ctype);
  else _send(200, data, ctype);
}

// The producer must call start once with the exact length, then write exactly that many bytes. A
// failure before start leaves the reply unsent, so the caller can still answer with an error.
void Handler::_stream_download(std::string_view filename, const DownloadProducer& produce, std::string_view ctype) {
  struct _EndStallLimit {
    Connection& connection;
    // Runs on each way out, exceptions included, so the stall limit does not carry over to later
    // work on the connection.
    ~_EndStallLimit() { connection.set_timeout(std::nullopt); }
  } end_limit{connection_};
  DownloadStart start = [&](std::uint64_t length) {
    // A client that stops reading must not hold the download (and, for a backup, every write of
    // the instance) for ever: each piece has to leave within the stall limit.
    connection_.set_timeout(CONNECTION_RULES.download_stall);
    send_response(200);
    send_header("Content-Type", ctype);
    send_header("Content-Length", std::to_string(length));
    // Clients that do not read filename* fall back to the plain ASCII name.
    send_header("Content-Disposition",
                "attachment; filename=download.zip; filename*=UTF-8''" + _percent_encode_filename(filename));
    _send_no_cache_headers();
    end_headers();
  };
  DownloadWrite write = [&](std::string_view bytes) {
    constexpr std::size_t piece = 65536;
    // Small pieces give a slow client a fresh limit for each: 150000 bytes leave as 65536, 65536
    // and 18928.
    for (std::size_t done = 0; done < bytes.size(); done += piece) write_body(bytes.substr(done, piece));
  };
  try {
    produce(start, write);
  } catch (const ClientGone&) {
    // The announced length may not have been reached, so the connection cannot carry another
    // reply. The exception ends here because nobody is left to tell.
    close_connection = true;
  } catch (const RequestTimeout&) {
    close_connection = true;
  } catch (...) {
    // Once the head is out the reply can only be cut short: the client sees fewer bytes than
    // announced, and the connection serves nothing after it.
    if (reply_started_) close_connection = true;
    throw;
  }
}

void Handler::_send_download(const std::filesystem::path& file, std::string_view filename, std::string_view ctype) {
  // The file is handed over for deletion: it goes whether the download succeeds, breaks off or
  // never starts. The stream reading it lives inside the producer and is closed by then.
  struct _Remove {
    const std::filesystem::path& file;
    ~_Remove() { _discard_temp_file(file); }
  } remove{file};
  _stream_download(
      filename,
      [&](const DownloadStart& start, const DownloadWrite& write) {
        // Size and opening are settled before start, while a failure can still become an error
        // reply.
        std::uintmax_t size = std::filesystem::file_size(file);
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::system_error(errno, std::generic_category(), "open download");
        start(size);
        std::string chunk(1048576, '\0');
        // The last read usually comes up short and fails, yet its bytes count: 2500000 bytes give
        // two full chunks and one of 402848. Only a failed read with nothing in it ends the loop.
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
          write(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
      },
      ctype);
}

bool Handler::_revision_conflict(std::string_view header_name, std::string_view state_key, std::string_view label) {
  std::optional<std::string> sent = header(header_name);
  // A client that sends no revision skips the check.
  if (!sent) return false;
  std::optional<std::int64_t> value = safe_int(Json(*sent));
  // A value that does not parse as an integer counts as a conflict, like an outdated one.
  if (value && *value == _state_counter(state_key)) return false;
  _json(Json{{"ok", false},
             {"conflict", true},
             {"error", "其他设备刚刚修改了" + std::string(label) + "，已同步最新内容，请重试"}},
        409);
  // True means the 409 has already been sent, so the caller must stop without changing anything or
  // replying again.
  return true;
}

}  // namespace corvale::web
