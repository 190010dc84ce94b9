// The church's own network through the real program ("--host :: --lan"), in a network namespace
// the test makes, every device an address of one /64 on its loopback: one phone's wrong
// passwords cost the other devices neither their sessions nor their tries, a device that makes
// up addresses gets only the network's budget of guesses, under a tight open-file limit each
// device has its own share of the streams and connections, and two phones with one link-local
// address on two links of their own are two devices.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/own_network.h"
#include "support/server_process.h"
#include "support/slow_clients.h"
#include "support/time_limit.h"

using namespace corvale;

namespace {

constexpr const char* ACCESS_PASSWORD_LABEL = "Access password (consoles)";

std::string device_url(const std::string& address, int port) { return "http://[" + address + "]:" + std::to_string(port); }

// A console login with `password` from `address`.
HttpReply console_login(const std::string& address, int port, const std::string& password) {
  return http_request("POST", device_url(address, port) + "/api/login",
                      Json{{"key", password}, {"scope", "access"}}.dump(), {"Content-Type: application/json"});
}

// A console request from `address` with `password` in the "X-Access-Key" header.
HttpReply with_access_key(const std::string& address, int port, const std::string& password) {
  return http_request("GET", device_url(address, port) + "/api/versions", "", {"X-Access-Key: " + password});
}

// The "Cookie: name=value" header of a login's session cookie; "" when it set none.
std::string session_cookie(const HttpReply& login) {
  if (login.set_cookies.empty()) return "";
  return "Cookie: " + login.set_cookies.back().substr(0, login.set_cookies.back().find(';'));
}

// A server for the church's own network ("--host :: --lan"), under a shell's ulimit options
// when `limits` is given, serving at the device `first`.
struct ChurchServer {
  int port = free_port();
  ServerProcess server;
  std::string access_password;

  ChurchServer(const std::string& first, const std::string& limits)
      : server(under_open_file_limit(limits, port, {"--host", "::", "--lan"}), {}, "/bin/sh", Start::first) {
    if (server.wait_until_serving_at(device_url(first, port))) access_password = printed_password(server.output(), ACCESS_PASSWORD_LABEL);
  }
};

constexpr const char* CONSOLE = "fd00:8::110";

// A console login with `password` on the connection `fd` (closed after the reply): its status,
// 0 without a reply.
long console_login_on(int fd, int port, const std::string& password) {
  if (fd < 0) return 0;
  std::string body = Json{{"key", password}, {"scope", "access"}}.dump();
  std::string request = "POST /api/login HTTP/1.1\r\nHost: [fe80::2]:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char chunk[4096];
  for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 9 ? std::atol(reply.c_str() + 9) : 0;
}

}  // namespace

// Each test's network: a namespace with the test's addresses and the console's, a server on it,
// and the console logged in. A test goes on only while ready().
class ChurchNetwork : public ::testing::Test {
 protected:
  void start(std::vector<std::string> addresses, const std::string& limits = "") {
    addresses.push_back(std::string(CONSOLE) + "/64");
    space_ = std::make_unique<OwnNetworkNamespace>(addresses);
    if (!space_->made()) GTEST_SKIP() << "this test cannot make a network namespace (it needs root): " << space_->failure;
    ASSERT_TRUE(space_->entered()) << space_->failure;
    slow_clients::raise_own_open_file_limit();
    church_ = std::make_unique<ChurchServer>(CONSOLE, limits);
    ASSERT_FALSE(church_->access_password.empty()) << church_->server.output();
    port = church_->port;
    password = church_->access_password;
    HttpReply login = console_login(CONSOLE, port, password);
    ASSERT_EQ(login.status, 200) << login.body;
    cookie = session_cookie(login);
    ASSERT_FALSE(cookie.empty());
  }
  bool ready() const { return !IsSkipped() && !HasFatalFailure(); }
  // The console's session, as a console request with its cookie answers.
  long console_session_status() const {
    return http_request("GET", device_url(CONSOLE, port) + "/api/versions", "", {cookie}).status;
  }
  pid_t server_pid() const { return church_->server.pid(); }
  void TearDown() override {
    if (church_) {
      EXPECT_EQ(church_->server.wait_for_exit(0), -1) << church_->server.output();
    }
  }

