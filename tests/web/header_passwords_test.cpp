// A password sent in a header, as displays and consoles behind the proxy may send it, on the real
// executable: it costs its slow digest once, so two hundred display streams on it cost the
// server little, idle or while a console changes the lease, and a bootstrap on it about what one
// on the display cookie costs; and a password that has changed lets nobody in any more.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// The executable on a free port with a home of its own; the first start prints the passwords.
struct PasswordServer {
  PasswordServer() : port(free_port()), process({"--no-open", "--port", std::to_string(port)}, {}, {}, Start::first) {}
  std::string url(const std::string& path) const { return server_base_url(port) + path; }
  std::string display_key() const { return printed_password(process.output(), "Display password (display pages)"); }
  std::string access_key() const { return printed_password(process.output(), "Access password (consoles)"); }
  int port;
  ServerProcess process;
};

// A client of the public at 203.0.113.<host>, as the trusted proxy on this computer forwards it.
std::vector<std::string> from_public(int host, std::vector<std::string> more = {}) {
  return proxied(std::move(more), "203.0.113." + std::to_string(host));
}

}  // namespace

TEST(HeaderPasswords, TwoHundredDisplaysOnThePasswordCostLittleIdleAndWhileTheLeaseChanges) {
  PasswordServer server;
  ASSERT_TRUE(server.process.wait_until_serving(server.port)) << server.process.output();
  const std::string key = server.display_key();
  ASSERT_FALSE(key.empty()) << server.process.output();
  constexpr int ADDRESSES = 10;
  constexpr int STREAMS = 200;  // 20 an address, well within one address's share
  constexpr int WAVE = 100;     // asked at once, within the public's connections
  std::vector<std::unique_ptr<RawClient>> displays;
  for (int from = 0; from < STREAMS; from += WAVE) {
    for (int i = from; i < from + WAVE; ++i) {
      displays.push_back(std::make_unique<RawClient>(server.port));
      displays.back()->send(
          request_text("GET", "/events?page=display", from_public(1 + i % ADDRESSES, {"X-Display-Key: " + key})));
    }
    for (int i = from; i < from + WAVE; ++i) {
      ASSERT_NE(displays[i]->read_until("data: {", 60).find("data: {"), std::string::npos)
          << "display " << i << " got no state: " << displays[i]->received;
      displays[i]->received.clear();
    }
  }

  // Every stream re-checks its password at each keep-alive (two in the window).
  constexpr double IDLE_SECONDS = 30;
  double before = process_cpu_ms(server.process.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(IDLE_SECONDS));
  double idle_ms = process_cpu_ms(server.process.pid()) - before;
  // Each stream lived through the window and passed its re-checks: it was sent its keep-alive.
  for (int i = 0; i < STREAMS; ++i) {
    EXPECT_NE(displays[i]->read_until("event: keep-alive", 5).find("event: keep-alive"), std::string::npos)
        << "display " << i << " was sent no keep-alive";
    EXPECT_FALSE(displays[i]->closed_by_peer) << "display " << i << " was ended";
  }

  // A console on this computer locks and releases the lease every quarter of a second.
  constexpr double LEASE_SECONDS = 20;
  const std::string console = "Cookie: corvale_console=" + std::string(64, 'c');
  int changes = 0;
  before = process_cpu_ms(server.process.pid());
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(LEASE_SECONDS));
  for (auto next = start; next < end; next += std::chrono::milliseconds(250)) {
    std::this_thread::sleep_until(next);
    HttpReply changed = http_request("POST", server.url("/api/console-lock"),
                                     Json{{"action", changes % 2 == 0 ? "lock" : "release"}}.dump(),
                                     {"Content-Type: application/json", console});
    EXPECT_EQ(changed.status, 200) << changed.body;
    ++changes;
  }
  std::this_thread::sleep_until(end);
  double lease_ms = process_cpu_ms(server.process.pid()) - before;
  std::cout << "[  FIGURE  ] " << STREAMS << " display streams on X-Display-Key: " << idle_ms
            << " ms of server processor time in " << IDLE_SECONDS << " s idle, " << lease_ms << " ms in "
            << LEASE_SECONDS << " s of " << changes << " lease changes" << std::endl;
  EXPECT_LE(idle_ms, 1000);
  EXPECT_LE(lease_ms, 5000);
  for (int i = 0; i < STREAMS; ++i) EXPECT_FALSE(displays[i]->closed_by_peer) << "display " << i << " was ended";
}

