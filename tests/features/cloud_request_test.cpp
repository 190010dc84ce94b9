// The cloud request core against a fake cloud on loopback: what each request carries, every
// kind of answer and failure, the time limits (scaled down) and the end of a revoked token.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud_fixture.h"
#include "common/digest.h"
#include "features/cloud_request.h"
#include "host/test_certificates.h"
#include "support/server_process.h"

using namespace corvale;
using namespace corvale::features::cloud;
using namespace corvale::testing_cloud;
namespace fs = std::filesystem;

namespace {

// A CorvaleServerError fills message and status. Another exception leaves status 0 and sets other,
// so a test can tell an expected refusal from an unexpected one.
struct Failure {
  std::string message;
  int status = 0;
  bool other = false;  // a failure that is no CorvaleServerError
};

// The specific handler stands first, since the general one would mark what it catches as other.
Failure failure_of(const CloudRequest& request) {
  try {
    _request(request);
  } catch (const CorvaleServerError& error) {
    return {error.what(), error.status()};
  } catch (const std::exception& error) {
    return {error.what(), 0, true};
  }
  return {"<no failure>", 0};
}

// The method is in lower case and the endpoint has no leading slash, so the tests also see both
// put right on the wire. An empty token sends the request without a credential.
CloudRequest search_with(std::string token = "tok-abc") {
  return {.method = "get", .endpoint = "songs/search", .query = {{"q", "a b/c"}, {"limit", 10}}, .token = std::move(token)};
}

// Accepts, reads the request and answers its head and then one byte every `gap`, for ever.
class DripService {
 public:
  // Listens before the thread starts, so the port can be asked for as soon as the constructor
  // returns. One client is served, then the thread ends.
  explicit DripService(std::chrono::milliseconds gap) : gap_(gap) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel choose a free one. It is read back with getsockname
    // below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      int client = ::accept(fd_, nullptr, nullptr);
      // The destructor shuts the listening socket down, which ends a waiting accept with an error
      // when no client ever came.
      if (client < 0) return;
      char buffer[4096];
      ::recv(client, buffer, sizeof buffer, 0);
      // The promised million bytes never arrive in the time of a test: at one byte every 200 ms
      // they would take more than two days. The client therefore has to give up by itself.
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
      ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      while (!stop_ && ::send(client, " ", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(gap_);
      ::close(client);
    });
  }
  // The order matters. The flag ends the sending loop, the shutdown wakes accept, and the join
  // comes before the close so the thread never uses a descriptor number that has been handed out
  // again. Destroying a thread that is still joinable would end the process.
  ~DripService() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  std::chrono::milliseconds gap_;
  int fd_ = -1;
  int port_ = 0;
  // Set by the destructor while the service thread reads it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(CloudLoopback, OnlyLoopbackHostsMayUsePlainHttp) {
  for (auto [host, expected] : std::initializer_list<std::pair<const char*, bool>>{
           {"localhost", true}, {" LocalHost ", true}, {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true},
           {"0.0.0.0", false}, {"192.168.1.5", false}, {"sub.localhost", false}, {"localhost.example", false},
           {"", false}, {"::", false}}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(_is_loopback(host), expected);
  }
}

TEST(CloudQueryText, FormEncodingAndDroppedItems) {
  // Null and the empty string drop an item together with its key. The number 0 is a value and
  // stays, as the last case shows.
  EXPECT_EQ(form_query({{"a", ""}, {"limit", 10}, {"b", nullptr}}), "limit=10");
  EXPECT_EQ(form_query({{"a", ""}}), "");
  // A blank becomes a plus sign, the slash is escaped, the tilde is kept, and é is escaped as its
  // two UTF-8 bytes.
  EXPECT_EQ(form_query({{"q", "a b/c~é"}, {"n", 0}}), "q=a+b%2Fc~%C3%A9&n=0");
}

