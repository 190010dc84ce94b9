// The caps on what slow or many clients may hold at once, over real connections from several
// loopback addresses: sockets (in all and per address), requests being worked on, and open event
// streams, with the computer's own address exempt from the share per address and keeping a part
// of each cap for itself. A connection waiting for its client holds its socket alone; when
// sockets run short the one that has waited longest gives way; a connection beyond a cap is
// closed at once, without a reply; one whose client takes nothing of its reply is reset.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <netinet/tcp.h>

#include "core/event_stream.h"
#include "web/event_stream_slots.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Waits end on an event (a close, a count reached); the bound only decides when to give up.
constexpr double CAP_WAIT_BOUND = 60;
// Long enough that no admitted connection ends by the head limit while a test runs, short
// enough that a connection the server keeps open does not pass for one it closed.
constexpr double CAP_HEAD_LIMIT = 600;
constexpr double CLOSED_AT_ONCE_BOUND = 10;
// How long a connection that waits for a place is watched for a reply or a close that must not come.
constexpr double WAITS_UNSERVED = 1;

// Caps whose forwarded clients may take all that other addresses may, unless `forwarded` is given.
void set_caps(web::AddressCaps& caps, int limit, int per_address, int local_reserve, int forwarded = -1) {
  caps.set({limit, per_address, local_reserve, forwarded < 0 ? limit - local_reserve : forwarded});
}

struct ResetCaps {
  ~ResetCaps() {
    web::CONNECTION_RULES = {};
    web::EVENT_STREAM_TIMINGS = {};
    web::EVENT_STREAM_SLOTS.set(web::FULL_STREAM_CAPS);
  }
};

// Waits until the server serves `count` connections.
bool admitted(TestServer& server, int count) {
  return wait_until([&] { return server.server.active_connections() == count; }, CAP_WAIT_BOUND);
}

// Heads and bodies may come as slowly as they like while a test runs.
void wait_long_for_clients() {
  web::CONNECTION_RULES.head_total = CAP_HEAD_LIMIT;
  web::CONNECTION_RULES.body_idle = CAP_HEAD_LIMIT;
  web::CONNECTION_RULES.body_rate_grace = CAP_HEAD_LIMIT;
}

// Waits until `count` sockets are offered: their connections wait for their clients.
bool offered(TestServer& server, int count) {
  return wait_until([&] { return server.server.socket_caps.offered() == count; }, CAP_WAIT_BOUND);
}

// The pages the online-device list holds.
int listed_pages() {
  std::lock_guard guard(CLIENTS_LOCK);
  return static_cast<int>(CLIENT_INFO.size());
}

// A socket option of the server's side of the connection from `client_port` (the send buffer:
// what the system may hold for that client); -1 when there is no such connection.
int server_socket_option(int server_port, int client_port, int level, int name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in own{}, peer{};
    socklen_t size = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0 || own.sin_family != AF_INET ||
        ntohs(own.sin_port) != server_port)
      continue;
    size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || ntohs(peer.sin_port) != client_port) continue;
    int value = -1;
    size = sizeof value;
    ::getsockopt(fd, level, name, &value, &size);
    return value;
  }
  return -1;
}

// A client that opens a connection and sends nothing: it holds a place among the heads.
std::unique_ptr<RawClient> silent_client(int port, const char* source) { return std::make_unique<RawClient>(port, source); }

// Whether the server closed `client` without a word, within a bound far below the head limit.
bool closed_without_reply(RawClient& client) {
  client.read_all(CLOSED_AT_ONCE_BOUND);
  return client.closed_by_peer && client.received.empty();
}

}  // namespace

namespace {

// A display's stream: its connection once its first state came.
std::unique_ptr<RawClient> open_display_stream(int port, const char* source) {
  auto client = std::make_unique<RawClient>(port, source);
  client->send(request_text("GET", "/events?page=display"));
  client->read_until("data: {", CAP_WAIT_BOUND);
  return client;
}

}  // namespace

