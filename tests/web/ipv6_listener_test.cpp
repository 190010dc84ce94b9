// The listener on IPv6 addresses through the real program: "--host ::1" alone, and "--host ::",
// one socket that takes IPv4 clients too. An IPv4 client of that socket is the client it is on an
// IPv4 listener (the computer's own, shown and capped by its IPv4 address), and ::1 is this
// computer as 127.0.0.1 is; each address of the church's own network is a client of its own,
// while the public's addresses count by their /64. Loopback only, and the loopback of a network
// namespace the test makes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "support/own_network.h"
#include "support/server_process.h"
#include "support/slow_clients.h"
#include "support/time_limit.h"

using namespace corvale;

namespace {

// Whether this machine has an IPv6 loopback address at all.
bool ipv6_loopback_present() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

std::string base_at_host(const std::string& host, int port) { return "http://" + host + ":" + std::to_string(port); }

Json listener_reply_json(const HttpReply& reply) { return json_parse(reply.body).value_or(Json("<not JSON: " + reply.body + ">")); }

// The addresses the consoles list among the online devices, in their order.
std::vector<std::string> online_addresses(const std::string& base) {
  std::vector<std::string> out;
  Json state = listener_reply_json(http_request("GET", base + "/api/state"));
  for (const Json& device : state.value("/onlineDevices/items"_json_pointer, Json::array())) out.push_back(device.value("ip", ""));
  return out;
}

}  // namespace

TEST(Ipv6Listener, EachHostAnswersWhereItListensAndTheSummaryNamesItInBrackets) {
  if (!ipv6_loopback_present()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  struct Case {
    const char* host;
    bool on_ipv4;             // whether 127.0.0.1 answers as well
    const char* local_host;   // how the summary's console rows name this computer
  };
  for (const Case& c : std::initializer_list<Case>{{"::1", false, "[::1]"}, {"::", true, "127.0.0.1"}}) {
    SCOPED_TRACE(std::string("--host ") + c.host);
    int port = free_port();
    ServerProcess server({"--no-open", "--port", std::to_string(port), "--host", c.host}, {}, {}, Start::first);
    const std::string v6 = base_at_host("[::1]", port), v4 = base_at_host("127.0.0.1", port);
    ASSERT_TRUE(server.wait_until_serving_at(v6)) << server.output();
    EXPECT_EQ(http_request("GET", v4 + "/api/update").status != 0, c.on_ipv4);
    const std::string output = server.output();
    for (const char* page : {"/display", "/control", "/lyrics"})
      EXPECT_NE(output.find(base_at_host(c.local_host, port) + page + "\n"), std::string::npos) << page << "\n" << output;

    // "[::1]:<port>" is a loopback Host, as "127.0.0.1:<port>" is: the computer's own rows are
    // served, and only to it.
    HttpReply state = http_request("GET", v6 + "/music/api/state");
    EXPECT_EQ(state.status, 200) << state.body;
    EXPECT_TRUE(listener_reply_json(state).contains("audioRemote")) << state.body;
    EXPECT_EQ(http_request("GET", v6 + "/music/api/state", "", {"Host: rebound.example:" + std::to_string(port)}).status, 401);
    HttpReply quit = http_request("POST", v6 + "/api/quit", "", {"Origin: " + v6});
    EXPECT_EQ(quit.status, 200) << quit.body;
    EXPECT_EQ(server.wait_for_exit(60), 0) << server.output();
  }
}

TEST(Ipv6Listener, ClientsOfTheDualStackSocketAreThisComputerByTheirOwnAddresses) {
  if (!ipv6_loopback_present()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  slow_clients::raise_own_open_file_limit();
  int port = free_port();
  // Every address: the access password is required of everyone but this computer.
  ServerProcess server({"--no-open", "--port", std::to_string(port), "--host", "::"}, {}, {}, Start::first);
  const std::string v6 = base_at_host("[::1]", port), v4 = base_at_host("127.0.0.1", port);
  ASSERT_TRUE(server.wait_until_serving_at(v6)) << server.output();
  EXPECT_NE(server.output().find("LAN control"), std::string::npos) << "every address is a LAN listener\n" << server.output();
  for (const std::string& base : {v6, v4}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(http_request("GET", base + "/api/versions").status, 200) << "asked for a password";
    EXPECT_EQ(http_request("GET", base + "/api/versions", "", {"X-Forwarded-For: 198.51.100.7", "X-Forwarded-Proto: https"}).status, 401)
        << "a client from outside needs one";
  }

  // The consoles list each by the address it has, the IPv4 one without its IPv6 form.
  int from_v4 = open_stream_from("127.0.0.1", port, "control"), from_v6 = open_stream_from("::1", port, "control");
  ASSERT_GE(from_v4, 0);
  ASSERT_GE(from_v6, 0);
  EXPECT_EQ(online_addresses(v4), (std::vector<std::string>{"127.0.0.1", "::1"}));
  ::close(from_v4);
  ::close(from_v6);
  EXPECT_TRUE(wait_until([&] { return online_addresses(v4).empty(); }, 20));

  // 127.0.0.1 is the computer's own address for the caps too: it is held to no share of one
  // address (64 streams from any other).
  std::vector<int> displays;
  for (int i = 0; i < 70; ++i) {
    int fd = open_stream_from("127.0.0.1", port, "display");
    if (fd < 0) break;
    displays.push_back(fd);
  }
  EXPECT_EQ(displays.size(), 70u) << "streams from 127.0.0.1 were refused";
  for (int fd : displays) ::close(fd);
}

namespace {

// A login with a wrong access password to `base` (from the address it names, in a namespace),
// with `headers` besides: its status.
long wrong_login(const std::string& base, std::vector<std::string> headers = {}) {
  headers.push_back("Content-Type: application/json");
  return http_request("POST", base + "/api/login", Json{{"key", "wrong-password-1"}, {"scope", "access"}}.dump(), headers)
      .status;
}

}  // namespace

// On the church's own network every device has its own address in one /64: two addresses of
// it have a login limit and a share of the streams each.
TEST(Ipv6Listener, DirectAddressesOfOneNetworkCountApartForTheLoginLimitAndTheCaps) {
  OwnNetworkNamespace space({"fd71::40/64", "fd71::41/64"});
  if (!space.made()) GTEST_SKIP() << "this test cannot make a network namespace (it needs root): " << space.failure;
  ASSERT_TRUE(space.entered()) << space.failure;
  slow_clients::raise_own_open_file_limit();
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port), "--host", "::", "--lan"}, {}, {}, Start::first);
  ASSERT_TRUE(server.wait_until_serving_at(base_at_host("[fd71::40]", port))) << server.output();

  // Nine wrong passwords from one address leave the other its own tries; the tenth locks the one.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(wrong_login(base_at_host("[fd71::40]", port)), 401) << "attempt " << i + 1;
  EXPECT_EQ(wrong_login(base_at_host("[fd71::41]", port)), 401) << "the other device lost its tries";
  EXPECT_EQ(wrong_login(base_at_host("[fd71::40]", port)), 429);
  EXPECT_EQ(wrong_login(base_at_host("[fd71::41]", port)), 401);

  // Display streams (no password on the local network), asked for by the two in turn: 40 each,
  // within one address's 64.
  std::vector<int> streams;
  for (int i = 0; i < 80; ++i)
    if (int fd = open_stream_from(i % 2 ? "fd71::41" : "fd71::40", port, "display"); fd >= 0) streams.push_back(fd);
  EXPECT_EQ(streams.size(), 80u) << "display streams of two devices of one network";
  RecordProperty("figures", "streams of fd71::40 and fd71::41 " + std::to_string(streams.size()) + " of 80");
  for (int fd : streams) ::close(fd);
  EXPECT_EQ(server.wait_for_exit(0), -1) << server.output();
}