TEST_F(CloudClient, RequestCarriesExactlyTheHeadersAndBodyItShould) {
  TestListener cloud_service([](const SeenRequest&) { return http_reply(200, R"({"results": []})"); });
  point_at(cloud_service);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces.
  EXPECT_EQ(_request(search_with()), (Json{{"results", Json::array()}}));
  EXPECT_EQ(_request({.method = "post", .endpoint = "/submissions", .payload = Json{{"name", "奇异恩典"}},
                      .locale = "zh-TW"}),
            (Json{{"results", Json::array()}}));
  // The locale is compared exactly: "zh-TW" above gives a header, "zh-tw" here gives none.
  _request({.method = "GET", .endpoint = "/counts", .token = "t", .locale = "zh-tw"});
  auto seen = cloud_service.requests();
  // ASSERT, because the lines below index three requests and would read past the end if one were
  // missing.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/songs/search?q=a+b%2Fc&limit=10");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("user-agent"), "CorvaleDock/12.0.0");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-abc");
  // A request without a payload announces no content type, and one without a locale names none.
  for (const char* absent : {"content-type", "x-corvale-locale", "cookie", "expect"}) EXPECT_FALSE(seen[0].has(absent)) << absent;
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen[1].header("x-corvale-locale"), "zh-TW");
  EXPECT_FALSE(seen[1].has("authorization"));
  // Compared byte by byte: a blank follows the colon, and Chinese text is sent as UTF-8 and not as
  // escapes.
  EXPECT_EQ(seen[1].body, R"({"name": "奇异恩典"})");
  EXPECT_FALSE(seen[2].has("x-corvale-locale"));
}

TEST_F(CloudClient, AddressChecksComeBeforeAnyConnection) {
  for (auto [url, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {"", "云诗歌服务器尚未配置"},
           {"ftp://x", "云诗歌服务器地址无效"},
           {"not a url", "云诗歌服务器地址无效"},
           {"http://192.168.1.5", "云诗歌服务器必须使用 HTTPS"},
           {"http://0.0.0.0:9", "云诗歌服务器必须使用 HTTPS"},
           {"http://localhost.example", "云诗歌服务器必须使用 HTTPS"}}) {
    SCOPED_TRACE(url);
    API_URL = url;
    Failure failure = failure_of(search_with(""));
    EXPECT_EQ(failure.message, message);
    EXPECT_EQ(failure.status, 503);
  }
}

TEST_F(CloudClient, AnswersAndTheirFailures) {
  struct Case {
    const char* name;
    std::string reply;
    Json answer;  // null: a failure is expected
    std::string message;
    int status;
  };
  const std::string bom = "\xEF\xBB\xBF{}";
  // In a 200 answer "ok": false is plain data and no failure, but the body must be a JSON object
  // or empty. For an error status the message is the first non-empty text of "error" and "detail",
  // else one made from the number. The status itself is passed on, except for the redirect, which
  // becomes 502.
  for (const Case& c : std::initializer_list<Case>{
           {"object", http_reply(200, R"({"ok": false, "n": 1})"), Json{{"ok", false}, {"n", 1}}, "", 0},
           {"no content", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", Json::object(), "", 0},
           {"empty 200", http_reply(200, ""), Json::object(), "", 0},
           {"array", http_reply(200, "[]"), nullptr, "云诗歌服务器返回了无效数据", 502},
           {"null", http_reply(200, "null"), nullptr, "云诗歌服务器返回了无效数据", 502},
           {"NaN", http_reply(200, R"({"a": NaN})"), nullptr, "云诗歌服务器返回了无效数据", 502},
           {"byte-order mark", http_reply(200, bom), nullptr, "云诗歌服务器返回了无效数据", 502},
           {"not UTF-8", http_reply(200, "{\"a\": \"\xff\"}"), nullptr, "云诗歌服务器返回了无效数据", 502},
           {"html 404", http_reply(404, "<html>gone</html>", "text/html"), nullptr, "云诗歌服务器返回 404", 404},
           {"detail after empty error", http_reply(404, R"({"error": "", "detail": "gone"})"), nullptr, "gone", 404},
           {"error text", http_reply(409, R"({"error": "已存在", "detail": "x"})"), nullptr, "已存在", 409},
           {"array error body", http_reply(500, "[1]"), nullptr, "云诗歌服务器返回 500", 500},
           {"too many requests", http_reply(429, "{}"), nullptr, "云诗歌服务器返回 429", 429},
           {"redirect not followed", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n",
            nullptr, "云诗歌服务器返回 302", 502},
       }) {
    SCOPED_TRACE(c.name);
    // The handler captures its own copy, since it runs on behalf of the listener and not within
    // this loop body.
    std::string reply = c.reply;
    TestListener cloud_service([reply](const SeenRequest&) { return reply; });
    point_at(cloud_service);
    if (!c.answer.is_null()) {
      EXPECT_EQ(_request(search_with("")), c.answer);
      continue;
    }
    Failure failure = failure_of(search_with(""));
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.status, c.status);
    // One request for each failure: neither 429 nor 500 makes the client try again.
    EXPECT_EQ(cloud_service.requests().size(), 1u);
  }
}

