// The listener on IPv6 addresses through the real program: "--host ::1" alone, and "--host ::",
// one socket that takes IPv4 clients too. An IPv4 client of that socket is the client it is on an
// IPv4 listener (the computer's own, shown and capped by its IPv4 address), and ::1 is this
// computer as 127.0.0.1 is; the addresses of one IPv6 network count as one client. Loopback only,
// and the loopback of a network namespace the test makes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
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

// An event stream of `page` opened from `address` ("127.0.0.1" or "::1"); the socket once its
// first frame has come, -1 otherwise.
int open_stream_from(const std::string& address, int port, const std::string& page) {
  sockaddr_storage to{};
  socklen_t length = 0;
  if (address.find(':') == std::string::npos) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(to);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &v4.sin_addr);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr);
    length = sizeof v6;
  }
  int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  const std::string request = "GET /events?page=" + page + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  bool framed = wait_until([&] {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) != 1) return false;
    char chunk[4096];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return true;
    received.append(chunk, static_cast<std::size_t>(got));
    return received.find("\ndata: ") != std::string::npos;
  }, 20);
  if (framed && received.find("\ndata: ") != std::string::npos) return fd;
  ::close(fd);
  return -1;
}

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
    ServerProcess server({"--no-open", "--port", std::to_string(port), "--host", c.host});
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
  ServerProcess server({"--no-open", "--port", std::to_string(port), "--host", "::"});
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

// A network namespace of the test's own ("ip netns add"), its loopback up with `addresses` on it
// (each "address/prefix"). The calling thread works in it while the object lives, and so does
// every process it starts; `failure` says why when it could not be made.
class OwnNetworkNamespace {
 public:
  explicit OwnNetworkNamespace(const std::vector<std::string>& addresses)
      : name_("corvale-test-" + std::to_string(::getpid())) {
    if (!_run("ip netns add " + name_)) return;
    made_ = true;
    std::string path = "/run/netns/" + name_;
    int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (target < 0 || own_ < 0 || ::setns(target, CLONE_NEWNET) != 0) {
      failure = "cannot enter " + path + ": " + std::strerror(errno);
      if (target >= 0) ::close(target);
      return;
    }
    ::close(target);
    entered_ = _run("ip link set lo up");
    for (const std::string& address : addresses) entered_ = entered_ && _run("ip addr add " + address + " dev lo nodad");
  }
  ~OwnNetworkNamespace() {
    if (own_ >= 0) {
      ::setns(own_, CLONE_NEWNET);
      ::close(own_);
    }
    if (made_) _run("ip netns delete " + name_);
  }
  OwnNetworkNamespace(const OwnNetworkNamespace&) = delete;
  OwnNetworkNamespace& operator=(const OwnNetworkNamespace&) = delete;

  bool made() const { return made_; }
  bool entered() const { return entered_; }
  std::string failure;

 private:
  // Runs `command` in the thread's namespace; false, with its output in `failure`, when it fails.
  bool _run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
      failure = command + ": " + std::strerror(errno);
      return false;
    }
    std::string output;
    char chunk[256];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
    if (::pclose(pipe) == 0) return true;
    failure = command + ": " + output;
    return false;
  }

  std::string name_;
  int own_ = -1;
  bool made_ = false;
  bool entered_ = false;
};

// A login with a wrong access password from `client` (an address of this computer): its status.
long wrong_login(const std::string& client, int port) {
  return http_request("POST", base_at_host("[" + client + "]", port) + "/api/login",
                      Json{{"key", "wrong-password-1"}, {"scope", "access"}}.dump(), {"Content-Type: application/json"})
      .status;
}

}  // namespace

// One IPv6 device may use any address of its /64: two of them share one address's login limit
// and one address's share of the streams, while the next network is another client.
TEST(Ipv6Listener, TheAddressesOfOneNetworkCountAsOneClientForTheLoginLimitAndTheCaps) {
  OwnNetworkNamespace space({"fd71::40/64", "fd71::41/64", "fd71:0:0:1::40/64"});
  if (!space.made()) GTEST_SKIP() << "this test cannot make a network namespace (it needs root): " << space.failure;
  ASSERT_TRUE(space.entered()) << space.failure;
  slow_clients::raise_own_open_file_limit();
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port), "--host", "::", "--lan"});
  ASSERT_TRUE(server.wait_until_serving_at(base_at_host("[fd71::40]", port))) << server.output();

  // Nine wrong passwords from one address, and the tenth from the other locks both.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(wrong_login("fd71::40", port), 401) << "attempt " << i + 1;
  EXPECT_EQ(wrong_login("fd71::41", port), 429) << "the other address of the network had tries of its own";
  EXPECT_EQ(wrong_login("fd71::40", port), 429);
  EXPECT_EQ(wrong_login("fd71:0:0:1::40", port), 401) << "the next network is locked too";

  // Display streams (no password on the local network), asked for by the two in turn.
  std::vector<int> streams;
  int from_network = 0;
  for (int i = 0; i < 80; ++i) {
    int fd = open_stream_from(i % 2 ? "fd71::41" : "fd71::40", port, "display");
    if (fd < 0) continue;
    streams.push_back(fd);
    ++from_network;
  }
  int from_next = 0;
  for (int i = 0; i < 3; ++i) {
    int fd = open_stream_from("fd71:0:0:1::40", port, "display");
    if (fd < 0) continue;
    streams.push_back(fd);
    ++from_next;
  }
  EXPECT_LE(from_network, 64) << "display streams of one network";
  EXPECT_GE(from_network, 1);
  EXPECT_EQ(from_next, 3) << "display streams of the next network";
  RecordProperty("figures", "streams of fd71::/64 " + std::to_string(from_network) + " of 80, of fd71:0:0:1::/64 " +
                                std::to_string(from_next) + " of 3");
  for (int fd : streams) ::close(fd);
  EXPECT_EQ(server.wait_for_exit(0), -1) << server.output();
}