  int port = 0;
  std::string password, cookie;

 private:
  std::unique_ptr<OwnNetworkNamespace> space_;
  std::unique_ptr<ChurchServer> church_;
};

TEST_F(ChurchNetwork, APhonesWrongPasswordsLeaveTheOtherDevicesOfItsNetworkTheirSessionsAndTries) {
  start({"fd00:8::111/64", "fd00:8::120/64"});
  if (!ready()) return;
  int stream = open_stream_from(CONSOLE, port, "control", cookie + "\r\n");
  ASSERT_GE(stream, 0) << "the console's stream did not open";

  // A phone of the same network guesses ten times.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(console_login("fd00:8::120", port, "wrong-password-1").status, 401) << "attempt " << i + 1;
  EXPECT_EQ(console_login("fd00:8::120", port, "wrong-password-1").status, 429) << "the tenth locks the phone";

  EXPECT_EQ(console_session_status(), 200) << "the console's session";
  // The stream re-checks its right at every wake (its keep-alive comes every 15 s).
  constexpr double STREAM_WATCHED_SECONDS = 20;
  EXPECT_TRUE(stream_stays_open(stream, STREAM_WATCHED_SECONDS)) << "the console's stream ended";
  ::close(stream);
  HttpReply third = console_login("fd00:8::111", port, password);
  EXPECT_EQ(third.status, 200) << "another device with the right password: " << third.body;
  EXPECT_EQ(with_access_key("fd00:8::111", port, password).status, 200) << "the same in the header";
  HttpReply phone = console_login("fd00:8::120", port, password);
  EXPECT_EQ(phone.status, 429) << "the phone itself, even with the right password: " << phone.body;
}

// Two phones on two links of the computer may have the same link-local address: each is a device
// of its own, so one phone's wrong passwords leave the other its tries.
TEST_F(ChurchNetwork, TheSameLinkLocalAddressOnTwoLinksIsTwoDevices) {
  start({});
  if (!ready()) return;
  LinkedDevices phones({"church-a", "church-b"}, "fe80::1", "fe80::2");
  ASSERT_TRUE(phones.made()) << phones.failure;
  for (int i = 0; i < 9; ++i)
    ASSERT_EQ(console_login_on(phones.connect_from("church-a", port), port, "wrong-password-1"), 401) << "attempt " << i + 1;
  EXPECT_EQ(console_login_on(phones.connect_from("church-a", port), port, "wrong-password-1"), 429)
      << "the tenth locks the phone on the first link";
  EXPECT_EQ(console_login_on(phones.connect_from("church-b", port), port, password), 200)
      << "the phone with the same address on the other link";
  EXPECT_EQ(console_login_on(phones.connect_from("church-a", port), port, password), 429)
      << "the first phone itself, even with the right password";
}