TEST_F(CloudClient, AnswerSizeLimitIsExact) {
  const std::size_t limit = 10485760;
  // The wrapping takes 9 bytes, 7 before the text and 2 after it, so the body is exactly the
  // max_response_size that the fixture configures.
  std::string exact = "{\"a\": \"" + std::string(limit - 9, 'x') + "\"}";
  ASSERT_EQ(exact.size(), limit);
  // The added blank leaves the JSON valid, so the second body can fail only for its size.
  for (auto [body, ok] : std::initializer_list<std::pair<std::string, bool>>{{exact, true}, {exact + " ", false}}) {
    TestListener cloud_service([body](const SeenRequest&) { return http_reply(200, body); });
    point_at(cloud_service);
    if (ok) {
      EXPECT_EQ(_request(search_with(""))["a"].get<std::string>().size(), limit - 9);
    } else {
      Failure failure = failure_of(search_with(""));
      EXPECT_EQ(failure.message, "云诗歌服务器返回数据过大");
      EXPECT_EQ(failure.status, 502);
    }
  }
}

TEST_F(CloudClient, ABrokenStatusLineIsAnUnexpectedFailure) {
  TestListener cloud_service([](const SeenRequest&) { return std::string("NONSENSE\r\n\r\n"); });
  point_at(cloud_service);
  Failure failure = failure_of(search_with(""));
  // An answer that is not HTTP is neither a refusal by the cloud nor a lost connection, so it
  // arrives as another exception type.
  EXPECT_TRUE(failure.other) << failure.message;
}

TEST_F(CloudClient, ConnectionFailuresAreLoggedWithoutTheToken) {
  struct Case {
    const char* name;
    // Called inside the loop, so each service starts just before it is asked and the cases do not
    // use up each other's time.
    std::function<int()> start;  // gives the port to ask
    double at_least_seconds;
    double below_seconds;
  };
  // Owned out here because the start functions return only a port. The services have to outlive
  // those calls and the requests that follow.
  std::unique_ptr<TestListener> silent;
  std::unique_ptr<DripService> drip;
  std::unique_ptr<TestListener> untrusted;
  SSL_CTX* context = nullptr;
  for (const Case& c : std::initializer_list<Case>{
           {"refused", [] { return free_port(); }, 0, 1.4},
           {"silent for the wait limit",
            [&] {
              // The client should give up after 1.5 seconds. The accepted span of 1.4 to 3.7
              // seconds ends before this handler answers at 3.8 and before the whole limit of 4,
              // so neither can pass for the wait limit.
              silent = std::make_unique<TestListener>([](const SeenRequest&) {
                // Silent until just before the whole limit, so giving up at the wait limit
                // shows with room for a loaded machine.
                std::this_thread::sleep_for(std::chrono::milliseconds(3800));
                return std::string();
              });
              return silent->port();
            },
            1.4, 3.7},
           {"dripping past the whole limit",
            [&] {
              // A byte every 200 ms keeps each pause far below the wait limit of 1500 ms, so only
              // the limit on the whole request can end it, after about 4 seconds.
              drip = std::make_unique<DripService>(std::chrono::milliseconds(200));
              return drip->port();
            },
            3.9, 6},
       }) {
    SCOPED_TRACE(c.name);
    // The service is started here, before the clock, so its start does not count towards the
    // measured time.
    API_URL = "http://127.0.0.1:" + std::to_string(c.start());
    ::testing::internal::CaptureStderr();
    auto started = std::chrono::steady_clock::now();
    Failure failure = failure_of(search_with());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure.message, "暂时无法连接云服务，请稍后重试");
    EXPECT_EQ(failure.status, 503);
    EXPECT_GE(seconds, c.at_least_seconds);
    EXPECT_LT(seconds, c.below_seconds);
    EXPECT_TRUE(starts_with(log, "Corvale Server connection failed: ")) << log;
    // The request did carry the token, so this shows that the log line is not built from the
    // request's headers.
    EXPECT_EQ(log.find("tok-abc"), std::string::npos) << log;
  }
  // A self-signed certificate fails verification against the system store.
  auto made = testing_host::make_certificate("IP:127.0.0.1");
  // The certificate goes to a file because it is needed twice: by the server now, and as the
  // trusted authority further down.
  write_file_atomic(dir.path() / "cert.pem", made.cert_pem);
  write_file_atomic(dir.path() / "key.pem", made.key_pem);
  context = testing_host::server_context((dir.path() / "cert.pem").string(), (dir.path() / "key.pem").string());
  untrusted = std::make_unique<TestListener>([](const SeenRequest&) { return http_reply(200, "{}"); }, context);
  API_URL = "https://127.0.0.1:" + std::to_string(untrusted->port());
  ::testing::internal::CaptureStderr();
  Failure failure = failure_of(search_with());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failure.status, 503);
  EXPECT_TRUE(starts_with(log, "Corvale Server connection failed: ")) << log;
  // The handshake failed before any HTTP was sent, so the token never reached the unverified
  // server.
  EXPECT_TRUE(untrusted->requests().empty());
  // The same service is reached once its authority is trusted: verification, not HTTPS, refused it.
  set_cloud_transport_for_tests({.wait_limit_ms = 1500, .total_limit_ms = 4000, .ca_file = (dir.path() / "cert.pem").string()});
  // A self-signed certificate is its own authority, so naming it as the CA file is enough. The
  // time limits are given again because the call sets all transport options at once.
  EXPECT_EQ(_request(search_with()), Json::object());
  // The listener uses the context, so it must be gone before the context is freed.
  untrusted.reset();
  SSL_CTX_free(context);
}

