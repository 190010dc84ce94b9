// One input is what a client sends on one connection: the request head and whatever follows.
// Its first byte picks how the bytes arrive (chunk size) and which body reader runs. The head
// is read by the handler exactly as a connection thread does, then the pre-route readers run
// (base path, query, cookies, proxy and origin checks, body staging or the JSON body reader).
// Whatever is answered must be one whole HTTP reply, and what is read must keep its promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/staged_body.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "web/connection.h"
#include "web/connection_rules.h"
#include "web/handler.h"
#include "web/url_parts.h"

namespace {

using namespace corvale;
using namespace corvale::web;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "request_fuzz: broken promise: %s\n", what);
  std::abort();
}

class ScriptedConnection : public Connection {
 public:
  ScriptedConnection(std::string_view input, std::size_t chunk) : input_(input), chunk_(chunk) {}
  std::size_t read_some(char* data, std::size_t size) override {
    std::size_t count = std::min({size, chunk_, input_.size()});
    input_.copy(data, count);
    input_.remove_prefix(count);
    return count;
  }
  void write_all(std::string_view bytes) override { written.append(bytes); }
  void set_timeout(std::optional<double>) override {}
  std::string peer_host() const override { return "192.168.1.50"; }
  int peer_port() const override { return 50000; }
  bool tls() const override { return false; }

  std::string written;

 private:
  std::string_view input_;
  std::size_t chunk_;
};

void check_reply(const std::string& written) {
  if (written.empty()) return;
  require(starts_with(written, "HTTP/1.1 ") || starts_with(written, "HTTP/1.0 "), "a reply starts with its status line");
  require(written.find("\r\n\r\n") != std::string::npos, "a reply has a whole head");
}

void check_head(Handler& handler) {
  require(!handler.command.empty(), "a read head has a method");
  std::string route = handler.route_path();
  require(route.find('?') == std::string::npos, "the route has no query");
  require(starts_with(handler.path, route), "the route is the start of the target");
  (void)handler._query_params();
  for (std::string_view name : {std::string_view(COOKIE_NAME), std::string_view(DISPLAY_COOKIE_NAME), std::string_view("x")})
    if (std::optional<std::string> cookie = handler._cookie_value(name))
      require(cookie->find(';') == std::string::npos, "a cookie value never holds the separator");
  HostName host = url_host_name(trim(handler.header_value("Host")));
  if (host.name) require(ascii_lower(*host.name) == *host.name, "host names are lower case");
  for (std::string_view field : {"Origin", "Referer"}) (void)url_netloc(handler.header_value(field));
  (void)handler._client_ip();
  (void)handler._https_request();
  (void)handler._is_local();
  (void)handler._host_is_loopback();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every handler time limit is far away: the scripted connection never waits.
  CONNECTION_RULES.body_total = 1e9;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  ScriptedConnection connection(input, (flags & 0x0F) + 1 == 16 ? 16384 : (flags & 0x0F) + 1);
  BASE_PATH = (flags & 0x10) ? "/church" : "";
  {
    Handler handler(connection);
    try {
      if (handler.read_request_head()) {
        check_head(handler);
        if (handler._prepare_base_path() && handler._same_origin()) {
          std::string route = handler.route_path();
          if (flags & 0x20) {
            std::optional<Json> body = handler._read_json(MAX_JSON_BODY);
            if (body) require(!body->is_discarded(), "a body read is a value");
          } else {
            std::unique_ptr<StagedBody> staged = StagedBody::spooled();
            if (std::optional<std::int64_t> length = handler._stageable_length(route)) {
              require(*length <= handler._post_body_limit(route), "a staged body is within its route's limit");
              if (handler._receive_body(BodyWanted{staged.get(), *length}) == BodyReceipt::complete)
                require(static_cast<std::int64_t>(staged->size()) == *length, "a whole body is its length");
            }
          }
        }
      }
    } catch (const ClientGone&) {
    } catch (const RequestTimeout&) {
    }
  }
  check_reply(connection.written);
  return 0;
}