TEST_F(ChurchNetwork, ADeviceThatMakesUpAddressesGetsOnlyTheNetworksBudgetOfGuessesAndSessionsStayValid) {
  // More fresh addresses than the network's budget of failures (ten times one address's ten).
  constexpr int SPRAYED = 200;
  constexpr int NETWORK_BUDGET = 100;
  std::vector<std::string> addresses = addresses_of_network("fd00:8::", 0x1000, SPRAYED + 1);
  start(addresses);
  if (!ready()) return;

  // One wrong password from each fresh address, several at once (each costs a slow digest; the
  // network's failures add up within one window). The threads connect from the namespace too.
  std::atomic<int> next{0}, wrong{0}, refused{0}, other{0};
  auto spray = [&] {
    for (int i = next++; i < SPRAYED; i = next++) {
      std::string address = addresses[static_cast<std::size_t>(i)];
      long status = console_login(address.substr(0, address.find('/')), port, "wrong-password-1").status;
      ++(status == 401 ? wrong : status == 429 ? refused : other);
    }
  };
  std::vector<std::thread> sprayers;
  for (int t = 0; t < 8; ++t) sprayers.emplace_back(spray);
  for (std::thread& sprayer : sprayers) sprayer.join();
  EXPECT_EQ(other.load(), 0) << "answers that were neither 401 nor 429";
  EXPECT_LE(wrong.load(), NETWORK_BUDGET) << "guesses the made-up addresses got";
  EXPECT_GE(refused.load(), SPRAYED - NETWORK_BUDGET);

  const std::string further = addresses[SPRAYED].substr(0, addresses[SPRAYED].find('/'));
  HttpReply try_further = console_login(further, port, password);
  EXPECT_EQ(try_further.status, 429) << "a further fresh address, with the right password: " << try_further.body;
  HttpReply header_further = with_access_key(further, port, password);
  EXPECT_EQ(header_further.status, 401) << "the right password in the header is not tried: " << header_further.body;
  EXPECT_EQ(console_session_status(), 200) << "the console's session";
  RecordProperty("figures", std::to_string(wrong.load()) + " of " + std::to_string(SPRAYED) +
                                " sprayed passwords tried (401), " + std::to_string(refused.load()) + " refused (429)");
}

