// The console lease and the sessions as the open console streams of the real executable hear of
// them: a lock, a release, a login that takes the lease, a logout and a password change reach
// every console stream at once, not at its next keep-alive 15 s later, and a stream whose page
// may no longer use the consoles ends at once.
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

const std::string CONSOLE_A(64, 'a');
const std::string CONSOLE_B(64, 'b');
// A console on the local network, as the trusted proxy on this computer forwards it.
const std::vector<std::string> LAN_CONSOLE{"X-Real-IP: 192.168.1.60", "X-Forwarded-Proto: https"};

struct Frame {
  std::string event;  // "" for a state
  Json data;
};

// The next frame of an event stream before the deadline; none when nothing more came.
// Keep-alives are frames too.
std::optional<Frame> next_frame(RawClient& client, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // The reply's head goes before the first frame.
    std::size_t head = client.received.rfind("HTTP/", 0) == 0 ? client.received.find("\r\n\r\n") : 0;
    if (head != 0 && head != std::string::npos) client.received.erase(0, head + 4);
    std::size_t end = client.received.find("\n\n");
    if (end != std::string::npos) {
      std::string chunk = client.received.substr(0, end);
      client.received.erase(0, end + 2);
      Frame frame;
      if (chunk.rfind("event: ", 0) == 0) {
        frame.event = chunk.substr(7, chunk.find('\n') - 7);
        chunk.erase(0, chunk.find('\n') + 1);
      }
      if (chunk.rfind("data: ", 0) == 0) frame.data = Json::parse(chunk.substr(6));
      return frame;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::size_t before = client.received.size();
    client.read_until_deadline("\n\n", deadline);
    if (client.received.size() == before) return std::nullopt;
  }
}

std::chrono::steady_clock::time_point after(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(time_limit(seconds)));
}

// The first console-lock frame within the time that says the lease is `locked` (or not), read
// past every other frame; null when none came.
Json lease_frame(RawClient& client, bool locked, double seconds) {
  auto deadline = after(seconds);
  while (std::optional<Frame> frame = next_frame(client, deadline))
    if (frame->event == "console-lock" && member(frame->data, "locked") == locked) return frame->data;
  return nullptr;
}

// Reads the stream's states until one lists `sessions` console pages online.
bool sees_consoles(RawClient& client, int sessions, double seconds) {
  auto deadline = after(seconds);
  while (std::optional<Frame> frame = next_frame(client, deadline))
    if (frame->event.empty() && member(member(frame->data, "onlineDevices"), "sessions") == sessions) return true;
  return false;
}

// Whether the server ends the stream within the time; what still comes is read past.
bool ends_within(RawClient& client, double seconds) {
  client.read_all(seconds);
  return client.closed_by_peer;
}

// Every byte but letters and digits as %XX, for a password in a query.
std::string query_value(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
      continue;
    }
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    out += escaped;
  }
  return out;
}

std::string cookie_pair(const std::string& set_cookie) { return set_cookie.substr(0, set_cookie.find(';')); }

// The executable on a free port with a home of its own; the first start prints the passwords.
struct LeaseServer {
  LeaseServer() : port(free_port()) {
    process = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-open", "--port", std::to_string(port)},
                                              home.path());
  }
  std::string url(const std::string& path) const { return server_base_url(port) + path; }
  std::unique_ptr<RawClient> stream(const std::string& page, std::vector<std::string> headers,
                                    const char* source = "127.0.0.1") {
    auto client = std::make_unique<RawClient>(port, source);
    client->send(request_text("GET", "/events?page=" + page, std::move(headers)));
    return client;
  }
  HttpReply lease(const std::string& token, const char* action) {
    return http_request("POST", url("/api/console-lock"), Json{{"action", action}}.dump(),
                        {"Content-Type: application/json", "Cookie: corvale_console=" + token});
  }
  // A change of the security settings, made on this computer.
  HttpReply security(const Json& change) {
    return http_request("POST", url("/api/security/update"), change.dump(), {"Content-Type: application/json"});
  }
  std::string access_password() const { return printed_password(process->output(), "Access password (consoles)"); }
  // The access session cookie ("name=value") of a console on the local network, "" when the
  // login failed.
  std::string lan_login(std::vector<std::string> more = {}) {
    std::vector<std::string> headers = LAN_CONSOLE;
    headers.push_back("Content-Type: application/json");
    headers.insert(headers.end(), more.begin(), more.end());
    HttpReply login = http_request("POST", url("/api/login"), Json{{"key", access_password()}}.dump(), headers);
    if (login.status != 200 || login.set_cookies.empty()) return "";
    return cookie_pair(login.set_cookies.back());
  }
  TempDir home;
  int port;
  std::unique_ptr<ServerProcess> process;
};

}  // namespace

