// The event stream over real connections.
#include "core/event_stream.h"
#include "security/console_lock.h"
#include "security/password_digest.h"
#include "security/session_cookies.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Every wait below ends on an event (a frame, a close, the last connection thread). Its bound
// only decides when to give up: a starved machine can hold a request thread for seconds, so
// the bound is far above any normal run and costs nothing when the event comes.
constexpr double EVENT_BOUND = 120;

std::size_t open_streams() {
  std::lock_guard guard(CLIENTS_LOCK);
  return CLIENTS.size();
}

Reply exchange_within(int port, const std::string& request) {
  RawClient client(port);
  client.send(request);
  return parse_reply(client.read_all(EVENT_BOUND));
}

// Puts back what a test changed, also when an assertion ends it early.
struct ResetStreamSettings {
  ~ResetStreamSettings() {
    ACCESS_PASSWORD_HASH.clear();
    web::CONNECTION_RULES = {};
    web::EVENT_STREAM_TIMINGS = {};
  }
};

}  // namespace

TEST(EventStreamServer, ConsolePageGetsLeaseFramesKeepAlivesAndEndsWhenShutOut) {
  HandlerEnvironment env;
  ResetStreamSettings reset;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.3;
  TestServer server;
  const std::string mine(64, 'c');
  RawClient page(server.port());
  page.send(request_text("GET", "/events?page=control",
                         {"Cookie: corvale_console=" + mine, "User-Agent: Mozilla/5.0 (X11; Linux x86_64)"}));
  std::string text = page.read_until("event: keep-alive\ndata:\n\n", EVENT_BOUND);
  Reply head = parse_reply(text);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(head.header("Connection"), "keep-alive");
  EXPECT_EQ(head.header("X-Accel-Buffering"), "no") << "a buffering proxy would hold the frames back";
  EXPECT_EQ(head.header("Content-Length"), "");
  EXPECT_EQ(head.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(head.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  std::string body = head.body;
  ASSERT_EQ(body.rfind("event: console-lock\ndata: {\"enabled\": true, \"locked\": false, \"mine\": false", 0), 0u)
      << body;
  std::size_t state = body.find("\n\ndata: {");
  ASSERT_NE(state, std::string::npos);
  EXPECT_NE(body.find("\"storeRev\""), std::string::npos);
  std::size_t keep_alive = body.find("event: keep-alive\ndata:\n\n");
  ASSERT_NE(keep_alive, std::string::npos);
  EXPECT_NE(body.rfind("event: console-lock\n", keep_alive), std::string::npos);
  {
    std::lock_guard guard(CLIENTS_LOCK);
    ASSERT_EQ(CLIENT_INFO.size(), 1u);
    EXPECT_EQ(CLIENT_INFO.begin()->second,
              (Json{{"ip", "127.0.0.1"}, {"system", "Linux"}, {"page", "control"}}));
  }

  // Another browser takes the lease: a last lease frame, then the stream ends.
  const std::string other(64, 'd');
  ASSERT_TRUE(security::CONSOLE_LOCK.update(other, "lock").mine);
  page.read_all(EVENT_BOUND);
  ASSERT_TRUE(page.closed_by_peer);
  std::string last = page.received.substr(page.received.rfind("event: console-lock"));
  EXPECT_NE(last.find("\"locked\": true, \"mine\": false"), std::string::npos) << last;
  security::CONSOLE_LOCK.update(other, "release");
  ASSERT_TRUE(server.server.wait_for_connections(EVENT_BOUND));
  EXPECT_EQ(open_streams(), 0u);
}

TEST(EventStreamServer, DisplayPagesGetStatesOnlyAndRevokedStreamsEnd) {
  HandlerEnvironment env;
  ResetStreamSettings reset;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.3;
  ACCESS_PASSWORD_HASH = security::_password_hash("password1");
  TestServer server;
  RawClient display(server.port());
  display.send(request_text("GET", "/events?page=display", {"Cookie: corvale_console=" + std::string(64, 'e')}));
  std::string text = display.read_until("event: keep-alive\ndata:\n\n", EVENT_BOUND);
  ASSERT_NE(text.find("\n\nevent: keep-alive\ndata:\n\n"), std::string::npos) << "a named event of its own: " << text;
  EXPECT_EQ(text.find("event: console-lock"), std::string::npos);
  EXPECT_NE(text.find("data: {"), std::string::npos);

  // A proxied console page whose session is revoked ends at its next wake-up. The session is
  // issued directly: a login through the route spends seconds on the digest check when the
  // machine is starved, and the route has tests of its own.
  std::string issued = security::login_cookie_header(security::access_cookie_credential(), nullptr, true);
  std::string cookie = issued.substr(0, issued.find(';'));
  RawClient console(server.port());
  console.send(request_text("GET", "/events?page=lyrics", proxied({"Cookie: " + cookie})));
  std::string first = console.read_until("data: {", EVENT_BOUND);
  ASSERT_NE(first.find("data: {"), std::string::npos) << first;
  EXPECT_EQ(open_streams(), 2u);
  Reply out = exchange_within(server.port(), request_text("POST", "/api/logout", proxied({"Cookie: " + cookie}), ""));
  EXPECT_EQ(out.status, 200) << out.raw;
  console.read_all(EVENT_BOUND);
  EXPECT_TRUE(console.closed_by_peer);
  display.close();  // the display's stream notices within a second, written to or not
  ASSERT_TRUE(server.server.wait_for_connections(EVENT_BOUND));
  EXPECT_EQ(open_streams(), 0u);
}

// The server stops: the pages' open streams end at once, not at their next keep-alive, and leave
// the online devices; a stream that opens afterwards goes on as usual.
TEST(EventStreamServer, OpenStreamsEndAtOnceWhenTheServerStops) {
  HandlerEnvironment env;
  ResetStreamSettings reset;
  // No keep-alive within the test: only the stop ends them.
  web::EVENT_STREAM_TIMINGS.keep_alive = 600;
  web::CONNECTION_RULES.write_stall = 1200;
  TestServer server;
  std::vector<std::unique_ptr<RawClient>> pages;
  for (const char* page : {"display", "control"}) {
    pages.push_back(std::make_unique<RawClient>(server.port()));
    pages.back()->send(request_text("GET", std::string("/events?page=") + page));
    ASSERT_FALSE(next_data_frame(*pages.back()).is_null()) << page << ": " << pages.back()->received;
  }
  ASSERT_EQ(open_streams(), 2u);

  end_open_event_streams();
  for (auto& page : pages) {
    page->read_all(EVENT_BOUND);
    EXPECT_TRUE(page->closed_by_peer);
  }
  EXPECT_EQ(open_streams(), 0u);

  RawClient later(server.port());
  later.send(request_text("GET", "/events?page=display"));
  ASSERT_FALSE(next_data_frame(later).is_null()) << later.received;
  {
    std::lock_guard guard(STATE_LOCK);
    STATE["storeRev"] = member(STATE, "storeRev").get<int>() + 1;
  }
  broadcast();
  EXPECT_FALSE(next_data_frame(later).is_null()) << "the later stream still takes states";
  later.close();
  end_open_event_streams();
  ASSERT_TRUE(server.server.wait_for_connections(EVENT_BOUND));
  EXPECT_EQ(open_streams(), 0u);
}