TEST_F(ChurchNetwork, UnderATightOpenFileLimitEachDeviceOfOneNetworkHasItsOwnShare) {
  constexpr int DEVICES = 40, STREAM_DEVICES = 30, STREAMS_EACH = 3;
  std::vector<std::string> addresses = addresses_of_network("fd00:8::", 0x200, DEVICES);
  start(addresses, "-n 1024");
  if (!ready()) return;
  for (std::string& address : addresses) address.resize(address.find('/'));

  // Three projectors' streams from each of 30 devices (no password on the local network).
  std::vector<int> streams;
  for (int device = 0; device < STREAM_DEVICES; ++device)
    for (int i = 0; i < STREAMS_EACH; ++i)
      if (int fd = open_stream_from(addresses[static_cast<std::size_t>(device)], port, "display"); fd >= 0) streams.push_back(fd);
  EXPECT_EQ(streams.size(), static_cast<std::size_t>(STREAM_DEVICES * STREAMS_EACH)) << "display streams admitted";
  const std::size_t admitted_streams = streams.size();
  for (int fd : streams) ::close(fd);
  // The streams' sockets leave the server before the heads come, so the heads meet the caps alone.
  wait_until([&] { return slow_clients::held_client_ports(server_pid(), port).empty(); }, 10);

  // Each of 40 devices has a request under way (its head not yet whole): the server holds them
  // all, and each device's next request on a second connection is answered.
  std::vector<int> heads;
  std::set<int> head_ports;
  const std::string unfinished = "GET /health HTTP/1.1\r\nHost: church.example\r\n";
  for (const std::string& address : addresses) {
    int fd = connect_to(address, port);
    ASSERT_GE(fd, 0) << address;
    ::send(fd, unfinished.data(), unfinished.size(), MSG_NOSIGNAL);
    heads.push_back(fd);
    head_ports.insert(slow_clients::local_port(fd));
  }
  // Those closed at once would be gone from the server's descriptors.
  std::size_t held = 0;
  wait_until([&] {
    std::set<int> ports = slow_clients::held_client_ports(server_pid(), port);
    held = static_cast<std::size_t>(std::count_if(head_ports.begin(), head_ports.end(), [&](int p) { return ports.count(p) > 0; }));
    return held == head_ports.size();
  }, 10);
  EXPECT_EQ(held, static_cast<std::size_t>(DEVICES)) << "unfinished requests the server kept; not held:" << [&] {
    // Whether the server closed it or never took it from the queue.
    std::set<int> ports = slow_clients::held_client_ports(server_pid(), port);
    std::string missing;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      if (ports.count(slow_clients::local_port(heads[i]))) continue;
      char byte = 0;
      bool closed = ::recv(heads[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
      missing += " " + addresses[i] + (closed ? " (closed by the server)" : " (open)");
    }
    return missing;
  }();
  int answered = 0;
  for (const std::string& address : addresses) answered += http_request("GET", device_url(address, port) + "/health").status == 200;
  EXPECT_EQ(answered, DEVICES) << "second requests answered";
  RecordProperty("figures", "display streams " + std::to_string(admitted_streams) + " of " +
                                std::to_string(STREAM_DEVICES * STREAMS_EACH) + "; unfinished requests held " +
                                std::to_string(held) + " of " + std::to_string(DEVICES) + ", second requests answered " +
                                std::to_string(answered) + " of " + std::to_string(DEVICES));
  for (int fd : heads) ::close(fd);
}

TEST_F(ChurchNetwork, TwentyFiveAddressesOfTheNetworkFullOfStreamsLeaveANewDisplayItsStream) {
  // Each of 25 addresses of the /64 opens as many display streams as one address may hold: more
  // than the other addresses may hold together.
  constexpr int FLOODING = 25, EACH = 64, NEWCOMERS = 5;
  std::vector<std::string> addresses = addresses_of_network("fd00:8::", 0x300, FLOODING + NEWCOMERS + 1);
  start(addresses);
  if (!ready()) return;
  for (std::string& address : addresses) address.resize(address.find('/'));
  int before = open_stream_from(addresses.back(), port, "display");
  ASSERT_GE(before, 0) << "the display that was there before";
  // A device's streams are asked for together, as its browser windows reload together.
  std::vector<int> flood;
  for (int device = 0; device < FLOODING; ++device) {
    std::vector<int> asked;
    const std::string request = "GET /events?page=display HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < EACH; ++i)
      if (int fd = connect_to(addresses[static_cast<std::size_t>(device)], port); fd >= 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        asked.push_back(fd);
      }
    std::map<int, std::string> received;
    wait_until([&] {
      for (int fd : asked) {
        char chunk[4096];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) received[fd].append(chunk, static_cast<std::size_t>(got));
        else if (got == 0) received[fd] += "\nclosed";
      }
      return std::all_of(asked.begin(), asked.end(), [&](int fd) {
        return received[fd].find("\ndata: ") != std::string::npos || received[fd].find("\nclosed") != std::string::npos;
      });
    }, 20, std::chrono::milliseconds(10));
    for (int fd : asked) {
      if (received[fd].find("\ndata: ") != std::string::npos) flood.push_back(fd);
      else ::close(fd);
    }
  }
  // A new display takes the place of the newest stream of an address that holds most.
  std::vector<int> newcomers;
  std::vector<double> times;
  for (int i = 0; i < NEWCOMERS; ++i) {
    auto asked = std::chrono::steady_clock::now();
    int fd = open_stream_from(addresses[static_cast<std::size_t>(FLOODING + i)], port, "display");
    times.push_back(fd < 0 ? -1 : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    if (fd >= 0) newcomers.push_back(fd);
  }
  std::vector<std::string> late = slow_clients::late_answers(times, 1000 * time_limit(2));
  EXPECT_TRUE(late.empty()) << late.size() << " of 5 new displays without their stream in time, first " << late.front();
  EXPECT_TRUE(stream_stays_open(before, 0.5)) << "the stream opened before the flood was closed";
  RecordProperty("figures", std::to_string(flood.size()) + " of " + std::to_string(FLOODING * EACH) +
                                " streams of the flood admitted as they came; new displays " +
                                std::to_string(NEWCOMERS - late.size()) + " of " + std::to_string(NEWCOMERS));
  for (int fd : flood) ::close(fd);
  for (int fd : newcomers) ::close(fd);
  ::close(before);
}