TEST(ConnectionCaps, SocketsBeyondTheCapsAreClosedAtOnceAndTheOneThatWaitedLongestGivesWay) {
  HandlerEnvironment env;
  ResetCaps reset;
  web::CONNECTION_RULES.head_total = CAP_HEAD_LIMIT;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  TestServer server;
  set_caps(server.server.socket_caps, 4, 2, 0);
  int port = server.port();

  std::vector<std::unique_ptr<RawClient>> held;
  // Each waits for its head before the next comes: they wait in the order they came.
  for (int i = 1; i <= 2; ++i) {
    held.push_back(silent_client(port, "127.0.0.2"));
    ASSERT_TRUE(offered(server, i));
  }
  // One address is held to its share.
  auto third_from_one = silent_client(port, "127.0.0.2");
  EXPECT_TRUE(closed_without_reply(*third_from_one));
  // A stream's socket waits for nothing of its client: it never gives way.
  held.push_back(open_display_stream(port, "127.0.0.3"));
  ASSERT_NE(held.back()->received.find("data: {"), std::string::npos);
  held.push_back(silent_client(port, "127.0.0.4"));
  ASSERT_TRUE(offered(server, 3));
  ASSERT_TRUE(admitted(server, 4));
  // The sockets are full: a newcomer takes the place of the connection that has waited longest
  // for its client, whoever's it is, and is served at once.
  RawClient newcomer(port, "127.0.0.5");
  EXPECT_TRUE(closed_without_reply(*held[0]));
  newcomer.send(request_text("GET", "/missing"));
  EXPECT_EQ(parse_reply(newcomer.read_all(CAP_WAIT_BOUND)).status, 404);
  EXPECT_FALSE(held[1]->closed_by_peer);
  held[2]->received.clear();
  EXPECT_NE(held[2]->read_until("event: keep-alive", CAP_WAIT_BOUND).find("event: keep-alive"), std::string::npos)
      << "the stream was closed";
  held.clear();
  ASSERT_TRUE(admitted(server, 0));
}

TEST(ConnectionCaps, AConnectionThatWaitsForItsClientHoldsNoPlaceAmongThoseBeingServed) {
  HandlerEnvironment env;
  ResetCaps reset;
  wait_long_for_clients();
  TestServer server;
  // One request worked on at a time, in all.
  set_caps(server.server.connection_caps, 1, 1, 0);
  int port = server.port();
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 6; ++i) {
    waiting.push_back(silent_client(port, "127.0.0.2"));
    // A head that comes while the one place is taken is closed unanswered, as the page retries
    // after any drop; once read, it waits for the rest of its body without a place.
    for (int tries = 0; tries < 5; ++tries) {
      auto posting = std::make_unique<RawClient>(port, "127.0.0.2");
      posting->send(request_text("POST", "/api/login", {"Content-Length: 10"}, "{", false));
      posting->read_all(WAITS_UNSERVED);
      if (posting->closed_by_peer) continue;
      waiting.push_back(std::move(posting));
      break;
    }
  }
  ASSERT_TRUE(admitted(server, 12)) << server.server.active_connections();
  // Whole requests from the same address and from another are served meanwhile.
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.2"}) {
    SCOPED_TRACE(source);
    RawClient client(port, source);
    client.send(request_text("GET", "/missing"));
    EXPECT_EQ(parse_reply(client.read_all(CAP_WAIT_BOUND)).status, 404);
  }
  // A worker gives its place back just after its reply has left.
  EXPECT_TRUE(wait_until([&] { return server.server.connection_caps.held() == 0; }, CAP_WAIT_BOUND))
      << server.server.connection_caps.held() << " places still held";
  // Once a while has passed, none of them is closed.
  waiting.front()->read_all(WAITS_UNSERVED);
  for (auto& client : waiting) {
    client->read_all(0.01);
    EXPECT_FALSE(client->closed_by_peer) << "a connection waiting for its client was closed";
  }
}

