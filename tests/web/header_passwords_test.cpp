// A password sent in a header, as displays and consoles behind the proxy may send it, on the real
// executable: it costs its slow digest once, also for displays that open together on it, so two
// hundred display streams on it cost the server little, idle or while a console changes the
// lease, and a bootstrap on it about what one on the display cookie costs; wrong ones sent from
// a thousand public networks at once take a bounded share of the cores and keep nobody else
// waiting; and a password that has changed lets nobody in any more.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "support/slow_clients.h"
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

// The middle of `times`, an unanswered one (-1) counting as the slowest.
double median_ms(std::vector<double> times) {
  if (times.empty()) return -1;
  for (double& ms : times)
    if (ms < 0) ms = std::numeric_limits<double>::infinity();
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// `count` display streams, the headers of each one's request given by `headers_of`, all asked
// for before any is read: how many got their first state, and the server's processor time from
// the first request until then. The streams are closed before it returns.
struct Opened {
  int streams = 0;
  double cpu_ms = 0;
};

Opened open_displays_together(const PasswordServer& server, int count,
                              const std::function<std::vector<std::string>(int)>& headers_of) {
  std::vector<std::unique_ptr<RawClient>> displays;
  double before = process_cpu_ms(server.process.pid());
  for (int i = 0; i < count; ++i) {
    displays.push_back(std::make_unique<RawClient>(server.port));
    displays.back()->send(request_text("GET", "/events?page=display", headers_of(i)));
  }
  Opened opened;
  for (auto& display : displays) opened.streams += display->read_until("data: {", 60).find("data: {") != std::string::npos;
  opened.cpu_ms = process_cpu_ms(server.process.pid()) - before;
  // The public's connections are counted until the server has let go of these.
  std::set<int> ports;
  for (auto& display : displays) {
    ports.insert(display->local_port());
    display->reset();
  }
  wait_until([&] {
    std::set<int> held = slow_clients::held_client_ports(server.process.pid(), server.port);
    return std::none_of(ports.begin(), ports.end(), [&](int port) { return held.count(port) > 0; });
  }, 30);
  return opened;
}

}  // namespace

// Projectors behind the proxy that open their streams together on the display password, as after
// a restart of the server, share one slow digest of it instead of each paying its own: they cost
// what as many streams on the display cookie cost and about one digest more. That is measured
// beside those in the same run, not as a processor time of its own, which varies with the build
// (the sanitizers make a digest four times as slow) and with the machine.
TEST(HeaderPasswords, DisplaysThatOpenTogetherOnThePasswordShareItsSlowDigest) {
  PasswordServer server;  // a first start: the password has matched nothing yet
  ASSERT_TRUE(server.process.wait_until_serving(server.port)) << server.process.output();
  const std::string key = server.display_key();
  ASSERT_FALSE(key.empty()) << server.process.output();
  constexpr int STREAMS = 120;
  constexpr int ADDRESSES = 10;
  // As many displays on this computer first, which need no password: whatever the server sets up
  // for its first streams is paid for before the two that are compared.
  Opened local = open_displays_together(server, STREAMS, [](int) { return std::vector<std::string>{}; });
  Opened on_key = open_displays_together(
      server, STREAMS, [&](int i) { return from_public(1 + i % ADDRESSES, {"X-Display-Key: " + key}); });
  HttpReply login = http_request("POST", server.url("/api/login"), Json{{"key", key}, {"scope", "display"}}.dump(),
                                 from_public(1, {"Content-Type: application/json"}));
  ASSERT_EQ(login.status, 200) << login.body;
  ASSERT_FALSE(login.set_cookies.empty());
  const std::string cookie = "Cookie: " + login.set_cookies[0].substr(0, login.set_cookies[0].find(';'));
  Opened on_cookie = open_displays_together(server, STREAMS, [&](int i) { return from_public(1 + i % ADDRESSES, {cookie}); });
  // What one slow digest costs: a wrong password, on average over a few.
  constexpr int WRONG = 3;
  int refused = 0;
  double before = process_cpu_ms(server.process.pid());
  for (int i = 0; i < WRONG; ++i)
    refused += http_request("POST", server.url("/api/login"),
                            Json{{"key", "Wrong-display-" + std::to_string(i)}, {"scope", "display"}}.dump(),
                            from_public(2, {"Content-Type: application/json"}))
                   .status == 401;
  double digest_ms = (process_cpu_ms(server.process.pid()) - before) / WRONG;
  std::cout << "[  FIGURE  ] " << STREAMS << " display streams opened together, server processor time: " << on_key.cpu_ms
            << " ms on X-Display-Key (" << on_key.streams << " open), " << on_cookie.cpu_ms << " ms on the display cookie ("
            << on_cookie.streams << " open); a wrong password " << digest_ms << " ms" << std::endl;
  EXPECT_EQ(local.streams, STREAMS);
  EXPECT_EQ(on_key.streams, STREAMS);
  EXPECT_EQ(on_cookie.streams, STREAMS);
  EXPECT_EQ(refused, WRONG);
  // One shared digest, and room for as much again twice over: each display paying its own
  // would be a hundred and twenty.
  EXPECT_LE(on_key.cpu_ms, on_cookie.cpu_ms + 3 * digest_ms) << "more than three slow digests' worth above the cookie's";
}

