// Request bodies: the origin check and body staging that run before any shared lock, and the
// readers that routes and feature services use on the staged copy.
#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "features/intercom.h"
#include "security/console_lock.h"
#include "security/network_settings.h"
#include "web/body_pace.h"
#include "web/handler.h"
#include "web/url_parts.h"

namespace corvale::web {

namespace {

// The most that one read asks for, which bounds the memory used while an upload or a body is
// copied.
constexpr std::size_t _READ_SIZE = 1048576;

// The Content-Length header: 0 when absent or empty, nullopt when it is no integer.
std::optional<std::int64_t> _content_length(const Handler& handler) {
  // A negative number is not filtered here; each reader tests the sign itself.
  std::string text = handler.header_value("Content-Length");
  if (trim(text).empty()) return 0;
  return safe_int_text(text);
}

}  // namespace

// Hands out the bytes that came along with the head before touching the connection, which keeps
// the body in order. One call never mixes the two sources: with 10 bytes pending and 4 asked for,
// it returns 4 and keeps 6. Callers must therefore expect fewer bytes than they asked for.
std::size_t Handler::_read_input(char* data, std::size_t size) {
  if (!pending_input_.empty()) {
    std::size_t count = std::min(size, pending_input_.size());
    std::copy_n(pending_input_.data(), count, data);
    pending_input_.erase(0, count);
    return count;
  }
  return connection_.read_some(data, size);
}

std::size_t Handler::read_body(char* data, std::size_t size) {
  // Once staged, the body has already left the connection, so a closed copy reads as ended instead
  // of falling back to the connection.
  if (staged_) return staged_closed_ ? 0 : staged_->read(data, size);
  return _read_input(data, size);
}

// The returned view points into the staged copy or into the caller's buffer, so the buffer must
// live as long as the view. An empty view means a declared length of 0; nullopt means an unusable
// length.
std::optional<std::string_view> Handler::_read_body_text(std::int64_t max_size, std::string& buffer) {
  std::optional<std::int64_t> length = _content_length(*this);
  if (!length) return std::nullopt;
  if (*length == 0) return std::string_view();
  if (*length < 0 || *length > max_size) return std::nullopt;
  // Parsed straight from the staged copy (a spilled body is mapped, not read into memory).
  if (staged_ && !staged_closed_) return staged_->take(static_cast<std::size_t>(*length));
  buffer.resize(static_cast<std::size_t>(*length));
  std::size_t filled = 0;
  // Loops because a single read may deliver only part of what was asked for.
  while (filled < buffer.size()) {
    std::size_t got = read_body(buffer.data() + filled, buffer.size() - filled);
    if (got == 0) break;
    filled += got;
  }
  buffer.resize(filled);
  return std::string_view(buffer);
}

std::optional<BodyPieces> Handler::_read_body_pieces(std::int64_t max_size) {
  std::optional<std::int64_t> length = _content_length(*this);
  if (!length || *length < 0 || *length > max_size) return std::nullopt;
  if (staged_ && !staged_closed_) return staged_->pieces(static_cast<std::size_t>(*length));
  std::string buffer;
  // The staged case was handled above, so the bytes land in buffer. The view only tells whether
  // reading worked and is not used after the buffer is moved.
  std::optional<std::string_view> text = _read_body_text(max_size, buffer);
  if (!text) return std::nullopt;
  return BodyPieces(std::move(buffer));
}

std::optional<Json> Handler::_read_json(std::int64_t max_size) {
  std::string buffer;
  std::optional<std::string_view> text = _read_body_text(max_size, buffer);
  if (!text) return std::nullopt;
  // A POST without a body counts as an empty object, so routes see missing fields rather than a
  // parse failure.
  if (text->empty()) return Json::object();
  // Checked before parsing, so text that is not valid UTF-8 gives nullopt like an unusable length.
  if (!valid_utf8(*text)) return std::nullopt;
  return json_parse(*text, {.max_values = MAX_JSON_BODY_VALUES});
}

// Unlike the text readers this refuses a length of 0. It returns the already staged upload when
// there is one, else copies the body into a new temporary file.
std::optional<std::filesystem::path> Handler::_read_upload_to_temp(std::int64_t max_size, std::string_view suffix) {
  std::optional<std::int64_t> length = _content_length(*this);
  if (!length || *length <= 0 || *length > max_size) return std::nullopt;
  if (_staged_upload_path) {
    // The upload is handed over by its path, so the staged copy is closed and later body reads
    // return 0.
    if (staged_) staged_->close();
    staged_closed_ = true;
    return _staged_upload_path;
  }
  std::filesystem::path file;
  int fd = -1;
  try {
    auto created = create_upload_file(suffix);
    fd = created.first;
    file = created.second;
    std::string chunk(_READ_SIZE, '\0');
    std::int64_t remaining = *length;
    while (remaining > 0) {
      // Never asks for more than the declared length leaves. A body of 2500000 bytes takes at
      // least three reads: two of 1048576 and one of 402848.
      std::size_t got = read_body(chunk.data(), static_cast<std::size_t>(std::min<std::int64_t>(remaining, _READ_SIZE)));
      // Thrown to reach the cleanup below, which closes and deletes the partial file and turns
      // every failure into nullopt.
      if (got == 0) throw std::runtime_error("upload body shorter than its length");
      // A write may accept only part of the chunk, so it resumes at done; an interrupted call is
      // simply repeated.
      for (std::size_t done = 0; done < got;) {
        ssize_t wrote = ::write(fd, chunk.data() + done, got - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) throw std::system_error(errno, std::generic_category(), "write upload");
        done += static_cast<std::size_t>(wrote);
      }
      remaining -= static_cast<std::int64_t>(got);
    }
    ::close(fd);
    return file;
  } catch (...) {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    // The path is still empty when creating the file itself failed.
    if (!file.empty()) std::filesystem::remove(file, ignored);
    return std::nullopt;
  }
}

bool Handler::_same_origin() const {
  std::string host = trim(header_value("Host"));
  HostName name = url_host_name(host);
  if (!name.parsed) return false;
  // A request with the local exemption must also name a loopback host; otherwise a foreign name
  // rebound to this computer would match its own Origin below.
  if (_local_exempt() && !(name.name && security::is_loopback_host(Json(*name.name)))) return false;
  // A browser that leaves out the Origin still tells where the request came from: another site
  // posting here is refused as a foreign Origin would be.
  if (header_value("Origin").empty()) {
    std::string site = trim(header_value("Sec-Fetch-Site"));
    // "same-site" is refused too, because a sibling subdomain is a different origin.
    if (site == "cross-site" || site == "same-site") return false;
  }
  // The first header present decides, so Referer counts only without an Origin. Host names compare
  // without regard to case but with their port: an Origin of CONSOLE:8080 matches the Host
  // console:8080, and console:9090 does not.
  for (std::string_view field : {"Origin", "Referer"}) {
    std::string value = header_value(field);
    if (value.empty()) continue;
    // An origin that cannot be parsed, or has no host at all (an opaque origin), never matches.
    std::optional<std::string> netloc = url_netloc(value);
    if (!netloc || netloc->empty()) return false;
    return ascii_lower(*netloc) == ascii_lower(host);
  }
  // Reached when neither header was sent, as with clients that are not browsers.
  return true;
}

std::int64_t Handler::_body_limit(BodyLimit limit) const {
  switch (limit) {
    case BodyLimit::ConsoleLock: return security::console_lock::MAX_BODY;
    case BodyLimit::Feature: return static_cast<std::int64_t>(features::intercom::MAX_BODY);
    case BodyLimit::Transfer: return MAX_TRANSFER_ZIP_BODY;
    case BodyLimit::PresentationSource: return _lyrics_import_source_limit();
    case BodyLimit::Background: return MAX_LYRICS_BACKGROUND_JSON_BODY;
    case BodyLimit::GalleryJson: return _lyrics_import_json_limit();
    case BodyLimit::LyricsText: return MAX_LYRICS_JSON_BODY;
    // Leaves the switch for the general JSON limit, which also covers a value without a case of
    // its own.
    case BodyLimit::Json: break;
  }
  return MAX_JSON_BODY;
}

std::int64_t Handler::_post_body_limit(std::string_view route) const { return _body_limit(post_route_policy(route).limit); }

std::optional<std::string> Handler::_upload_body_suffix(std::string_view route) const {
  std::string_view suffix = post_route_policy(route).upload_suffix;
  if (suffix.empty()) return std::nullopt;
  return std::string(suffix);
}

// Sends the refusal itself, so the caller must not reply again after nullopt.
std::optional<std::int64_t> Handler::_stageable_length(std::string_view route) {
  // Staging relies on a length known in advance, which a transfer encoding does not give.
  if (!header_value("Transfer-Encoding").empty()) {
    _json(Json{{"ok", false}, {"error", "请求必须包含正文长度"}}, 400);
    return std::nullopt;
  }
  // Text that is no integer becomes -1 and is refused with the negative lengths; an absent header
  // counts as 0 and passes.
  std::int64_t length = _content_length(*this).value_or(-1);
  if (length < 0 || length > _post_body_limit(route)) {
    _json(Json{{"ok", false}, {"error", "请求正文大小无效或超过上限"}}, 413);
    return std::nullopt;
  }
  return length;
}

// Asks the pace for the time left before every read and makes it the read's timeout, so a stalled
// client cannot hold one read beyond its allowance. A length of 0 is complete at once.
BodyReceipt Handler::_receive_body(const BodyWanted& wanted) {
  BodyPace pace(Clock::monotonic());
  std::string chunk;
  std::int64_t received = 0;
  try {
    while (received < wanted.length) {
      double left = pace.time_left(received, Clock::monotonic());
      if (left <= 0) return BodyReceipt::timed_out;
      connection_.set_timeout(left);
      chunk.resize(static_cast<std::size_t>(std::min<std::int64_t>(wanted.length - received, _READ_SIZE)));
      std::size_t got = _read_input(chunk.data(), chunk.size());
      if (got == 0) return BodyReceipt::short_body;
      // The inner try covers only storing the chunk, which keeps a failed write apart from a
      // timeout or a lost client.
      try {
        wanted.target->write(std::string_view(chunk.data(), got));
      } catch (const std::system_error&) {
        return BodyReceipt::not_stored;
      }
      received += static_cast<std::int64_t>(got);
    }
  } catch (const RequestTimeout&) {
    return BodyReceipt::timed_out;
  } catch (const ClientGone&) {
    return BodyReceipt::client_gone;
  }
  // The last read's timeout must not carry over to later work on this connection.
  connection_.set_timeout(std::nullopt);
  return BodyReceipt::complete;
}

}  // namespace corvale::web