TEST(ConnectionCaps, EventStreamsBeyondTheCapAreClosedAtOnce) {
  HandlerEnvironment env;
  ResetCaps reset;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  set_caps(web::EVENT_STREAM_SLOTS, 2, 64, 0);
  TestServer server;
  auto open_stream = [&] {
    auto client = std::make_unique<RawClient>(server.port());
    client->send(request_text("GET", "/events?page=display"));
    return client;
  };
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < 2; ++i) {
    streams.push_back(open_stream());
    ASSERT_NE(streams.back()->read_until("data: {", CAP_WAIT_BOUND).find("data: {"), std::string::npos);
  }
  auto beyond = open_stream();
  EXPECT_TRUE(closed_without_reply(*beyond));
  EXPECT_EQ(web::EVENT_STREAM_SLOTS.held(), 2);
  // Other requests are served meanwhile.
  EXPECT_EQ(exchange(server.port(), request_text("GET", "/missing")).status, 404);

  // A stream that ends gives its slot to the next one.
  streams[0]->close();
  ASSERT_TRUE(wait_until([] { return web::EVENT_STREAM_SLOTS.held() == 1; }, CAP_WAIT_BOUND));
  auto next = open_stream();
  EXPECT_NE(next->read_until("data: {", CAP_WAIT_BOUND).find("data: {"), std::string::npos);
  EXPECT_FALSE(next->closed_by_peer);
  streams.clear();
  next->close();
  EXPECT_TRUE(wait_until([] { return web::EVENT_STREAM_SLOTS.held() == 0; }, CAP_WAIT_BOUND));
}

TEST(ConnectionCaps, TheComputersOwnAddressHasNoShareLimitAndKeepsAReserve) {
  HandlerEnvironment env;
  ResetCaps reset;
  web::CONNECTION_RULES.head_total = CAP_HEAD_LIMIT;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  TestServer server;
  set_caps(server.server.socket_caps, 6, 2, 3);
  int port = server.port();

  // Other addresses fill what is not reserved, each within its share, with streams, which never
  // give way: a newcomer among them is closed at once.
  std::vector<std::unique_ptr<RawClient>> held;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3"}) held.push_back(open_display_stream(port, source));
  ASSERT_TRUE(admitted(server, 3));
  auto beyond_reserve = silent_client(port, "127.0.0.4");
  EXPECT_TRUE(closed_without_reply(*beyond_reserve));
  // The computer itself takes the reserve, beyond the share of one address.
  for (int i = 1; i <= 3; ++i) {
    held.push_back(silent_client(port, "127.0.0.1"));
    ASSERT_TRUE(offered(server, i));
  }
  ASSERT_TRUE(admitted(server, 6));
  // Beyond the cap in all, the connection of its own that has waited longest gives way.
  RawClient more(port, "127.0.0.1");
  EXPECT_TRUE(closed_without_reply(*held[3]));
  more.send(request_text("GET", "/missing"));
  EXPECT_EQ(parse_reply(more.read_all(CAP_WAIT_BOUND)).status, 404);
  held.clear();
  ASSERT_TRUE(admitted(server, 0));

  // Event streams: one per other address, the reserve for the computer's own pages.
  set_caps(web::EVENT_STREAM_SLOTS, 4, 1, 2);
  auto open_stream = [&](const char* source) {
    auto client = std::make_unique<RawClient>(port, source);
    client->send(request_text("GET", "/events?page=display"));
    return client;
  };
  std::vector<std::unique_ptr<RawClient>> streams;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.1"}) {
    SCOPED_TRACE(source);
    streams.push_back(open_stream(source));
    ASSERT_NE(streams.back()->read_until("data: {", CAP_WAIT_BOUND).find("data: {"), std::string::npos);
  }
  // An address at its share gets none; nor does the computer's own beyond the cap in all, which
  // never takes another's. One that holds fewer than the heaviest takes the newest of its.
  for (const char* source : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(source);
    auto beyond = open_stream(source);
    EXPECT_TRUE(closed_without_reply(*beyond));
  }
  streams.push_back(open_stream("127.0.0.4"));
  EXPECT_NE(streams.back()->read_until("data: {", CAP_WAIT_BOUND).find("data: {"), std::string::npos);
  streams[1]->read_all(CAP_WAIT_BOUND);
  EXPECT_TRUE(streams[1]->closed_by_peer) << "the newest stream of the heaviest did not give way";
  EXPECT_FALSE(streams[0]->closed_by_peer);
  EXPECT_EQ(web::EVENT_STREAM_SLOTS.held(), 4);
  streams.clear();
  EXPECT_TRUE(wait_until([] { return web::EVENT_STREAM_SLOTS.held() == 0; }, CAP_WAIT_BOUND));
}

