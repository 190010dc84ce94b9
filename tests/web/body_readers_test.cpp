// Body readers on scripted requests, and the time limit on the request head.
#include <tuple>

#include "common/atomic_file.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {
std::string post_text(const std::optional<std::string>& length, const std::string& body) {
  std::string text = "POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (length) text += "Content-Length: " + *length + "\r\n";
  return text + "\r\n" + body;
}
}  // namespace

TEST(BodyReaders, ReadJson) {
  HandlerEnvironment env;
  auto read = [](const std::optional<std::string>& length, const std::string& body, std::int64_t max = 65536) {
    ParsedRequest request(post_text(length, body));
    return request.handler._read_json(max);
  };
  EXPECT_EQ(read(std::nullopt, ""), Json::object());
  EXPECT_EQ(read("0", "ignored"), Json::object());
  EXPECT_EQ(read("9", "[1, 2, 3]"), Json::parse("[1, 2, 3]"));  // not necessarily an object
  EXPECT_EQ(read("5", "{bad}"), std::nullopt);
  EXPECT_EQ(read("3", "\"\xff\""), std::nullopt);
  EXPECT_EQ(read("5", "\xEF\xBB\xBF{}"), std::nullopt);  // a byte-order mark is broken JSON
  EXPECT_EQ(read("3", "[1]", 2), std::nullopt);          // above the limit: not read
  EXPECT_EQ(read("3", "[1]", 3), Json::parse("[1]"));
  Json special = *read("16", "{\"v\": [NaN, 1]} ");
  EXPECT_TRUE(std::isnan(special["v"][0].get<double>()));
}

TEST(BodyReaders, UploadToTempCopiesWithinTheLimit) {
  HandlerEnvironment env;
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  {
    ParsedRequest request(post_text("5", "hello"));
    auto file = request.handler._read_upload_to_temp(5, ".pdf");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename().string().rfind("corvale-upload-", 0), 0u);
    EXPECT_EQ(file->extension(), ".pdf");
    EXPECT_EQ(read_file(*file), "hello");
    std::filesystem::remove(*file);
  }
  for (auto [length, body, max] : {std::tuple{"0", "", 5}, std::tuple{"6", "hello!", 5}, std::tuple{"9", "cut", 100}}) {
    ParsedRequest request(post_text(std::string(length), body));
    EXPECT_EQ(request.handler._read_upload_to_temp(max), std::nullopt) << length;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));  // a shortened copy leaves nothing behind
}

TEST(BodyReaders, SilentClientsAreDroppedAfterTheHeadLimit) {
  HandlerEnvironment env;
  web::CONNECTION_RULES.head_total = 0.3;
  {
    TestServer server;
    RawClient silent(server.port());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(server.port(), request_text("GET", "/missing")).status, 404);  // others are served
    silent.read_all(10);
    EXPECT_TRUE(silent.closed_by_peer);
    EXPECT_EQ(silent.received, "");  // dropped without a reply
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // The connection threads read the timings: they go back once the server has waited for them.
  web::CONNECTION_RULES = {};
  web::EVENT_STREAM_TIMINGS = {};
}

TEST(BodyReaders, TheHeadLimitCountsFromTheConnectionsStartWhileBodiesAndStreamsKeepTheirOwn) {
  HandlerEnvironment env;
  constexpr double HEAD_LIMIT = 1.0;
  constexpr auto PACE = std::chrono::milliseconds(200);  // far below the limit between two bytes
  web::CONNECTION_RULES.head_total = HEAD_LIMIT;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  {
    TestServer server;
    // Sends `slow` a byte at a time after `quick` at once, until the server closes or all is sent;
    // whether all of `slow` went out.
    auto trickle = [&](RawClient& client, const std::string& quick, const std::string& slow) {
      client.send(quick);
      for (char byte : slow) {
        client.read_until_deadline("", std::chrono::steady_clock::now() + PACE);
        if (client.closed_by_peer) return false;
        client.send(std::string(1, byte));
      }
      return true;
    };
    struct Case {
      const char* name;
      std::string quick, slow;
      bool answered;
    };
    std::string head = request_text("GET", "/missing", {"X-Padding: " + std::string(40, 'p')});
    std::string post = request_text("POST", "/missing", {}, "{}" + std::string(10, ' '));
    std::size_t body_at = post.find("\r\n\r\n") + 4;
    for (const Case& c : {Case{"a head a byte at a time", "", head, false},
                          Case{"a body a byte at a time", post.substr(0, body_at), post.substr(body_at), true}}) {
      SCOPED_TRACE(c.name);
      RawClient client(server.port());
      bool sent = trickle(client, c.quick, c.slow);
      EXPECT_EQ(sent, c.answered);
      client.read_all(30);
      EXPECT_TRUE(client.closed_by_peer);
      if (c.answered) EXPECT_EQ(parse_reply(client.received).status, 404) << client.received;
      else EXPECT_EQ(client.received, "");  // dropped without a reply
    }

    // An event stream outlives the head limit: its head came in time.
    RawClient stream(server.port());
    stream.send(request_text("GET", "/events?page=display"));
    ASSERT_NE(stream.read_until("data: {", 30).find("data: {"), std::string::npos);
    stream.received.clear();
    stream.read_until_deadline("", std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(2 * HEAD_LIMIT)));
    EXPECT_FALSE(stream.closed_by_peer);
    stream.received.clear();
    EXPECT_NE(stream.read_until("event: keep-alive\ndata:\n\n", 30).find("event: keep-alive\ndata:\n\n"), std::string::npos);
  }
  web::CONNECTION_RULES = {};
  web::EVENT_STREAM_TIMINGS = {};
}

TEST(BodyReaders, ABodyBelowTheAverageRateAfterItsGraceIsRefused) {
  HandlerEnvironment env;
  constexpr double GRACE = 0.5;
  web::CONNECTION_RULES.body_rate_grace = GRACE;
  web::CONNECTION_RULES.body_min_rate = 40;  // bytes per second
  {
    TestServer server;
    struct Case {
      const char* name;
      std::size_t bytes_per_step;  // one step every 0.1 s, each well within the idle limit
      int status;
    };
    const std::string post = request_text("POST", "/missing", {}, "{}" + std::string(98, ' '));
    const std::size_t body_at = post.find("\r\n\r\n") + 4;
    for (const Case& c : {Case{"10 bytes a second", 1, 408}, Case{"80 bytes a second", 8, 404}}) {
      SCOPED_TRACE(c.name);
      RawClient client(server.port());
      client.send(post.substr(0, body_at));
      auto start = std::chrono::steady_clock::now();
      for (std::size_t at = body_at; at < post.size() && !client.closed_by_peer; at += c.bytes_per_step) {
        client.read_until_deadline("", std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (client.received.empty()) client.send(post.substr(at, c.bytes_per_step));
      }
      client.read_all(30);
      EXPECT_EQ(parse_reply(client.received).status, c.status) << client.received;
      // The slow one is refused soon after its grace, long before its body could have come.
      if (c.status == 408) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      }
    }
  }
  web::CONNECTION_RULES = {};
  web::EVENT_STREAM_TIMINGS = {};
}
