// The caps on what slow or many clients may hold at once, over real connections from several
// loopback addresses: connections still sending their head (in all and per address) and open
// event streams. A connection beyond a cap is closed at once, without a reply.
#include <memory>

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

struct ResetCaps {
  ~ResetCaps() {
    web::HANDLER_TIMINGS = {};
    web::EVENT_STREAM_SLOTS.limit = 2000;
  }
};

// A client that opens a connection and sends nothing: it holds a place among the heads.
std::unique_ptr<RawClient> silent_client(int port, const char* source) { return std::make_unique<RawClient>(port, source); }

// Whether the server closed `client` without a word, within a bound far below the head limit.
bool closed_without_reply(RawClient& client) {
  client.read_all(CLOSED_AT_ONCE_BOUND);
  return client.closed_by_peer && client.received.empty();
}

}  // namespace

TEST(ConnectionCaps, HeadsBeyondTheCapsAreClosedAtOnceAndAFinishedHeadFreesItsPlace) {
  HandlerEnvironment env;
  ResetCaps reset;
  web::HANDLER_TIMINGS.head_total = CAP_HEAD_LIMIT;
  web::HANDLER_TIMINGS.sse_wait = 0.2;
  TestServer server;
  server.server.max_head_connections = 3;
  server.server.max_head_connections_per_address = 2;
  int port = server.port();
  auto admitted = [&](int count) {
    return wait_until([&] { return server.server.active_connections() == count; }, CAP_WAIT_BOUND);
  };

  std::vector<std::unique_ptr<RawClient>> held;
  held.push_back(silent_client(port, "127.0.0.2"));
  held.push_back(silent_client(port, "127.0.0.2"));
  ASSERT_TRUE(admitted(2));
  // One address is held to its share; another still gets in.
  auto third_from_one = silent_client(port, "127.0.0.2");
  EXPECT_TRUE(closed_without_reply(*third_from_one));
  held.push_back(silent_client(port, "127.0.0.3"));
  ASSERT_TRUE(admitted(3));
  // The cap in all holds for every address.
  auto beyond_all = silent_client(port, "127.0.0.4");
  EXPECT_TRUE(closed_without_reply(*beyond_all));
  EXPECT_EQ(server.server.active_connections(), 3);

  // A head read in full gives its place back, though its connection stays open as a stream.
  held[0]->send(request_text("GET", "/events?page=display"));
  ASSERT_NE(held[0]->read_until("data: {", CAP_WAIT_BOUND).find("data: {"), std::string::npos);
  held.push_back(silent_client(port, "127.0.0.4"));
  ASSERT_TRUE(admitted(4));
  EXPECT_FALSE(held[0]->closed_by_peer);

  // A connection that ends before its head gives its place back too.
  held[1]->close();
  ASSERT_TRUE(admitted(3));
  RawClient again(port, "127.0.0.2");
  again.send(request_text("GET", "/missing"));
  EXPECT_EQ(parse_reply(again.read_all(CAP_WAIT_BOUND)).status, 404);
  held.clear();
}

TEST(ConnectionCaps, EventStreamsBeyondTheCapAreClosedAtOnce) {
  HandlerEnvironment env;
  ResetCaps reset;
  web::HANDLER_TIMINGS.sse_wait = 0.2;
  web::EVENT_STREAM_SLOTS.limit = 2;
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
  EXPECT_EQ(web::EVENT_STREAM_SLOTS.open(), 2);
  // Other requests are served meanwhile.
  EXPECT_EQ(exchange(server.port(), request_text("GET", "/missing")).status, 404);

  // A stream that ends gives its slot to the next one.
  streams[0]->close();
  ASSERT_TRUE(wait_until([] { return web::EVENT_STREAM_SLOTS.open() == 1; }, CAP_WAIT_BOUND));
  auto next = open_stream();
  EXPECT_NE(next->read_until("data: {", CAP_WAIT_BOUND).find("data: {"), std::string::npos);
  EXPECT_FALSE(next->closed_by_peer);
  streams.clear();
  next->close();
  EXPECT_TRUE(wait_until([] { return web::EVENT_STREAM_SLOTS.open() == 0; }, CAP_WAIT_BOUND));
}
