// The members' event streams through the real server: the head, ASCII frames, keep-alives,
// the one-stream rule, relayed signals and every way a stream ends.
#include <atomic>
#include <thread>

#include "core/event_stream.h"
#include "web/intercom_fixture.h"

using namespace corvale;
using namespace corvale::testing;
using web::intercom::INTERCOM;

namespace {

using IntercomEvents = IntercomServer;

// The room is shared with the server's threads, which run in this same process, so both the lookup
// and the flag are read under its lock. A member that is no longer in the room also counts as not
// streaming.
bool streaming(const Json& joined) {
  std::lock_guard guard(INTERCOM.room.lock);
  web::intercom::MemberPtr m = INTERCOM.room.find(joined["id"].get<std::string>());
  return m && m->streaming;
}

// Polls until the member's stream flag is false or the time runs out.
bool stream_released(const Json& joined, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!streaming(joined)) return true;
    // The sleep falls outside the room's lock, which streaming() has already given back, so the
    // server can release the flag in the meantime.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

TEST_F(IntercomEvents, HeadFramesAndKeepAlive) {
  std::vector<std::string> headers = lan("10.1.0.1", true);
  Json joined = join("对讲 Desk", headers);
  Stream stream(plain->port(), events_request(joined, headers));
  Json first = stream.next();
  ASSERT_FALSE(first.is_null()) << stream.client.received;
  // The text read so far holds the head and the first frame together, so the frame ends up as the
  // body of the parsed reply.
  Reply head = parse_reply(stream.text);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(head.header("X-Accel-Buffering"), "no");
  // A stream has no length that could be announced.
  EXPECT_EQ(head.header("Content-Length"), "");
  EXPECT_EQ(head.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(first, joined["state"]) << "the join's own state comes first";
  std::string body = head.body;
  EXPECT_EQ(body.rfind("data: {\"type\": \"state\", \"revision\": ", 0), 0u) << body;
  // Looks at the raw bytes, since a JSON parser would turn the escapes back into the two
  // characters and hide whether they were sent as ASCII.
  EXPECT_NE(body.find(R"("name": "\u5bf9\u8bb2 Desk")"), std::string::npos) << body;
  EXPECT_EQ(body.substr(body.size() - 2), "\n\n");
  // The loop variable is unsigned on purpose: where char is signed, a byte from 0x80 up would be
  // negative and pass the comparison.
  for (unsigned char c : stream.text) ASSERT_LT(c, 0x80) << "frames are pure ASCII";

  // An idle stream gets a keep-alive about every second.
  auto started = std::chrono::steady_clock::now();
  // The limit of 3 seconds lies above the bound of 2 checked below, so a keep-alive after 2.5
  // seconds is reported as late and not as missing.
  stream.client.read_until("event: keep-alive\ndata:\n\n", 3);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_NE(stream.client.received.find("event: keep-alive\ndata:\n\n"), std::string::npos);
  EXPECT_LT(waited, 2.0);
}

TEST_F(IntercomEvents, RefusalsBeforeTheHead) {
  std::vector<std::string> headers = lan("10.1.1.1", true);
  Json joined = join("Desk", headers);
  // Stays open through the whole table, as the first case needs a running stream to be refused.
  Stream open(plain->port(), events_request(joined, headers));
  ASSERT_FALSE(open.next().is_null());
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::string> headers;
    int status;
    const char* code;
  };
  std::string id = joined["id"];
  std::string token = joined["token"];
  // The member is streaming during every case, yet only the fully valid request gets 409 "stream".
  // A wrong token, a foreign owner or a missing login is therefore answered before the one-stream
  // rule comes into play.
  for (const Case& c : std::initializer_list<Case>{
           {"a second stream", "/intercom/api/events?id=" + id + "&token=" + token, headers, 409, "stream"},
           {"no id", "/intercom/api/events?token=" + token, headers, 400, "message"},
           {"wrong token", "/intercom/api/events?id=" + id + "&token=x", headers, 401, "expired"},
           {"no token", "/intercom/api/events?id=" + id, headers, 401, "expired"},
           {"another owner", "/intercom/api/events?id=" + id + "&token=" + token, lan("10.1.1.2", true), 401, "expired"},
           {"no authorisation", "/intercom/api/events?id=" + id + "&token=" + token, lan("10.1.1.3"), 401, "login"},
       }) {
    SCOPED_TRACE(c.what);
    Reply reply = exchange(plain->port(), request_text("GET", c.target, c.headers));
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.json(), error(c.code));
  }
  // The first stream keeps running.
  ASSERT_EQ(command(joined, Json{{"action", "talk"}, {"sequence", 0}, {"down", true}}, headers).status, 200);
  // This is the next event after the join's state, so the refused requests put none of their own
  // into the member's queue.
  EXPECT_EQ(open.next()["speaker"], joined["id"]);
  set_intercom(false);
  // The same request that got "stream" above now gets "disabled", so the switch is looked at
  // before the stream flag.
  Reply off = exchange(plain->port(), request_text("GET", "/intercom/api/events?id=" + id + "&token=" + token, headers));
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(off.json(), error("disabled"));
}

