// The connection entry, the request head (parsed by Boost.Beast), the GET entry and the POST
// pipeline with its console-lock protocol, mutation locks, backup guard and clean-up.
// Beast 1.74's parser trips a false maybe-uninitialized warning on boost::optional in GCC 12
// (clang, which builds the fuzz targets, has no such warning).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#pragma GCC diagnostic pop
#include <chrono>
#include <iostream>
#include <limits>
#include <typeinfo>

#include <cxxabi.h>

#include "common/atomic_file.h"
#include "common/temp_files.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "security/console_lock.h"
#include "security/network_settings.h"
#include "web/backup_guard.h"
#include "web/connection_rules.h"
#include "web/handler.h"
#include "web/login_page.h"
#include "web/page_routes.h"
#include "web/route_table.h"
#include "web/routes.h"

namespace corvale::web {

namespace http = boost::beast::http;

namespace {

// The short name of a failure's type, as the one log line shows it.
std::string _type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

Handler::Handler(Connection& connection) : connection_(connection) {}

Handler::~Handler() {
  // A POST whose connection ended before its body was in leaves nothing staged behind.
  if (staged_ || _staged_upload_path) _end_post();
}

namespace {

// The Bible database connections of the thread close as its work on a request ends: the thread
// serves other requests next, or waits.
struct _CloseDb {
  ~_CloseDb() {
    if (HANDLER_HOOKS.close_db) HANDLER_HOOKS.close_db();
  }
};

}  // namespace

void Handler::handle() {
  try {
    if (!read_request_head() || !counted_under_client()) return;
    serve();
    if (body_wanted_) serve_with_body(_receive_body(*body_wanted_));
  } catch (const ClientGone&) {
  }
}

bool Handler::counted_under_client() {
  // The proxy reaches us from this computer, so its connections were let in from the part of
  // the caps kept for the computer's own; its clients are the public. Beyond their share the
  // connection is closed, as at the accept.
  return !_forwarded_request() || connection_.count_as_forwarded(_client_ip());
}

void Handler::serve() {
  _CloseDb close_db;
  try {
    if (command == "GET") do_GET();
    else if (command == "POST") do_POST();
    // A reply to HEAD carries no body, so no refused method gets one: the status says it all.
    else _base_error(501, {});
  } catch (const ClientGone&) {
  }
}

void Handler::_base_error(int code, std::string_view message) {
  try {
    _send(code, message, TEXT_CONTENT_TYPE);
  } catch (const ClientGone&) {
  }
}

bool Handler::read_request_head() {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(REQUEST_HEAD_LIMIT);
  // Body sizes are the pipeline's business: it refuses by path before reading a byte.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::string buffer;
  char chunk[16384];
  auto deadline = connection_.opened_at() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                 std::chrono::duration<double>(CONNECTION_RULES.head_total));
  while (!parser.is_header_done()) {
    std::size_t got = 0;
    try {
      double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;  // a late head is dropped without a reply
      connection_.set_timeout(left);
      got = connection_.read_some(chunk, sizeof chunk);
    } catch (const RequestTimeout&) {
      return false;
    }
    if (got == 0) return false;
    buffer.append(chunk, got);
    boost::system::error_code error;
    std::size_t used = parser.put(boost::asio::buffer(buffer), error);
    buffer.erase(0, used);
    if (error == http::error::need_more) continue;
    if (error) {
      for (const auto& field : parser.get()) header_fields.emplace_back(field.name_string(), field.value());
      // The parser refuses a length beside a chunked body as whichever of the two came second; a
      // chunked body is the fault either way.
      bool chunked = !header_value("Transfer-Encoding").empty();
      if (error == http::error::bad_transfer_encoding || (error == http::error::bad_content_length && chunked))
        _json(Json{{"ok", false}, {"error", "请求必须包含正文长度"}}, 400);
      else if (error == http::error::bad_content_length)
        _json(Json{{"ok", false}, {"error", "请求正文大小无效或超过上限"}}, 413);
      else
        _base_error(400, "Bad request");
      return false;
    }
  }
  const auto& request = parser.get();
  command = std::string(request.method_string());
  path = std::string(request.target());
  for (const auto& field : request) header_fields.emplace_back(field.name_string(), field.value());
  pending_input_ = std::move(buffer);
  // The socket has no time-out of its own while a request is served.
  connection_.set_timeout(std::nullopt);
  return true;
}

void Handler::_refuse_plain_proxy() {
  std::optional<std::string> route = _route_below_base_path();
  // A browser that opened a page shows the refusal as a page, not as raw JSON.
  if (command == "GET" && route && serves_page(*route)) send_plain_proxy_page(*this);
  else _json(Json{{"ok", false}, {"error", PLAIN_PROXY_REFUSAL}}, 426);
}

void Handler::_safe_error(std::string_view failure_type) {
  try {
    if (!reply_started_) _json(Json{{"ok", false}, {"error", "服务器内部错误"}}, 500);
  } catch (...) {
  }
  try {
    std::cout << "[Error] Unexpected request failure (" << failure_type << ")." << std::endl;
  } catch (...) {
  }
}

void Handler::do_GET() {
  try {
    if (_forwarded_request() && !_https_request()) {
      _refuse_plain_proxy();
      return;
    }
    if (!_prepare_base_path()) return;
    _route_get();
  } catch (const ClientGone&) {
  } catch (const std::exception& failure) {
    _safe_error(_type_name(typeid(failure)));
  } catch (...) {
    _safe_error("unknown");
  }
}

void Handler::do_POST() {
  staged_.reset();
  staged_closed_ = false;
  _staged_upload_path.reset();
  body_wanted_.reset();
  bool admitted = false;
  _post_guarded([&] { admitted = _post_gates(); });
  if (!admitted) {
    _end_post();
    return;
  }
  if (body_wanted_->length == 0) serve_with_body(BodyReceipt::complete);
}

void Handler::serve_with_body(BodyReceipt receipt) {
  _CloseDb close_db;
  body_wanted_.reset();
  std::vector<std::function<void()>> release;
  bool owns_backup = false;
  _post_guarded([&] {
    switch (receipt) {
      case BodyReceipt::complete:
        staged_->rewind();
        pending_input_.clear();
        _post_route(release, owns_backup);
        break;
      case BodyReceipt::timed_out: throw RequestTimeout("Request body deadline exceeded");
      case BodyReceipt::short_body: _json(Json{{"ok", false}, {"error", "请求正文不完整，请重试"}}, 400); break;
      // Uploads are staged on the disk the imports write to: a full one gets the saves' advice.
      case BodyReceipt::not_stored:
        _json(Json{{"ok", false}, {"error", disk_write_failure_message("请求正文保存失败")}}, 500);
        break;
      case BodyReceipt::client_gone: break;
    }
  });
  for (auto it = release.rbegin(); it != release.rend(); ++it) (*it)();
  if (owns_backup) end_local_backup_operation();
  _end_post();
}

void Handler::_post_guarded(const std::function<void()>& phase) {
  try {
    phase();
  } catch (const RequestTimeout&) {
    try {
      if (!reply_started_) _json(Json{{"ok", false}, {"error", "接收请求超时，请重试"}}, 408);
    } catch (...) {
    }
  } catch (const ClientGone&) {
  } catch (const std::exception& failure) {
    _safe_error(_type_name(typeid(failure)));
  } catch (...) {
    _safe_error("unknown");
  }
}

void Handler::_end_post() {
  body_wanted_.reset();
  if (staged_) staged_->close();
  staged_.reset();
  if (_staged_upload_path) _discard_temp_file(*_staged_upload_path);
  _staged_upload_path.reset();
}

bool Handler::_post_gates() {
  if (_forwarded_request() && !_https_request()) {
    _refuse_plain_proxy();
    return false;
  }
  if (!_prepare_base_path()) return false;
  if (!_same_origin()) {
    _json(Json{{"ok", false}, {"error", "forbidden: bad origin"}}, 403);
    return false;
  }
  std::string route = route_path();
  const RoutePolicy& policy = post_route_policy(route);
  if (policy.access != RouteAccess::Public) {
    bool admitted = policy.access == RouteAccess::Display ? (_display_authorized() || _authorized()) : _authorized();
    if (!admitted) {
      _unauthorized();
      return false;
    }
  }
  std::optional<std::int64_t> length = _stageable_length(route);
  if (!length) return false;
  if (std::optional<std::string> suffix = _upload_body_suffix(route)) {
    staged_ = StagedBody::named(*suffix);
    _staged_upload_path = staged_->file_path();
  } else {
    staged_ = StagedBody::spooled();
  }
  body_wanted_ = BodyWanted{staged_.get(), *length};
  return true;
}

void Handler::_post_route(std::vector<std::function<void()>>& release, bool& owns_backup) {
  std::string route = route_path();
  const RoutePolicy& policy = post_route_policy(route);
  auto hand_to = [this](const std::function<void(Handler&)>& service) {
    if (service) service(*this);
    else _json(Json{{"ok", false}, {"error", "route"}}, 404);
  };
  switch (policy.built_in) {
    case BuiltIn::ConsoleLock: return _console_lock_protocol();
    case BuiltIn::ScreenShareService: return hand_to(HANDLER_HOOKS.screen_share_post);
    case BuiltIn::IntercomService: return hand_to(HANDLER_HOOKS.intercom_post);
    default: break;
  }
  if (policy.claims_backup) {
    if (!begin_local_backup_operation()) {
      _json(Json{{"ok", false}, {"error", LOCAL_BACKUP_BUSY}}, 423);
      return;
    }
    owns_backup = true;
  } else if (local_backup_operation_active()) {
    _json(Json{{"ok", false}, {"error", LOCAL_BACKUP_BUSY}}, 423);
    return;
  }

  // Locks follow the route that will serve the request, so a settings alias takes the locks
  // of the route it names.
  unsigned locks = post_route_policy(settings_alias_target(route)).locks;
  auto take = [&](unsigned which, auto& lock) {
    if (!(locks & which)) return;
    lock.lock();
    release.push_back([&lock] { lock.unlock(); });
  };
  take(route_lock::CLOUD, CLOUD_MUTATION_LOCK);
  take(route_lock::PROJECTION, PROJECTION_MUTATION_LOCK);
  take(route_lock::LOCAL_DATA, LOCAL_DATA_MUTATION_LOCK);
  take(route_lock::LYRICS, LYRICS_MUTATION_LOCK);
  take(route_lock::FLOW, FLOW_MUTATION_LOCK);
  take(route_lock::FAVORITE, FAVORITE_MUTATION_LOCK);

  if (!owns_backup && local_backup_operation_active()) {
    _json(Json{{"ok", false}, {"error", LOCAL_BACKUP_BUSY}}, 423);
    return;
  }
  _route_post();
}

void Handler::_console_lock_protocol() {
  std::optional<Json> body = _read_json(security::console_lock::MAX_BODY);
  Json action = body && body->is_object() ? member(*body, "action") : Json();
  std::string token = _console_token();
  if (action == "takeover") {
    _json(Json{{"error", "仅 Linux 版支持"}}, 404);
    return;
  }
  if (!_access_authenticated()) {
    _json(Json{{"error", "请重新登录"}}, 401);
    return;
  }
  if (!(action == "enter" || action == "lock" || action == "release" || action == "heartbeat") || token.empty()) {
    _json(Json{{"error", "请求无效，请刷新页面"}}, 400);
    return;
  }
  std::string name = action.get<std::string>();
  if (name == "enter") name = security::console_auto_lock_enabled() ? "lock" : "status";
  security::ConsoleLockState state = security::CONSOLE_LOCK.update(token, name);
  // The consoles' state holds nothing of the lease: their streams wake to tell it, no display's.
  if (name == "lock" || name == "release") wake_open_event_streams(RightsChange::console);
  _json(state.json(), state.busy() ? 423 : 200);
}

}  // namespace corvale::web
