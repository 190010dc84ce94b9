#pragma once
// The request handler: every HTTP and HTTPS request of the server passes through one Handler,
// made per connection once its request head has come. It parses the request head (through
// Boost.Beast), applies the entry gates, decides authorisation, stages POST bodies within
// their limits, answers the console-lock protocol, takes the mutation locks and hands the
// request to the GET and POST routers. Feature components and routes answer through its reply
// operations and use its predicates by name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/staged_body.h"
#include "core/limits.h"
#include "security/auth_rate_limiter.h"
#include "web/body_pace.h"
#include "web/connection.h"
#include "web/route_table.h"

namespace corvale::web {

inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";
inline constexpr std::string_view TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";
// The refusal of a request that a reverse proxy forwarded without HTTPS.
inline constexpr std::string_view PLAIN_PROXY_REFUSAL = "公网反向代理必须使用 HTTPS";

// The most a request head may hold.
inline constexpr std::size_t REQUEST_HEAD_LIMIT = 65536;

// What a POST waits for once its gates have passed: where its body goes and how long it is.
struct BodyWanted {
  StagedBody* target;
  std::int64_t length;
};

using QueryParams = std::map<std::string, std::string>;

class Handler {
 public:
  explicit Handler(Connection& connection);
  ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Connection entry for a connection whose reads may wait for the client (a scripted one):
  // reads one request (HTTP/1.0: one per connection), serves it to its end and swallows
  // disconnects. Any other failure passes on to the caller.
  void handle();
  // The same request in the phases that the server runs apart, so that no thread waits for the
  // client: the head, read from what the connection has already received; the connection
  // counted under the client that the proxy forwarded it for; the request served, a GET to its
  // end or until its event stream is open, a POST until its body is due (body_wanted()) or it
  // was answered; then, once its body came or failed to, the POST to its end.
  //
  // Reads and parses the request head. False when the connection ended or the head was
  // refused (the HTTP layer has answered it then).
  bool read_request_head();
  // True when the request came directly, or through the proxy and its client's share has room
  // (see Connection::count_as_forwarded); false: close the connection without a reply.
  bool counted_under_client();
  void serve();
  const std::optional<BodyWanted>& body_wanted() const { return body_wanted_; }
  // Bytes read past the head: the start of the body, handed over once.
  std::string take_pending_input() { return std::exchange(pending_input_, {}); }
  void serve_with_body(BodyReceipt receipt);

  // ---- request, as parsed
  std::string command;  // "GET", "POST", ...
  std::string path;     // request target; without the base path once _prepare_base_path ran
  std::vector<std::pair<std::string, std::string>> header_fields;
  // The first field of that name (case ignored), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // The first field's value; "" when absent.
  std::string header_value(std::string_view name) const;
  bool close_connection = true;
  Connection& connection() { return connection_; }

  // ---- client address and proxy trust
  std::string _peer_ip() const;
  bool _trusted_proxy_headers() const;
  std::string _forwarded_client_ip() const;
  std::string _client_ip() const;
  // The client as the login limits count it (address_limit_key: a direct client by its
  // address, a forwarded IPv6 client by its /64), with the /64 of a direct IPv6 client as its
  // network.
  security::LimitKey _client_limit_key() const;
  bool _forwarded_request() const;
  bool _https_request() const;
  bool _local_exempt() const;
  bool _access_auth_exempt() const;
  bool _local_network_display_exempt() const;
  std::int64_t _lyrics_import_source_limit() const;
  const LyricsMediaLimits& _lyrics_media_limits() const;
  std::string _lyrics_import_source_limit_label() const;
  std::int64_t _lyrics_import_json_limit() const;
  bool _requires_key() const;
  bool _is_local() const;
  // The Host header names the loopback interface (the DNS-rebinding guard of the local waivers).
  bool _host_is_loopback() const;
  // A direct loopback request whose Host names this computer too: the only request that an
  // address waiver lets through. A page whose own name was rebound to 127.0.0.1 reaches the
  // loopback address as well, but never with a loopback Host.
  bool _loopback_waiver() const;

  // ---- base path, query, cookies
  QueryParams _query_params() const;
  bool _prepare_base_path();
  std::optional<std::string> _cookie_value(std::string_view name) const;
  std::optional<std::string> _access_cookie_token() const;
  std::optional<std::string> _display_cookie_token() const;
  // The request target after the base path, cut at the first "?".
  std::string route_path() const;
  // What route_path() will be once _prepare_base_path has run; "/" for the base path itself
  // (which leads there), none for a target outside the base path.
  std::optional<std::string> _route_below_base_path() const;

  // ---- authorisation
  bool _display_get_request(std::string_view route, const QueryParams& params) const;
  bool _admin_authorized() const;
  bool _settings_admin_allowed() const;
  bool _require_settings_admin();
  std::string _console_token() const;
  // Set-Cookie values of a console login, or nullopt when another browser holds the lease.
  std::optional<std::vector<std::string>> _console_login_cookies(const Json& duration = nullptr);
  bool _authorized(const QueryParams* params = nullptr);
  bool _access_authenticated(const QueryParams* params = nullptr);
  bool _display_authorized(const QueryParams* params = nullptr);

  // ---- replies
  // For replies that write their own head: status line with Server and Date, headers, end.
  void send_response(int code);
  void send_header(std::string_view name, std::string_view value);
  void end_headers();
  // The head's end and a whole body in one write; a client that went away is not an error.
  void end_headers_with_body(std::string_view body) { end_headers_with_body({&body, 1}); }
  // The same with the body given in pieces, sent one after the other.
  void end_headers_with_body(std::span<const std::string_view> body);
  // Body bytes after end_headers; throws ClientGone when the client went away.
  void write_body(std::string_view bytes);
  bool reply_started() const { return reply_started_; }