TEST(ConnectionCaps, AProxiedRequestCountsUnderItsClientsAddressOnceItsHeadIsRead) {
  HandlerEnvironment env;
  ResetCaps reset;
  wait_long_for_clients();
  TestServer server;
  set_caps(server.server.socket_caps, 8, 2, 4);
  int port = server.port();

  // Every request comes from the proxy on 127.0.0.1 and waits for its body.
  auto proxied = [&](const std::string& client) {
    auto connection = std::make_unique<RawClient>(port);
    connection->send(request_text("POST", "/api/login",
                                  {"X-Real-IP: " + client, "X-Forwarded-Proto: https", "Content-Length: 10"}, {}, false));
    return connection;
  };
  std::vector<std::unique_ptr<RawClient>> held;
  // Waits until `count` sockets are held under `client`, once the heads have been read.
  auto counted = [&](const std::string& client, int count) {
    return wait_until([&] { return server.server.socket_caps.held_by(client, ClientReach::forwarded) == count; },
                      CAP_WAIT_BOUND);
  };
  held.push_back(proxied("203.0.113.9"));
  held.push_back(proxied("203.0.113.9"));
  ASSERT_TRUE(counted("203.0.113.9", 2)) << "the requests' sockets never moved to their client";
  // One public client is held to one address's share.
  auto third = proxied("203.0.113.9");
  EXPECT_TRUE(closed_without_reply(*third));
  // The public together never reach the computer's reserve, whatever address the proxy names:
  // when the other addresses' part is full, the request that has waited longest gives way.
  held.push_back(proxied("203.0.113.10"));
  held.push_back(proxied("203.0.113.11"));
  ASSERT_TRUE(counted("203.0.113.10", 1) && counted("203.0.113.11", 1));
  ASSERT_TRUE(admitted(server, 4));
  held.push_back(proxied("203.0.113.12"));
  ASSERT_TRUE(counted("203.0.113.12", 1));
  // Which of them had waited longest depends on when each began to wait for its body; one of
  // them gave way, unanswered.
  int gave_way = 0;
  for (int i = 0; i < 4; ++i) {
    held[i]->read_all(WAITS_UNSERVED);
    gave_way += held[i]->closed_by_peer && held[i]->received.empty();
  }
  EXPECT_EQ(gave_way, 1);
  // The reserve is still whole for the computer's own requests.
  for (int i = 0; i < 4; ++i) held.push_back(silent_client(port, "127.0.0.1"));
  ASSERT_TRUE(admitted(server, 8));
  held.clear();
  ASSERT_TRUE(admitted(server, 0));
}