// Guesses of the display password through the proxy from 1,000 public IPv6 networks (one /48 of a
// subscriber holds 65,536), 48 at once, each guess a password of its own: their slow digests take
// a bounded share of the cores, this computer's consoles are answered at once and every request
// of a projector on the local network (another loopback address) is answered.
TEST(HeaderPasswords, GuessesFromAThousandPublicNetworksLeaveTheCoresAndEveryoneElseServed) {
  const int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port), "--lan"});
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  constexpr int NETWORKS = 1000;
  constexpr int AT_ONCE = 48;
  constexpr auto ATTACK = std::chrono::seconds(10);
  slow_clients::Canary console(port, 0.2, time_limit(5));
  slow_clients::Canary projector(port, 0.5, time_limit(2), "127.0.0.20");
  std::atomic<int> guesses = 0;
  std::atomic<int> refused = 0;
  const double before = process_cpu_ms(server.pid());
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + ATTACK;
  std::vector<std::thread> attackers;
  for (int i = 0; i < AT_ONCE; ++i)
    attackers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end) {
        int guess = guesses++;
        std::ostringstream network;
        network << "2001:db8:1:" << std::hex << guess % NETWORKS << "::7";
        RawClient client(port);
        client.send(request_text("GET", "/api/display/bootstrap",
                                 proxied({"X-Display-Key: Wrong-guess-" + std::to_string(guess)}, network.str())));
        client.read_until_deadline("\r\n\r\n", end);
        refused += parse_reply(client.received).status == 401;
        client.reset();
      }
    });
  std::this_thread::sleep_until(end);
  const double spent_ms = process_cpu_ms(server.pid()) - before;
  const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (std::thread& attacker : attackers) attacker.join();
  const std::vector<double> updates = console.stop();
  const std::vector<double> asked = projector.stop();
  const double median = median_ms(updates);
  const long answered = std::count_if(asked.begin(), asked.end(), [](double ms) { return ms >= 0; });
  const double cores = spent_ms / wall_ms;
  std::cout << "[  FIGURE  ] " << guesses << " wrong display passwords from " << NETWORKS << " public networks, "
            << AT_ONCE << " at once, " << refused << " refused within the attack: " << cores
            << " cores of server processor time on average; GET /api/update from 127.0.0.1 median " << median
            << " ms of " << updates.size() << "; the local network's device answered " << answered << " of "
            << asked.size() << std::endl;
  EXPECT_GT(refused, 0) << "no guess reached the password check";
  EXPECT_LE(cores, 3.0);
  EXPECT_LE(median, 1000 * time_limit(0.05)) << "of " << updates.size() << " requests";
  EXPECT_GE(asked.size(), 10u);
  EXPECT_EQ(answered, static_cast<long>(asked.size()));
  EXPECT_EQ(server.wait_for_exit(0), -1) << server.output();
}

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