  void _send_no_cache_headers();
  void _send_security_headers();
  // Status, type and headers that every event stream begins with; the caller adds its own and
  // ends the head.
  void _send_event_stream_head();
  void _send(int code, std::string_view body, std::string_view ctype = JSON_CONTENT_TYPE, std::string_view cookie = {});
  // The same with the body sent as the pieces that make it, one after the other.
  void _send_pieces(int code, std::span<const std::string_view> body, std::string_view ctype = JSON_CONTENT_TYPE,
                    std::string_view cookie = {});
  // Takes the reply by value: a route that hands over its record by move spares a deep copy
  // (the additions by path are made to the record itself).
  void _json(Json obj, int code = 200);
  void _json_with_cookie(const Json& value, const std::vector<std::string>& cookies, int code = 200);
  void _json_with_cookie(const Json& value, const std::string& cookie, int code = 200);
  void _send_versioned_image(std::string_view data, std::string_view ctype);
  void _send_image_response(std::string_view data, std::string_view ctype, const Json& revision);
  // An attachment whose body is made while it is sent. `produce` calls the start once with the
  // exact length (the head leaves then), then the write with the body in order. What it throws
  // before the start passes on untouched, so the caller can still answer with an error; after
  // it, a client that went away or stopped reading ends the reply quietly, and any other failure
  // closes the connection and passes on.
  using DownloadStart = std::function<void(std::uint64_t length)>;
  using DownloadWrite = std::function<void(std::string_view bytes)>;
  using DownloadProducer = std::function<void(const DownloadStart&, const DownloadWrite&)>;
  void _stream_download(std::string_view filename, const DownloadProducer& produce, std::string_view ctype = "application/zip");
  // A finished temporary file as an attachment, deleted afterwards in every case.
  void _send_download(const std::filesystem::path& file, std::string_view filename,
                      std::string_view ctype = "application/zip");
  bool _revision_conflict(std::string_view header_name, std::string_view state_key, std::string_view label);
  // Refusal of a request that failed its authorisation (JSON forms; pages through the hook).
  void _unauthorized(bool html = false, std::string_view scope = "access");
  // Refusal of a request that the proxy forwarded without HTTPS: 426, a page for a page request.
  void _refuse_plain_proxy();

  // ---- bodies
  std::optional<Json> _read_json(std::int64_t max_size = MAX_JSON_BODY);
  // The body as text (a staged body is mapped, not copied); "" for a declared length of 0, none
  // when the length is unusable or the body short.
  std::optional<std::string_view> _read_body_text(std::int64_t max_size, std::string& buffer);
  // The body for a route that parses it as a stream, read a piece at a time; as _read_body_text
  // for the lengths.
  std::optional<BodyPieces> _read_body_pieces(std::int64_t max_size);
  std::optional<std::filesystem::path> _read_upload_to_temp(std::int64_t max_size, std::string_view suffix = ".zip");
  // Reads at most size bytes of the request body: from the staged copy once there is one.
  std::size_t read_body(char* data, std::size_t size);
  bool _same_origin() const;
  // The bytes a body of this limit may hold for this request.
  std::int64_t _body_limit(BodyLimit limit) const;
  std::int64_t _post_body_limit(std::string_view route) const;
  std::optional<std::string> _upload_body_suffix(std::string_view route) const;
  // The declared length of a body for `route`, when it may be staged; else the refusal is sent.
  std::optional<std::int64_t> _stageable_length(std::string_view route);
  // Reads the wanted body from a connection whose reads may wait, within the body's time limits.
  BodyReceipt _receive_body(const BodyWanted& wanted);

  // ---- entries
  void _safe_error(std::string_view failure_type);
  void do_GET();
  void do_POST();
  void _route_get();
  void _route_post();
  void _sse(const std::optional<std::string>& page);

 private:
  // The POST gates before its body: false when they answered the request.
  bool _post_gates();
  // The POST once its body is staged: the console lease, the feature services, the backup
  // guard, the mutation locks and the route.
  void _post_route(std::vector<std::function<void()>>& release, bool& owns_backup);
  // Runs one phase of a POST, turning what it throws into the reply it calls for.
  void _post_guarded(const std::function<void()>& phase);
  void _end_post();
  void _console_lock_protocol();
  void _base_error(int code, std::string_view message);
  std::size_t _read_input(char* data, std::size_t size);
  std::string _head_text();

  Connection& connection_;
  std::string pending_input_;  // bytes read past the request head
  std::unique_ptr<StagedBody> staged_;
  std::optional<BodyWanted> body_wanted_;
  std::optional<std::filesystem::path> _staged_upload_path;
  bool staged_closed_ = false;
  bool reply_started_ = false;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> reply_headers_;
  // Facts of the request head and the peer, which never change once the head is read; an event
  // stream asks for them again with every frame it sends.
  mutable std::optional<bool> trusted_proxy_headers_;
  mutable std::optional<bool> host_is_loopback_;
};

// Hooks the neighbouring components install at start-up; each is optional.
struct HandlerHooks {
  // The intercom's and the screen share's POST entries (they answer themselves). Without them
  // those paths answer 404 {"ok": false, "error": "route"}.
  std::function<void(Handler&)> intercom_post;
  std::function<void(Handler&)> screen_share_post;
  // The login and console-busy pages of a refused page request; without it the JSON form.
  std::function<void(Handler&, std::string_view scope, bool busy)> unauthorized_page;
  // Closes the Bible database connections of the calling thread.
  std::function<void()> close_db;
};
inline HandlerHooks HANDLER_HOOKS;

}  // namespace corvale::web
