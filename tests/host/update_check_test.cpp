/*
 * Drives the update check against local listeners and compares the record it publishes. A call to
 * check_for_updates returns nothing; its outcome is read through update_info(), which is shared by
 * the whole process and put back to its initial value by the load phase. The fixture supplies
 * certificates and a short time limit through the transport hook, while the cases without it cover
 * version parsing, note cleaning, an empty feed address and the store edition.
 */
#include <csignal>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "common/atomic_file.h"
#include "core/load_phase.h"
#include "core/standard_dirs.h"
#include "host/update_check.h"
#include "support/temp_dir.h"
#include "support/test_listener.h"
#include "test_certificates.h"
#include "windows/windows_package.h"

using namespace corvale;
using namespace corvale::host;
using corvale::testing_host::SeenRequest;
using corvale::testing_host::TestListener;
using corvale::testing_host::http_reply;
namespace fs = std::filesystem;

namespace {

// A loopback HTTPS feed whose certificate the check trusts as its own authority; verification
// stays on, so another certificate is refused.
class UpdateFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The feed client hangs up early at its size and time limits; as in the program, the test
    // server's write to a closed connection must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    run_load_phase({});
    // Writes trusted.pem, which the transport settings on the next line name as the authority
    // file. The limit of one second keeps the cases with a silent server short.
    trusted_ = serve_with_certificate("trusted");
    set_feed_transport_for_tests({.ca_file = (dir_.path() / "trusted.pem").string(), .time_limit_seconds = 1});
  }
  // The transport settings are global and go back to their defaults. Listeners are locals of the
  // test bodies, so they are gone before the contexts they used are freed.
  void TearDown() override {
    set_feed_transport_for_tests({});
    for (SSL_CTX* context : contexts_) SSL_CTX_free(context);
  }
  // The stem names the two PEM files, so each certificate in a case needs its own. The fixture
  // keeps ownership of the returned context and frees it in TearDown.
  SSL_CTX* serve_with_certificate(const std::string& stem) {
    auto made = testing_host::make_certificate("IP:127.0.0.1");
    write_file_atomic(dir_.path() / (stem + ".pem"), made.cert_pem);
    write_file_atomic(dir_.path() / (stem + "-key.pem"), made.key_pem);
    SSL_CTX* context = testing_host::server_context((dir_.path() / (stem + ".pem")).string(),
                                                    (dir_.path() / (stem + "-key.pem")).string());
    contexts_.push_back(context);
    return context;
  }
  static std::string address(int port, const char* scheme = "https") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/feed.json";
  }
  TempDir dir_;
  SSL_CTX* trusted_ = nullptr;
  std::vector<SSL_CTX*> contexts_;
};

// Takes connections and never answers, not even the TLS handshake.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. Since accept is never called, the kernel completes the connection from the
    // backlog and the client then waits for bytes that do not come.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof bound;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&bound), size) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("silent listener: bind");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The full record expected after a failed check: the initial one, marked as checked, with the
// error added. Comparing all of it shows that no version or address from the feed slipped in.
Json failure_record_with(const std::string& error) {
  Json record = initial_update_info();
  record["checked"] = true;
  record["error"] = error;
  return record;
}

}  // namespace

// The first three runs of digits count, and missing ones become 0: "1.2-rc5" gives 1, 2, 5.
// Leading zeros are dropped and full-width digits become ASCII. The parts stay strings, so a
// number too large for a 64-bit integer still compares correctly.
TEST(UpdateCheck, VersionTuples) {
  using T = std::array<std::string, 3>;
  EXPECT_EQ(_version_tuple("1.2.3"), (T{"1", "2", "3"}));
  EXPECT_EQ(_version_tuple("V1.2"), (T{"1", "2", "0"}));
  EXPECT_EQ(_version_tuple("1.2-rc5"), (T{"1", "2", "5"}));
  EXPECT_EQ(_version_tuple("1.2.3.4"), (T{"1", "2", "3"}));
  EXPECT_EQ(_version_tuple("01.002.3"), (T{"1", "2", "3"}));
  EXPECT_EQ(_version_tuple("１２.0"), (T{"12", "0", "0"}));
  EXPECT_EQ(_version_tuple(""), (T{"0", "0", "0"}));
  EXPECT_EQ(_version_tuple(Json(10)), (T{"10", "0", "0"}));
  // The suffix holds no digits, so both sides become 1, 2, 3 and neither is newer.
  EXPECT_FALSE(version_newer("1.2.3-beta", "1.2.3"));
  EXPECT_TRUE(version_newer("12.0.1", "12.0.0"));
  EXPECT_TRUE(version_newer(Json(12.1), "12.0.0"));
  EXPECT_TRUE(version_newer("99999999999999999999999.0", "12.0.0"));
  EXPECT_FALSE(version_newer("11.9.9", "12.0.0"));
}