// The public behind the proxy: a subscriber may use any address of its /64, so two of them share
// one login limit and one address's share of the streams, while the next /64 is another client.
TEST(Ipv6Listener, ForwardedAddressesOfOneNetworkCountAsOneClientForTheLoginLimitAndTheCaps) {
  slow_clients::raise_own_open_file_limit();
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, {}, {}, Start::first);
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  const std::string base = server_base_url(port);
  auto through_proxy = [](const std::string& client) {
    return std::vector<std::string>{"X-Real-IP: " + client, "X-Forwarded-Proto: https"};
  };

  for (int i = 0; i < 9; ++i) ASSERT_EQ(wrong_login(base, through_proxy("2001:db8:5:6::40")), 401) << "attempt " << i + 1;
  EXPECT_EQ(wrong_login(base, through_proxy("2001:db8:5:6::41")), 429) << "the other address of the /64 had tries of its own";
  EXPECT_EQ(wrong_login(base, through_proxy("2001:db8:5:6::40")), 429);
  EXPECT_EQ(wrong_login(base, through_proxy("2001:db8:5:7::40")), 401) << "the next /64 is locked too";

  // Display streams need the display password from the public.
  HttpReply login = http_request("POST", base + "/api/login",
                                 Json{{"key", printed_password(server.output(), "Display password (display pages)")},
                                      {"scope", "display"}}.dump(),
                                 through_proxy("2001:db8:5:8::1"));
  ASSERT_EQ(login.status, 200) << login.body;
  ASSERT_FALSE(login.set_cookies.empty());
  const std::string cookie = "Cookie: " + login.set_cookies[0].substr(0, login.set_cookies[0].find(';')) + "\r\n";
  auto stream_of = [&](const std::string& client) {
    return open_stream_from("127.0.0.1", port, "display", "X-Real-IP: " + client + "\r\nX-Forwarded-Proto: https\r\n" + cookie);
  };
  std::vector<int> streams;
  int from_network = 0, from_next = 0;
  for (int i = 0; i < 80; ++i)
    if (int fd = stream_of(i % 2 ? "2001:db8:5:6::41" : "2001:db8:5:6::40"); fd >= 0) {
      streams.push_back(fd);
      ++from_network;
    }
  for (int i = 0; i < 3; ++i)
    if (int fd = stream_of("2001:db8:5:7::40"); fd >= 0) {
      streams.push_back(fd);
      ++from_next;
    }
  EXPECT_LE(from_network, 64) << "display streams of one /64";
  EXPECT_GE(from_network, 1);
  EXPECT_EQ(from_next, 3) << "display streams of the next /64";
  RecordProperty("figures", "streams of 2001:db8:5:6::/64 " + std::to_string(from_network) +
                                " of 80, of 2001:db8:5:7::/64 " + std::to_string(from_next) + " of 3");
  for (int fd : streams) ::close(fd);
  EXPECT_EQ(server.wait_for_exit(0), -1) << server.output();
}
