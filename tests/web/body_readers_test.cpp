// Body readers on scripted requests, and the idle limit on the request head.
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
  web::HANDLER_TIMINGS.head_idle = 0.3;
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
  web::HANDLER_TIMINGS = {};
}