TEST(UpdateCheck, NotesAreCleanedPerLanguage) {
  // White space is collapsed, empty entries are dropped, and 200 characters are cut to 160. A
  // single string becomes a list of one. For zh-Hant the first six entries clean to nothing and
  // the seventh is not considered, so the language is left out.
  Json notes = _normalize_update_notes(Json{{"en", Json::array({"  one   two\nthree ", "", std::string(200, 'x')})},
                                            {"fr", "ignored"},
                                            {"zh-Hans", "单条"},
                                            {"zh-Hant", Json::array({"", nullptr, "", "", "", "", "seventh"})}});
  EXPECT_EQ(notes, (Json{{"zh-Hans", Json::array({"单条"})}, {"en", Json::array({"one two three", std::string(160, 'x')})}}));
  EXPECT_EQ(_normalize_update_notes(Json::array({"a"})), Json::object());
}

TEST_F(UpdateFeed, SuccessRecordFromOneRequest) {
  TestListener feed(
      [](const SeenRequest&) {
        return http_reply(200, R"({"version": " 12.0.1 ", "update_url": " https://example.invalid/dl ",)"
                               R"( "notes": {"en": ["a  b\nc", "", null], "fr": "x", "zh-Hans": "新版"}})");
      },
      trusted_);
  check_for_updates(address(feed.port()));
  auto requests = feed.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("user-agent"), "CorvaleDock/12.0.0");
  // Comparing dumped text also fixes the order of the members, and shows that there is no "error"
  // member.
  EXPECT_EQ(update_info().dump(), (Json{{"current_version", "12.0.0"},
                                         {"latest_version", "12.0.1"},
                                         {"available", true},
                                         {"url", "https://example.invalid/dl"},
                                         {"notes", {{"zh-Hans", {"新版"}}, {"en", {"a b c"}}}},
                                         {"checked", true}})
                                       .dump());
}

TEST_F(UpdateFeed, VersionAndPageAsTheFeedGivesThem) {
  struct Case {
    const char* feed;
    const char* latest;
    bool available;
    std::string url;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"version": "12.0.0", "update_url": "ftp://x"})", "12.0.0", false, std::string(UPDATE_PAGE_URL)},
           {R"({"version": 0, "update_url": 5})", "0", false, std::string(UPDATE_PAGE_URL)},
           {R"({"version": 12.1, "update_url": "HTTPS://x"})", "12.1", true, std::string(UPDATE_PAGE_URL)},
           {R"({"version": "v13", "update_url": "https://"})", "v13", true, "https://"},
           {R"({"version": "", "update_url": "http://example.invalid/"})", "", false, "http://example.invalid/"},
       }) {
    SCOPED_TRACE(c.feed);
    std::string body = c.feed;
    TestListener feed([&](const SeenRequest&) { return http_reply(200, body); }, trusted_);
    check_for_updates(address(feed.port()));
    Json record = update_info();
    EXPECT_EQ(record["latest_version"], c.latest);
    EXPECT_EQ(record["available"], c.available);
    EXPECT_EQ(record["url"], c.url);
    EXPECT_FALSE(record.contains("error"));
  }
}