TEST(ConsoleLeaseStreams, ALockAndAReleaseReachEveryConsoleAtOnceAndTheShutOutConsoleEnds) {
  LeaseServer server;
  ASSERT_TRUE(server.process->wait_until_serving(server.port)) << server.process->output();
  auto a = server.stream("control", {"Cookie: corvale_console=" + CONSOLE_A});
  auto b = server.stream("lyrics", {"Cookie: corvale_console=" + CONSOLE_B});
  // Both have heard of each other: what comes next is the lease's doing.
  ASSERT_TRUE(sees_consoles(*a, 2, 10)) << a->received;
  ASSERT_TRUE(sees_consoles(*b, 2, 10)) << b->received;

  HttpReply locked = server.lease(CONSOLE_A, "lock");
  ASSERT_EQ(locked.status, 200) << locked.body;
  Json mine = lease_frame(*a, true, 1);
  EXPECT_FALSE(mine.is_null()) << "A heard nothing of its lock within 1 s";
  EXPECT_EQ(member(mine, "mine"), true);
  Json theirs = lease_frame(*b, true, 1);
  EXPECT_FALSE(theirs.is_null()) << "B heard nothing of A's lock within 1 s";
  EXPECT_EQ(member(theirs, "mine"), false);
  EXPECT_TRUE(ends_within(*b, 3)) << "the shut-out console's stream is still open";

  HttpReply released = server.lease(CONSOLE_A, "release");
  ASSERT_EQ(released.status, 200) << released.body;
  Json free = lease_frame(*a, false, 1);
  EXPECT_FALSE(free.is_null()) << "A heard nothing of its release within 1 s";
  EXPECT_EQ(member(free, "mine"), false);
  EXPECT_FALSE(ends_within(*a, 0.5)) << "the holder's own stream goes on";
}

// With the console taken at login, a login elsewhere shuts the open console out at once, through
// the login route and through a console page that trades the password for its cookies.
TEST(ConsoleLeaseStreams, ALoginThatTakesTheLeaseShutsTheOtherConsoleOutAtOnce) {
  LeaseServer server;
  ASSERT_TRUE(server.process->wait_until_serving(server.port)) << server.process->output();
  ASSERT_EQ(server.security({{"action", "consoleLockEnabled"}, {"enabled", true}}).status, 200);
  struct Case {
    const char* name;
    std::function<long()> log_in;  // as console B; the reply's status
  };
  const std::string key = server.access_password();
  ASSERT_FALSE(key.empty()) << server.process->output();
  for (const Case& c : {
           Case{"the login route",
                [&] {
                  std::vector<std::string> headers = LAN_CONSOLE;
                  headers.push_back("Content-Type: application/json");
                  headers.push_back("Cookie: corvale_console=" + CONSOLE_B);
                  return http_request("POST", server.url("/api/login"), Json{{"key", key}}.dump(), headers).status;
                }},
           Case{"a console page with the password",
                [&] {
                  RawClient page(server.port, "127.0.0.3");
                  page.send(request_text("GET", "/control?key=" + query_value(key), {"Cookie: corvale_console=" + CONSOLE_B}));
                  return static_cast<long>(parse_reply(page.read_all(30)).status);
                }},
       }) {
    SCOPED_TRACE(c.name);
    auto a = server.stream("control", {"Cookie: corvale_console=" + CONSOLE_A});
    ASSERT_TRUE(sees_consoles(*a, 1, 10)) << a->received;
    long status = c.log_in();
    ASSERT_TRUE(status == 200 || status == 302 || status == 303) << status;
    Json theirs = lease_frame(*a, true, 1);
    EXPECT_FALSE(theirs.is_null()) << "A heard nothing of B's login within 1 s";
    EXPECT_EQ(member(theirs, "mine"), false);
    EXPECT_TRUE(ends_within(*a, 3)) << "the shut-out console's stream is still open";
    ASSERT_EQ(server.lease(CONSOLE_B, "release").status, 200);
  }
}

// A console on the local network whose session ends: by its own logout, or because the access
// password was changed on this computer. Its stream ends at once.
TEST(ConsoleLeaseStreams, ALanConsolesStreamEndsAtOnceWhenItsSessionEnds) {
  LeaseServer server;
  ASSERT_TRUE(server.process->wait_until_serving(server.port)) << server.process->output();
  struct Case {
    const char* name;
    std::function<long(const std::string& cookie)> end_session;  // the reply's status
  };
  int changes = 0;
  for (const Case& c : {
           Case{"its logout",
                [&](const std::string& cookie) {
                  std::vector<std::string> headers = LAN_CONSOLE;
                  headers.push_back("Cookie: " + cookie);
                  return http_request("POST", server.url("/api/logout"), "", headers).status;
                }},
           Case{"a new access password",
                [&](const std::string&) {
                  std::string password = "Another-pass-" + std::to_string(++changes);
                  return server.security({{"action", "accessPassword"}, {"newPassword", password}}).status;
                }},
       }) {
    SCOPED_TRACE(c.name);
    std::string cookie = server.lan_login();
    ASSERT_FALSE(cookie.empty()) << server.process->output();
    std::vector<std::string> headers = LAN_CONSOLE;
    headers.push_back("Cookie: " + cookie);
    auto console = server.stream("control", headers);
    ASSERT_TRUE(sees_consoles(*console, 1, 10)) << console->received;
    ASSERT_EQ(c.end_session(cookie), 200);
    EXPECT_TRUE(ends_within(*console, 2)) << "the stream is still open 2 s after: " << console->received;
  }
}