TEST_F(CloudClient, ARevokedTokenEndsTheStoredCredential) {
  TestListener cloud_service([](const SeenRequest&) { return http_reply(401, R"({"error": "设备凭证无效或已撤销"})"); });
  point_at(cloud_service);
  store(credential());
  // A 401 to another token than the stored one changes nothing.
  Failure other = failure_of(search_with("tok-old"));
  EXPECT_EQ(other.status, 401);
  // A late answer to a request sent with an earlier token must not wipe a credential that has been
  // stored since.
  EXPECT_EQ(_load_config()["uploadToken"], "tok-abc");
  Failure revoked = failure_of(search_with());
  EXPECT_EQ(revoked.message, "设备凭证无效或已撤销");
  EXPECT_EQ(revoked.status, 401);
  // The file is overwritten with an empty guest record and not deleted. Loading it gives the same
  // as normalising an empty object.
  EXPECT_EQ(_load_config(), _normalize_config(Json::object()));
  EXPECT_EQ(file_text(path()),
            "{\n \"nickname\": \"\",\n \"church\": \"\",\n \"deviceId\": \"\",\n \"uploadToken\": \"\",\n"
            " \"role\": \"guest\",\n \"contentTypes\": []\n}");
  // The record is written through a temporary file, as the next test shows, so the narrow mode
  // must also hold for the file that replaces the old one.
  EXPECT_EQ(file_mode(path()), 0600u);
}

TEST_F(CloudClient, ARevokedTokenWhoseFileCannotBeWrittenStillAnswers401) {
  TestListener cloud_service([](const SeenRequest&) { return http_reply(401, "{}"); });
  point_at(cloud_service);
  store(credential());
  // Makes sure the credential is loaded and valid before writing is blocked, so that the last
  // check below means something.
  EXPECT_EQ(_load_config()["uploadToken"], "tok-abc");
  // A non-empty folder where the temporary file must go: even root cannot write there.
  fs::create_directories(dir.path() / "corvale-server.json.tmp" / "inside");
  ::testing::internal::CaptureStderr();
  Failure failure = failure_of(search_with());
  std::string log = ::testing::internal::GetCapturedStderr();
  // The caller gets the cloud's 401. The failed write goes to the log and does not replace the
  // answer.
  EXPECT_EQ(failure.message, "云诗歌服务器返回 401");
  EXPECT_EQ(failure.status, 401);
  EXPECT_TRUE(starts_with(log, "Could not clear revoked Corvale Server credentials\n无法保存云诗歌本机授权")) << log;
  EXPECT_NE(log.find("corvale-server.json.tmp"), std::string::npos) << log;
  // The old credential stays whole when it cannot be cleared. It is not left half emptied.
  EXPECT_EQ(_load_config()["uploadToken"], "tok-abc");
}