TEST(HeaderPasswords, ABootstrapOnTheDisplayPasswordCostsAboutWhatOneOnTheDisplayCookieCosts) {
  PasswordServer server;
  ASSERT_TRUE(server.process.wait_until_serving(server.port)) << server.process.output();
  const std::string key = server.display_key();
  ASSERT_FALSE(key.empty()) << server.process.output();
  HttpReply login = http_request("POST", server.url("/api/login"), Json{{"key", key}, {"scope", "display"}}.dump(),
                                 from_public(1, {"Content-Type: application/json"}));
  ASSERT_EQ(login.status, 200) << login.body;
  ASSERT_FALSE(login.set_cookies.empty());
  const std::string cookie = "Cookie: " + login.set_cookies[0].substr(0, login.set_cookies[0].find(';'));

  // The server's processor time per answer to 16 clients that ask one after another, each on a
  // connection of its own, for 5 s; after one answer on the credential before the window (a
  // password pays its digest once).
  auto per_answer_ms = [&](const std::string& credential) {
    constexpr int CLIENTS = 16;
    constexpr int ADDRESSES = 4;
    auto ask = [&](int client) {
      RawClient connection(server.port);
      connection.send(request_text("GET", "/api/display/bootstrap", from_public(1 + client % ADDRESSES, {credential})));
      Reply reply = connection.take_reply(30);
      connection.reset();
      return reply;
    };
    Reply first = ask(0);
    EXPECT_EQ(first.status, 200) << credential << ": " << first.raw;
    std::atomic<int> answers = 0;
    std::atomic<int> failures = 0;
    double before = process_cpu_ms(server.process.pid());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::thread> threads;
    for (int i = 0; i < CLIENTS; ++i)
      threads.emplace_back([&, i] {
        while (std::chrono::steady_clock::now() < end) ++(ask(i).status == 200 ? answers : failures);
      });
    for (std::thread& thread : threads) thread.join();
    double spent = process_cpu_ms(server.process.pid()) - before;
    EXPECT_EQ(failures, 0) << credential;
    return answers > 0 ? spent / answers : -1.0;
  };
  double on_cookie = per_answer_ms(cookie);
  double on_key = per_answer_ms("X-Display-Key: " + key);
  std::cout << "[  FIGURE  ] /api/display/bootstrap, server processor time per answer: " << on_key
            << " ms with X-Display-Key, " << on_cookie << " ms with the display cookie" << std::endl;
  ASSERT_GT(on_cookie, 0);
  ASSERT_GT(on_key, 0);
  EXPECT_LE(on_key, 3 * on_cookie) << "an answer on the password cost " << on_key / on_cookie
                                   << " times one on the cookie";
}

// After a password has let a client in (and been remembered), it is changed on this computer: the
// old one is refused at once and the new one lets in.
TEST(HeaderPasswords, APasswordThatChangedNoLongerLetsIn) {
  PasswordServer server;
  ASSERT_TRUE(server.process.wait_until_serving(server.port)) << server.process.output();
  struct Case {
    const char* action;  // of the security settings
    std::string old_key;
    const char* header;
    const char* path;
    int host;  // of the public client
  };
  for (const Case& c : {Case{"displayPassword", server.display_key(), "X-Display-Key", "/api/display/bootstrap", 21},
                        Case{"accessPassword", server.access_key(), "X-Access-Key", "/api/state", 22}}) {
    SCOPED_TRACE(c.action);
    ASSERT_FALSE(c.old_key.empty()) << server.process.output();
    auto status_with = [&](const std::string& key) {
      return http_request("GET", server.url(c.path), "", from_public(c.host, {std::string(c.header) + ": " + key})).status;
    };
    ASSERT_EQ(status_with(c.old_key), 200);
    ASSERT_EQ(status_with(c.old_key), 200);
    const std::string new_key = std::string("Changed-") + c.action;
    HttpReply changed = http_request("POST", server.url("/api/security/update"),
                                     Json{{"action", c.action}, {"newPassword", new_key}}.dump(),
                                     {"Content-Type: application/json"});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(status_with(c.old_key), 401);
    EXPECT_EQ(status_with(new_key), 200);
  }
}