TEST_F(IntercomEvents, SignalsReachTheAddresseeOnly) {
  std::vector<std::string> a_headers = lan("10.1.2.1", true);
  std::vector<std::string> b_headers = lan("10.1.2.2", true);
  Json a = join("A", a_headers);
  Json b = join("B", b_headers);
  Stream b_stream(plain->port(), events_request(b, b_headers));
  EXPECT_EQ(b_stream.next()["members"].size(), 2u);
  // The additional field must not reach B: the relayed offer is compared below with one that has
  // only "type" and "sdp".
  Json offer{{"type", "offer"}, {"sdp", "v=0 sdp"}, {"extra", 1}};
  ASSERT_EQ(command(a, Json{{"action", "signal"}, {"to", b["id"]}, {"signal", offer}}, a_headers).status, 200);
  Json candidate{{"type", "candidate"}, {"candidate", Json{{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"}}}, {"x", 2}};
  ASSERT_EQ(command(a, Json{{"action", "signal"}, {"to", b["id"]}, {"signal", candidate}}, a_headers).status, 200);
  std::string before = b_stream.text.size() ? b_stream.text : "";
  EXPECT_EQ(b_stream.next(), (Json{{"type", "signal"}, {"from", a["id"]}, {"signal", Json{{"type", "offer"}, {"sdp", "v=0 sdp"}}}}));
  // Comparing parsed JSON says nothing about spacing or the order of keys, so the frame is also
  // looked for as text, with the blank line that ends it.
  EXPECT_NE(b_stream.text.find(R"(data: {"type": "signal", "from": ")" + a["id"].get<std::string>() +
                               R"(", "signal": {"type": "offer", "sdp": "v=0 sdp"}})" + "\n\n"),
            std::string::npos);
  // Unlike the offer, the candidate is expected back whole, with its "x".
  EXPECT_EQ(b_stream.next()["signal"], candidate);
  // A has had no stream until now, so its queue still holds both states in order: its own join
  // with one member, then B's with two.
  Stream a_stream(plain->port(), events_request(a, a_headers));
  EXPECT_EQ(a_stream.next()["members"].size(), 1u);
  EXPECT_EQ(a_stream.next()["members"].size(), 2u) << "A's queue holds the two states only";
  // Waits for one more frame, so that a signal wrongly sent back to A would have time to show up.
  a_stream.client.read_until("\n\n", 1.5);
  EXPECT_EQ(a_stream.client.received.find("signal"), std::string::npos);
}

TEST_F(IntercomEvents, StreamsEndAndTheFlagIsReleased) {
  std::vector<std::string> headers = lan("10.1.3.1", true);
  Json joined = join("Desk", headers);
  {
    // The inner block ends the client's side: leaving it destroys the stream object, and the
    // server has to find out by itself.
    Stream first(plain->port(), events_request(joined, headers));
    ASSERT_FALSE(first.next().is_null());
    EXPECT_TRUE(streaming(joined));
  }
  // The client went away; the stream notices within about a second and frees the member.
  EXPECT_TRUE(stream_released(joined, 3));
  {
    // A client that hangs up before reading anything.
    RawClient quick(plain->port());
    quick.send(events_request(joined, headers));
    // Closes without waiting for the head, so the server may meet the hang-up at any point of
    // opening the stream.
    quick.close();
  }
  // Until the old stream has noticed, a new one is refused with "stream"; within about a
  // second the member may open one again.
  auto started = std::chrono::steady_clock::now();
  std::unique_ptr<Stream> again;
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(4)) {
    again = std::make_unique<Stream>(plain->port(), events_request(joined, headers));
    std::string head = again->client.read_until("\r\n\r\n", 2);
    if (head.rfind("HTTP/1.0 200", 0) == 0 || head.rfind("HTTP/1.1 200", 0) == 0) break;
    // The only refusal accepted here is the one for a stream that is still held; it is a complete
    // reply, so it can be read to its end.
    EXPECT_NE(again->client.read_all(2).find("\"stream\""), std::string::npos) << head;
    // Leaves the pointer null if the time runs out, which is what the assertion after the loop
    // relies on.
    again.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(again) << "the same member opens a new stream";
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.5);

  // Switching the intercom off ends every stream within about a second, with no closing frame.
  Json other = join("Other", lan("10.1.3.2", true));
  Stream second(plain->port(), events_request(other, lan("10.1.3.2", true)));
  ASSERT_FALSE(second.next().is_null());
  // The state of the member's own join went out on the very first stream and isn't repeated on a
  // new one, so the first event here is already the one with two members.
  EXPECT_EQ(again->next()["members"].size(), 2u) << "the other join reached the open stream";
  // Drops what came before the switch, so that the comparison at the end sees only later bytes.
  again->client.received.clear();
  set_intercom(false);
  started = std::chrono::steady_clock::now();
  // The two reads run one after the other, but both streams are ending at the same time, so the
  // second adds little to the measured wait.
  again->client.read_all(5);
  second.client.read_all(5);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(again->client.closed_by_peer);
  EXPECT_TRUE(second.client.closed_by_peer);
  EXPECT_LT(waited, 3.0);
  std::string after_off = again->client.received;
  const std::string keep_alive = "event: keep-alive\ndata:\n\n";
  // Takes out one keep-alive per pass, searching from the start again, until none is left;
  // whatever remains would be a closing frame.
  for (std::size_t at; (at = after_off.find(keep_alive)) != std::string::npos;) after_off.erase(at, keep_alive.size());
  EXPECT_EQ(after_off, "") << "no closing frame, only keep-alives";
  EXPECT_FALSE(streaming(joined));
  EXPECT_FALSE(streaming(other));
}

TEST_F(IntercomEvents, AStreamWhoseClientTakesNothingIsResetWithinTheStallLimit) {
  constexpr double STALL = 0.5;
  constexpr double RESET_BOUND = 10;
  // Set before the stream is opened, so that its writes run under the short limit.
  web::CONNECTION_RULES.write_stall = STALL;
  std::vector<std::string> a_headers = lan("10.1.6.1", true);
  std::vector<std::string> b_headers = lan("10.1.6.2", true);
  Json a = join("A", a_headers);
  Json b = join("B", b_headers);
  // B's client reads nothing through a tiny buffer; a few offers are more than its system takes,
  // and then only keep-alives follow, far too few to fill the server's send buffer.
  RawClient unread(plain->port(), "127.0.0.1", 1024);
  unread.send(events_request(b, b_headers));
  // The client must not read, so the member's flag is the only sign that the stream is running.
  ASSERT_TRUE(wait_until([&] { return streaming(b); }, RESET_BOUND));
  // Each sdp has 1504 characters, so the four offers below carry over 6000 bytes towards a client
  // that asked for a buffer of 1024.
  Json offer{{"type", "offer"}, {"sdp", "v=0 " + std::string(1500, 'x')}};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(command(a, Json{{"action", "signal"}, {"to", b["id"]}, {"signal", offer}}, a_headers).status, 200);
  // Expects a reset and not an orderly close, which would still have to wait behind the data that
  // the client doesn't take. The 10 seconds only leave room for a slow machine.
  EXPECT_TRUE(unread.reset_by_peer(RESET_BOUND));
  EXPECT_TRUE(stream_released(b, RESET_BOUND));
}

TEST_F(IntercomEvents, RemovedMemberEndsItsStream) {
  std::vector<std::string> headers = lan("10.1.4.1", true);
  Json joined = join("Desk", headers);
  Stream stream(plain->port(), events_request(joined, headers));
  ASSERT_FALSE(stream.next().is_null());
  // The leave command arrives on a connection of its own; the open stream must notice that its
  // member is gone and end.
  ASSERT_EQ(command(joined, Json{{"action", "leave"}}, headers).status, 200);
  stream.client.read_all(5);
  EXPECT_TRUE(stream.client.closed_by_peer);
}

// The server stops: an open stream ends at its next wake-up and frees its member, while one
// opened afterwards (a connection that was already being served) is left alone.
TEST_F(IntercomEvents, OpenStreamsEndWhenTheServerStops) {
  std::vector<std::string> headers = lan("10.1.7.1", true);
  Json joined = join("Desk", headers);
  Stream open(plain->port(), events_request(joined, headers));
  ASSERT_FALSE(open.next().is_null());
  // Ends the streams without stopping the server, which is why another one can be opened further
  // down.
  end_open_event_streams();
  open.client.read_all(5);
  EXPECT_TRUE(open.client.closed_by_peer);
  // The member has to be free before the next stream is opened, or that one would be refused with
  // "stream".
  EXPECT_TRUE(stream_released(joined, 5));

  Stream later(plain->port(), events_request(joined, headers));
  later.client.read_until("event: keep-alive\ndata:\n\n", 5);
  EXPECT_EQ(parse_reply(later.client.received).status, 200) << later.client.received;
  EXPECT_NE(later.client.received.find("event: keep-alive\ndata:\n\n"), std::string::npos) << "the later stream goes on";
  EXPECT_FALSE(later.client.closed_by_peer);
}

// Saves, joins, commands, streams and status reads at once: the lock order must hold.
TEST_F(IntercomEvents, ConcurrentUseFinishes) {
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  std::vector<std::string> console = lan("10.1.5.1", true);
  lan("10.1.5.2", true);
  // The workers hold references to this function's locals, so all of them have to be joined before
  // it returns.
  workers.emplace_back([&] {
    while (!stop) {
      Reply saved = post("/intercom/api/config", Json{{"enabled", true}}, console);
      EXPECT_EQ(saved.status, 200) << saved.raw;
      ++done;
    }
  });
  for (int worker = 0; worker < 2; ++worker)
    workers.emplace_back([&, worker] {
      std::vector<std::string> headers = lan("10.1.5." + std::to_string(worker + 2), true);
      while (!stop) {
        Reply reply = post("/intercom/api/join", Json{{"name", "W" + std::to_string(worker)}}, headers);
        // A refused join is simply tried again, and the loop condition looks at the stop flag
        // first.
        if (reply.status != 200) continue;
        Json joined = reply.json();
        Stream stream(plain->port(), events_request(joined, headers));
        // The sequence runs 0, 1, 2, 3, so the key goes down, up, down, up, unless the stop comes
        // in between.
        for (long long sequence = 0; sequence < 4 && !stop; ++sequence) {
          Reply talk = command(joined, Json{{"action", "talk"}, {"sequence", sequence}, {"down", sequence % 2 == 0}}, headers);
          EXPECT_TRUE(talk.status == 200 || talk.status == 401) << talk.raw;  // a save may have emptied the room
        }
        // The result is ignored, because a save may have removed the member by now. The stream
        // closes at the end of each pass.
        stream.next(1);
        ++done;
      }
    });
  workers.emplace_back([&] {
    while (!stop) {
      EXPECT_EQ(get("/intercom/api/config", console).status, 200);
      EXPECT_EQ(local_get("/intercom/api/diagnostics").status, 200);
      ++done;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(4));
  stop = true;
  // Threads that block each other for good would show up as a hang here, not as a failed
  // expectation.
  for (std::thread& worker : workers) worker.join();
  // Counts the rounds of all workers together, so that a run in which hardly anything got done
  // doesn't pass.
  EXPECT_GT(done.load(), 10);
}