TEST_F(UpdateFeed, FailuresPublishTheFailureRecord) {
  std::string feed_of_limit = R"({"version": "13", "pad": ")";
  // The opening text is padded to exactly 1 MiB, 1048576 bytes, and the closing quote and brace
  // take it two bytes over. The JSON is complete, so only the size can be the reason for refusing
  // it.
  std::string over_limit = feed_of_limit + std::string(1024 * 1024 - feed_of_limit.size(), 'x') + R"("})";
  // The redirect target speaks plain HTTP and offers version 99. It must receive no request at
  // all, which is checked after the loop.
  TestListener plain([](const SeenRequest&) { return http_reply(200, R"({"version": "99"})"); });
  struct Case {
    const char* name;
    std::string reply;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"status 404", http_reply(404, R"({"version": "99"})")},
           {"not JSON", http_reply(200, "<html>")},
           {"a list", http_reply(200, "[]")},
           {"no version", http_reply(200, "{}")},
           {"redirect to plain HTTP", "HTTP/1.1 302 Found\r\nLocation: " + address(plain.port(), "http") +
                                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
           {"body over 1 MiB", http_reply(200, over_limit)},
           {"body over 1 MiB without its length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over_limit},
       }) {
    SCOPED_TRACE(c.name);
    TestListener feed([&](const SeenRequest&) { return c.reply; }, trusted_);
    check_for_updates(address(feed.port()));
    Json record = update_info();
    ASSERT_TRUE(record.contains("error")) << record.dump();
    EXPECT_FALSE(record["error"].get<std::string>().empty());
    // The record's own error text goes into the expected value, so the wording stays free while
    // every other member is compared.
    EXPECT_EQ(record, failure_record_with(record["error"]));
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST_F(UpdateFeed, TransportFailures) {
  // A certificate the check does not trust.
  TestListener stranger([](const SeenRequest&) { return http_reply(200, R"({"version": "99"})"); },
                        serve_with_certificate("stranger"));
  // A server that takes the connection and never answers the handshake.
  SilentListener silent;
  // The feed address itself in plain HTTP.
  TestListener plain([](const SeenRequest&) { return http_reply(200, R"({"version": "99"})"); });

  // The three addresses fail at different points: certificate verification, the time limit during
  // the handshake, and the scheme, which is refused before a request is sent.
  for (const std::string& url : {address(stranger.port()), address(silent.port()), address(plain.port(), "http")}) {
    SCOPED_TRACE(url);
    check_for_updates(url);
    Json record = update_info();
    ASSERT_TRUE(record.contains("error")) << record.dump();
    EXPECT_EQ(record, failure_record_with(record["error"]));
  }
  EXPECT_TRUE(plain.requests().empty());
}

// The program gives the check up when it stops: a silent feed must not hold the shutdown for
// the whole time limit.
TEST_F(UpdateFeed, AnAbandonedCheckEndsBeforeItsTimeLimit) {
  SilentListener silent;
  // Replaces the fixture's limit of one second. With 60 seconds allowed, ending within 30 can only
  // come from the flag.
  set_feed_transport_for_tests({.ca_file = (dir_.path() / "trusted.pem").string(), .time_limit_seconds = 60});

  std::atomic<bool> abandon{false};
  auto start = std::chrono::steady_clock::now();
  std::thread check([&] { check_for_updates(address(silent.port()), &abandon); });
  // Gives the thread time to connect and start waiting, so the flag has to interrupt a check
  // already under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  abandon = true;
  check.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // An abandoned check still publishes a record with an error.
  EXPECT_TRUE(update_info().contains("error"));
}

TEST_F(UpdateFeed, RedirectsStayOnHttpsAndAreBounded) {
  // "/hop/N" sends the client on to "/hop/N-1"; "/hop/0" answers the feed.
  std::unique_ptr<TestListener> feed;
  // The handler needs the listener's own port, which is known only once it exists. It captures the
  // pointer by reference and reads it when a request arrives, after the assignment.
  feed = std::make_unique<TestListener>(
      [&](const SeenRequest& request) {
        // "/hop/" is five characters long, so substr(5) of "/hop/5" leaves "5".
        int left = std::stoi(request.target.substr(5));
        if (left == 0) return http_reply(200, R"({"version": "12.0.2"})");
        return "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" + std::to_string(feed->port()) + "/hop/" +
               std::to_string(left - 1) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      },
      trusted_);
  std::string base = "https://127.0.0.1:" + std::to_string(feed->port());
  // Requests /hop/5 down to /hop/0: five redirects and then the feed. Starting at 6 stops at the
  // redirect that /hop/1 sends.
  check_for_updates(base + "/hop/5");
  EXPECT_EQ(update_info()["latest_version"], "12.0.2") << update_info().dump();
  check_for_updates(base + "/hop/6");
  EXPECT_TRUE(update_info().contains("error"));
  EXPECT_EQ(feed->requests().size(), 6u + 6u);  // five redirects followed, then six, the last one refused
}

TEST(UpdateCheck, NoFeedConfiguredContactsNothing) {
  // Clears the record an earlier case in this process may have left.
  run_load_phase({});
  EXPECT_EQ(update_info(), initial_update_info());
  EXPECT_EQ(update_info()["checked"], false);
  // An empty address is reported as a failed check, not passed over in silence.
  check_for_updates("");
  EXPECT_EQ(update_info(), failure_record_with("no update feed is configured"));
}

TEST(UpdateCheck, StoreEditionPublishesTheStoreRecordAndSendsNothing) {
  TempDir install;
  // The settings file msix_config.json is looked for beside the remembered program, so this path
  // leads the check to the temporary directory.
  remember_program_invocation((install.path() / "corvale-dock").string());
  windows::set_is_msix_source([] { return true; });
  run_load_phase({});
  // Would offer version 99 if asked. The request list stays empty, so both the failed and the
  // successful store check do without the feed.
  TestListener feed([](const SeenRequest&) { return http_reply(200, R"({"version": "99"})"); });
  std::string url = "http://127.0.0.1:" + std::to_string(feed.port()) + "/feed.json";

  // Unreadable package settings: the record before the check stays, the reason goes to stderr.
  write_file_atomic(install.path() / "msix_config.json", "{not json");
  ::testing::internal::CaptureStderr();
  check_for_updates(url);
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(update_info(), initial_update_info());
  EXPECT_NE(said.find("msix_config.json"), std::string::npos) << said;

  write_file_atomic(install.path() / "msix_config.json", R"({"package_name": " Corvale.Dock", "store_id": "  9NABC  "})");
  check_for_updates(url);
  // Copied before the load phase below resets the record. The package source is put back first, so
  // that later cases do not run as the store edition.
  Json published = update_info();
  windows::set_is_msix_source(nullptr);
  run_load_phase({});
  EXPECT_TRUE(feed.requests().empty());
  // The store identifier is trimmed before it goes into the page address, while the package name
  // keeps its leading space. No latest version is known, so nothing is offered as available.
  EXPECT_EQ(published.dump(), (Json{{"current_version", "12.0.0"},
                                    {"latest_version", ""},
                                    {"available", false},
                                    {"package_name", " Corvale.Dock"},
                                    {"url", "https://apps.microsoft.com/detail/9NABC"},
                                    {"notes", Json::object()},
                                    {"checked", true},
                                    {"store_managed", true}})
                                  .dump());
}
