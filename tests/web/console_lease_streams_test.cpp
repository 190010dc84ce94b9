// The console lease and the sessions as the open console streams of the real executable hear of
// them: a lock, a release, a login that takes the lease, a logout and a password change reach
// every console stream at once, not at its next keep-alive 15 s later, and a stream whose page
// may no longer use the consoles ends at once. The displays sleep through the lease (a lock
// takes no longer with a thousand of them open), yet a display whose own right ends leaves at
// once too.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/slow_clients.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

const std::string CONSOLE_A(64, 'a');
const std::string CONSOLE_B(64, 'b');
// A console on the local network, as the trusted proxy on this computer forwards it.
const std::vector<std::string> LAN_CONSOLE{"X-Real-IP: 192.168.1.60", "X-Forwarded-Proto: https"};
// A display of the public at 203.0.113.<host>, as the same proxy forwards it: it is never let in
// as one of the local network's.
std::vector<std::string> public_display(int host, std::vector<std::string> more = {}) {
  return proxied(std::move(more), "203.0.113." + std::to_string(host));
}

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
                                              home.path(), std::filesystem::path(), Start::first);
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
  std::string display_password() const {
    return printed_password(process->output(), "Display password (display pages)");
  }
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

namespace {

// Opens display streams from 127.0.0.2 on, a hundred at a time, until `displays` holds `count`,
// each with its first state.
void open_displays(LeaseServer& server, std::vector<std::unique_ptr<RawClient>>& displays, std::size_t count) {
  constexpr std::size_t ADDRESSES = 16;  // each within its share of 64 streams
  constexpr std::size_t WAVE = 100;
  while (displays.size() < count) {
    std::size_t from = displays.size();
    for (std::size_t i = from; i < std::min(count, from + WAVE); ++i)
      displays.push_back(server.stream("display", {}, ("127.0.0." + std::to_string(2 + i % ADDRESSES)).c_str()));
    for (std::size_t i = from; i < displays.size(); ++i)
      ASSERT_NE(displays[i]->read_until("data: {", 30).find("data: {"), std::string::npos) << "display " << i;
  }
}

// The median time, in ms, of a POST of console A's lock or release, over `rounds` of each.
double median_lease_ms(LeaseServer& server, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i)
    for (const char* action : {"lock", "release"}) {
      auto start = std::chrono::steady_clock::now();
      HttpReply reply = server.lease(CONSOLE_A, action);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      EXPECT_EQ(reply.status, 200) << action << ": " << reply.body;
    }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

// A display has nothing to send for a lease change: with a thousand displays of the local network
// open, a lock or a release takes no longer than with ten.
TEST(ConsoleLeaseStreams, ALockTakesNoLongerWithAThousandDisplaysOpenThanWithTen) {
  slow_clients::raise_own_open_file_limit();
  LeaseServer server;
  ASSERT_TRUE(server.process->wait_until_serving(server.port)) << server.process->output();
  std::vector<std::unique_ptr<RawClient>> displays;
  open_displays(server, displays, 10);
  double few_ms = median_lease_ms(server, 20);
  open_displays(server, displays, 1000);
  double many_ms = median_lease_ms(server, 20);
  std::cout << "[  FIGURE  ] console-lock POST, median: " << many_ms << " ms with 1000 displays open, " << few_ms
            << " ms with 10" << std::endl;
  EXPECT_LE(many_ms, 3 * few_ms) << "with 1000 displays a lease change took " << many_ms / few_ms << " times as long";
}

// A display whose right ends leaves at once: one on the display password or a display session
// when that password changes, one on a display session when its browser logs out, one let in as
// a console when another console takes the lease or the access password changes.
TEST(ConsoleLeaseStreams, ADisplayWhoseRightEndsLeavesAtOnce) {
  LeaseServer server;
  ASSERT_TRUE(server.process->wait_until_serving(server.port)) << server.process->output();
  std::string display_key = server.display_password();
  ASSERT_FALSE(display_key.empty()) << server.process->output();
  int host = 0;  // each case's display at an address of its own, apart from the others' failures
  bool no_session = false;
  // "Cookie: " and the sessions given ("name=value"); a login that failed is noted.
  auto cookies = [&](std::vector<std::string> sessions) {
    std::string line = "Cookie: ";
    for (const std::string& session : sessions) {
      no_session = no_session || session.empty();
      line += (line.size() > 8 ? "; " : "") + session;
    }
    return line;
  };
  auto display_session = [&] {
    HttpReply reply = http_request("POST", server.url("/api/login"), Json{{"key", display_key}, {"scope", "display"}}.dump(),
                                   public_display(host, {"Content-Type: application/json"}));
    return reply.status == 200 && !reply.set_cookies.empty() ? cookie_pair(reply.set_cookies[0]) : "";
  };
  auto new_password = [&](const char* action) {
    std::string password = std::string("Changed-") + action + "-" + std::to_string(host);
    if (std::string(action) == "displayPassword") display_key = password;
    return server.security({{"action", action}, {"newPassword", password}}).status;
  };
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> display;  // the stream's headers
    std::function<long(const std::vector<std::string>& display)> end_right;  // the reply's status
  };
  for (const Case& c : {
           Case{"on the display password, which changes",
                [&] { return public_display(host, {"X-Display-Key: " + display_key}); },
                [&](const std::vector<std::string>&) { return static_cast<long>(new_password("displayPassword")); }},
           Case{"on a display session, whose password changes",
                [&] { return public_display(host, {cookies({display_session()})}); },
                [&](const std::vector<std::string>&) { return static_cast<long>(new_password("displayPassword")); }},
           Case{"on a display session, whose browser logs out",
                [&] { return public_display(host, {cookies({display_session(), server.lan_login()})}); },
                [&](const std::vector<std::string>& display) {
                  return http_request("POST", server.url("/api/logout"), "", display).status;
                }},
           Case{"let in as a console, when another console locks",
                [&] { return public_display(host, {cookies({server.lan_login()})}); },
                [&](const std::vector<std::string>&) { return server.lease(CONSOLE_A, "lock").status; }},
           Case{"let in as a console, when the access password changes",
                [&] {
                  EXPECT_EQ(server.lease(CONSOLE_A, "release").status, 200);
                  return public_display(host, {cookies({server.lan_login()})});
                },
                [&](const std::vector<std::string>&) { return static_cast<long>(new_password("accessPassword")); }},
       }) {
    SCOPED_TRACE(c.name);
    ++host;
    std::vector<std::string> headers = c.display();
    ASSERT_FALSE(no_session) << server.process->output();
    auto display = server.stream("display", headers);
    ASSERT_NE(display->read_until("data: {", 10).find("data: {"), std::string::npos) << display->received;
    ASSERT_EQ(c.end_right(headers), 200);
    EXPECT_TRUE(ends_within(*display, 2)) << "the display's stream is still open 2 s after";
  }
}