TEST(ConnectionCaps, AClientThatTakesNothingOfItsStreamIsResetAndLeavesTheOnlineList) {
  HandlerEnvironment env;
  ResetCaps reset;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.05;
  TestServer server;
  constexpr double STALL = 0.5;
  web::CONNECTION_RULES.write_stall = STALL;
  // A tiny receive buffer that is never read: the server's writes soon find no room.
  int small = 1024;
  RawClient unread(server.port(), "127.0.0.1", small);
  unread.send(request_text("GET", "/events?page=control"));
  auto listed = listed_pages;
  ASSERT_TRUE(wait_until([&] { return listed() == 1; }, CAP_WAIT_BOUND));
  // A page that reads keeps its stream meanwhile.
  RawClient reading(server.port());
  reading.send(request_text("GET", "/events?page=display"));
  ASSERT_NE(reading.read_until("data: {", CAP_WAIT_BOUND).find("data: {"), std::string::npos);

  // States pushed until the unread stream has gone: its slot and its place in the list are free.
  bool gone = wait_until([&] {
    broadcast();
    reading.received.clear();
    reading.read_until_deadline("", std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    return web::EVENT_STREAM_SLOTS.held() == 1 && listed() == 1;
  }, CAP_WAIT_BOUND, std::chrono::milliseconds(0));
  EXPECT_TRUE(gone) << web::EVENT_STREAM_SLOTS.held() << " streams open, " << listed() << " listed";
  EXPECT_FALSE(reading.closed_by_peer);
  // Reset: what was still queued for it is dropped, not delivered slowly for minutes.
  EXPECT_TRUE(unread.reset_by_peer(CAP_WAIT_BOUND));
}

TEST(ConnectionCaps, AStreamWrittenToSeldomIsResetOnceItsClientHasTakenNothingForTheStallLimit) {
  HandlerEnvironment env;
  ResetCaps reset;
  // Nothing but keep-alives: a few bytes at a time, which the send buffer would take for half an hour.
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.02;
  TestServer server;
  constexpr double STALL = 0.5;
  constexpr double RESET_BOUND = 10;
  web::CONNECTION_RULES.write_stall = STALL;
  for (const char* page : {"control", "display"}) {
    SCOPED_TRACE(page);
    RawClient unread(server.port(), "127.0.0.1", 1024);
    unread.send(request_text("GET", std::string("/events?page=") + page));
    ASSERT_TRUE(wait_until([] { return listed_pages() == 1; }, CAP_WAIT_BOUND));
    EXPECT_TRUE(wait_until([] { return listed_pages() == 0 && web::EVENT_STREAM_SLOTS.held() == 0; }, RESET_BOUND))
        << listed_pages() << " listed, " << web::EVENT_STREAM_SLOTS.held() << " streams open";
    EXPECT_TRUE(unread.ended_by_reset(RESET_BOUND)) << "the stream was reset, not closed";
  }
}

namespace {

// Opens a console's and a display's stream in turn, hands each to `check` once its first state has
// come, and closes it again.
template <class Check>
void check_page_streams(TestServer& server, Check check) {
  for (const char* page : {"control", "display"}) {
    SCOPED_TRACE(page);
    RawClient client(server.port());
    client.send(request_text("GET", std::string("/events?page=") + page));
    ASSERT_NE(client.read_until("data: {", CAP_WAIT_BOUND).find("data: {"), std::string::npos);
    check(client);
    client.close();
    ASSERT_TRUE(wait_until([] { return web::EVENT_STREAM_SLOTS.held() == 0; }, CAP_WAIT_BOUND));
  }
}

}  // namespace

TEST(ConnectionCaps, AnEventStreamsSocketHoldsAFewFramesNotTheSystemsMaximum) {
  HandlerEnvironment env;
  ResetCaps reset;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  TestServer server;
  // What a client that takes nothing can make the system hold for it: a good many frames, far
  // below the megabytes the system would let a socket's buffer grow to.
  constexpr int HELD_BOUND = 256 * 1024;
  check_page_streams(server, [&](RawClient& client) {
    int held = server_socket_option(server.port(), client.local_port(), SOL_SOCKET, SO_SNDBUF);
    EXPECT_GT(held, 0) << "the connection was not found";
    EXPECT_LE(held, HELD_BOUND);
  });
}

TEST(ConnectionCaps, AnEventStreamsPeerThatVanishedIsFoundWithinAMinuteEvenWhenNothingWaitsForIt) {
  HandlerEnvironment env;
  ResetCaps reset;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  TestServer server;
  // A computer whose network went away sends no reset: the system must probe an idle link and give
  // up by itself, within the minute that a client gets to take what waits for it.
  constexpr int FOUND_WITHIN_SECONDS = 60;
  check_page_streams(server, [&](RawClient& client) {
    auto option = [&](int level, int name) { return server_socket_option(server.port(), client.local_port(), level, name); };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1) << "an idle link is probed";
    const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = option(IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_GT(idle, 0);
    EXPECT_GT(interval, 0);
    EXPECT_GT(count, 0);
    EXPECT_LE(idle + interval * count, FOUND_WITHIN_SECONDS) << idle << " s idle, " << count << " probes " << interval << " s apart";
  });
}
