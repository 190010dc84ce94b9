/*
 * Checks how a new start takes a port over from a running instance: try the port's lock and, if it
 * is held, probe the old instance with GET /api/update, ask it to leave with POST /api/quit, then
 * wait for the lock. The old side is played by a TestListener on a local port and a second opening
 * of the lock file in this process, with a JSON record telling scheme, base path, certificate and
 * token. Some tests call _request_existing_instance_exit() directly, which makes the requests
 * without the lock loop.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include "common/clock.h"
#include "host/instance_info.h"
#include "host/instance_locks.h"
#include "host/instance_takeover.h"
#include "host_support.h"
#include "test_certificates.h"
#include "support/server_process.h"
#include "support/test_listener.h"

using namespace corvale;
using namespace corvale::testing_host;
namespace fs = std::filesystem;

namespace {

// A probe reply needs both current_version and checked to count as this program's; the tests below
// leave out one at a time.
const std::string UPDATE_BODY = R"({"current_version": "12.0.0", "latest_version": "", "available": false, "checked": false})";

}  // namespace

// Time is a fake clock that only the pauses move, so the 3 s and 12 s windows pass at once.
class Takeover : public HostFiles {
 protected:
  void SetUp() override {
    HostFiles::SetUp();
    Clock::set_monotonic_source([this] { return now_.load(); });
    host::set_takeover_pause_for_tests([this](double seconds) {
      // The pause is recorded before the hook runs, so at the nth pause on_pause_ sees
      // pauses_.size() == n and a clock that has already moved on.
      pauses_.push_back(seconds);
      now_ = now_ + seconds;
      if (on_pause_) on_pause_();
    });
  }
  void TearDown() override {
    // Both hooks capture this fixture, so they are taken out before it is destroyed.
    Clock::set_monotonic_source({});
    host::set_takeover_pause_for_tests({});
    release_old_lock();
    host::_release_instance_locks();
    HostFiles::TearDown();
  }

  // The old instance's port lock: another opening of the lock file, as another process has.
  void hold_old_lock(int port) {
    old_lock_ = ::open(host::port_lock_path(port).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(old_lock_, LOCK_EX | LOCK_NB), 0);
  }
  void release_old_lock() {
    // Closing the descriptor drops the lock. The -1 makes a repeated call do nothing, which
    // matters because the quit reply, a pause hook and TearDown can each call this in the same
    // test.
    if (old_lock_ >= 0) ::close(old_lock_);
    old_lock_ = -1;
  }
  void write_record(int port, const Json& members) {
    Json record{{"app", "Corvale Dock"}, {"pid", 4242}, {"port", port}};
    for (auto& [key, value] : members.items()) record[key] = value;
    write_text(host::_instance_info_path(port), record.dump());
  }
  // An old instance of this program serving under `prefix`; a quit releases its lock.
  TestListener::Responder old_instance(const std::string& prefix, int quit_status = 200) {
    return [this, prefix, quit_status](const SeenRequest& request) {
      if (request.method == "GET" && request.target == prefix + "/api/update") return http_reply(200, UPDATE_BODY);
      if (request.method == "POST" && request.target == prefix + "/api/quit") {
        // The lock is released before the reply goes out, so it is already free when the caller
        // reads the 200.
        if (quit_status == 200) release_old_lock();
        return http_reply(quit_status, quit_status == 200 ? R"({"ok": true})" : R"({"ok": false})");
      }
      return http_reply(404, R"({"ok": false, "error": "not found"})");
    };
  }

  std::atomic<double> now_{1000.0};
  std::vector<double> pauses_;
  std::function<void()> on_pause_;
  int old_lock_ = -1;
};

TEST_F(Takeover, FreePortIsTakenWithoutAnyRequest) {
  TestListener listener(old_instance(""));
  EXPECT_TRUE(host::replace_existing_instance(listener.port()));
  EXPECT_TRUE(listener.requests().empty());
  EXPECT_FALSE(host::enforce_single_instance(listener.port()));  // held by us now
}

TEST_F(Takeover, OldInstanceIsAskedToQuitAndItsLockTaken) {
  TestListener listener(old_instance(""));
  hold_old_lock(listener.port());
  write_record(listener.port(), {{"scheme", "http"}, {"basePath", ""}, {"controlToken", "0123456789abcdef0123456789abcdef"}});
  EXPECT_TRUE(host::replace_existing_instance(listener.port()));
  auto seen = listener.requests();
  ASSERT_EQ(listener.targets(), (std::vector<std::string>{"GET /api/update", "POST /api/quit"}));
  std::string host_header = "127.0.0.1:" + std::to_string(listener.port());
  EXPECT_EQ(seen[0].header("host"), host_header);
  EXPECT_EQ(seen[0].header("user-agent"), "Corvale Dock/12.0.0");
  EXPECT_EQ(seen[0].header("connection"), "close");
  EXPECT_EQ(seen[1].header("host"), host_header);
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  EXPECT_EQ(seen[1].header("x-corvale-instance-token"), "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(seen[1].has("user-agent"));
  EXPECT_FALSE(seen[1].has("origin"));
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_FALSE(host::enforce_single_instance(listener.port()));  // the lock is ours
}

TEST_F(Takeover, RecordedBasePathIsTriedFirst) {
  // In the last row 5 is not text, so the root is probed first and answers 404; then /mine
  // answers, and the quit goes to the prefix that answered. In the row before it the root answers
  // at once, so /mine is never asked. A trailing slash on the recorded prefix is dropped.
  struct Case { Json record_base; std::string own_base; std::string served; std::vector<std::string> targets; };
  for (const Case& c : std::initializer_list<Case>{
         {"/church/display", "", "/church/display", {"GET /church/display/api/update", "POST /church/display/api/quit"}},
         {"/church/display/", "", "/church/display", {"GET /church/display/api/update", "POST /church/display/api/quit"}},
         // Unusable recorded prefixes count as the root, which is then tried once, first.
         {"../x", "/mine", "", {"GET /api/update", "POST /api/quit"}},
         {5, "/mine", "/mine", {"GET /api/update", "GET /mine/api/update", "POST /mine/api/quit"}}}) {
    SCOPED_TRACE(c.record_base.dump());
    BASE_PATH = c.own_base;
    TestListener listener(old_instance(c.served));
    write_record(listener.port(), {{"basePath", c.record_base}});
    EXPECT_TRUE(host::_request_existing_instance_exit(listener.port()));
    EXPECT_EQ(listener.targets(), c.targets);
  }
}

TEST_F(Takeover, WithoutARecordOnlyOwnBasePathAndRootAreProbed) {
  BASE_PATH = "/mine";
  TestListener listener(old_instance("/church"));
  hold_old_lock(listener.port());
  EXPECT_FALSE(host::replace_existing_instance(listener.port()));
  auto targets = listener.targets();
  ASSERT_GE(targets.size(), 2u);
  // The missing record's base path is the root, then this process's own prefix.
  EXPECT_EQ(targets[0], "GET /api/update");
  EXPECT_EQ(targets[1], "GET /mine/api/update");
  for (const auto& target : targets) EXPECT_EQ(target.rfind("GET ", 0), 0u) << target;  // never a quit
  // Attempts repeat 0.2 s apart until the 3 s window has passed.
  EXPECT_GE(pauses_.size(), 14u);
  // 3 s at 0.2 s each is 15 pauses. One more or less is allowed, since 0.2 has no exact binary
  // form and the sum may fall just short of the limit.
  EXPECT_LE(pauses_.size(), 16u);
  for (double pause : pauses_) EXPECT_DOUBLE_EQ(pause, 0.2);
  EXPECT_GE(now_.load(), 1003.0);
}

TEST_F(Takeover, ProbeRepliesThatAreNotOursGetNoQuit) {
  // Where the body is UPDATE_BODY only the status differs, so a fitting body does not make up for
  // a status other than 200. The huge row has both members and is valid JSON, which leaves its
  // size of over 70000 bytes as the reason for the refusal.
  struct Case { const char* name; std::string reply; };
  for (const Case& c : std::initializer_list<Case>{
         {"array", http_reply(200, "[1, 2]")},
         {"no checked", http_reply(200, R"({"current_version": "12.0.0"})")},
         {"no current_version", http_reply(200, R"({"checked": true})")},
         {"not json", http_reply(200, "<html></html>", "text/html")},
         {"refused", http_reply(401, UPDATE_BODY)},
         {"lease held", http_reply(423, UPDATE_BODY)},
         {"redirect", http_reply(308, UPDATE_BODY)},
         {"huge", http_reply(200, R"({"current_version": "", "checked": false, "pad": ")" + std::string(70000, 'x') + "\"}")},
         {"not http", "SSH-2.0-OpenSSH\r\n\r\n"},
         {"no reply", ""}}) {
    SCOPED_TRACE(c.name);
    TestListener listener([&](const SeenRequest&) { return c.reply; });
    EXPECT_FALSE(host::_request_existing_instance_exit(listener.port()));
    EXPECT_EQ(listener.targets(), std::vector<std::string>{"GET /api/update"});
  }
}

TEST_F(Takeover, ProbeAcceptsChunkedAndInterimReplies) {
  struct Case { const char* name; std::string reply; };
  // Chunk sizes are hexadecimal: 10 stands for the first 16 bytes, and the other 89 - 16 = 73
  // bytes are announced as 49. The 0 chunk ends the body.
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + UPDATE_BODY.substr(0, 16) + "\r\n" +
                        [] { std::stringstream s; s << std::hex << UPDATE_BODY.size() - 16; return s.str(); }() + "\r\n" +
                        UPDATE_BODY.substr(16) + "\r\n0\r\n\r\n";
  // The interim 100 has to be skipped to reach the real status, and the HTTP/1.0 reply gives no
  // length, so its body ends when the connection closes.
  for (const Case& c : std::initializer_list<Case>{
         {"chunked", chunked},
         {"interim", "HTTP/1.1 100 Continue\r\n\r\n" + http_reply(200, UPDATE_BODY)},
         {"until close", "HTTP/1.0 200 OK\r\n\r\n" + UPDATE_BODY}}) {
    SCOPED_TRACE(c.name);
    TestListener listener([&](const SeenRequest& request) {
      return request.method == "GET" ? c.reply : http_reply(200, R"({"ok": true})");
    });
    EXPECT_TRUE(host::_request_existing_instance_exit(listener.port()));
  }
}

TEST_F(Takeover, TokenHeaderOnlyForATokenWithAValue) {
  // None of these values counts as a token, 0 and false included, yet the quit is still sent,
  // without the header.
  for (const Json& token : {Json(""), Json(nullptr), Json(false), Json(0)}) {
    SCOPED_TRACE(token.dump());
    TestListener listener(old_instance(""));
    write_record(listener.port(), {{"controlToken", token}});
    EXPECT_TRUE(host::_request_existing_instance_exit(listener.port()));
    auto seen = listener.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].has("x-corvale-instance-token"));
  }
  TestListener listener(old_instance(""));  // no record at all
  EXPECT_TRUE(host::_request_existing_instance_exit(listener.port()));
  EXPECT_FALSE(listener.requests().at(1).has("x-corvale-instance-token"));
}

TEST_F(Takeover, RefusedQuitIsRetriedUntilTheWindowEnds) {
  TestListener listener(old_instance("", 500));
  hold_old_lock(listener.port());
  EXPECT_FALSE(host::replace_existing_instance(listener.port()));
  auto targets = listener.targets();
  // About 15 attempts fit into 3 s at 0.2 s each, with two requests per attempt; 28 allows for one
  // attempt fewer.
  EXPECT_GE(targets.size(), 28u);  // probe and quit at every attempt
  EXPECT_EQ(targets.back(), "POST /api/quit");
}

TEST_F(Takeover, AcceptedQuitWaitsTwelveSecondsForTheLock) {
  // The old instance answers but never lets go of its lock.
  TestListener listener([](const SeenRequest& request) {
    return request.method == "GET" ? http_reply(200, UPDATE_BODY) : http_reply(200, R"({"ok": true})");
  });
  hold_old_lock(listener.port());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(host::replace_existing_instance(listener.port()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(listener.targets().size(), 2u);  // one accepted request, then only lock attempts
  // 12 s at 0.1 s each is 120 pauses, give or take one for rounding. No pause of 0.2 s is among
  // them, because the quit was accepted at the first attempt.
  EXPECT_GE(pauses_.size(), 119u);
  EXPECT_LE(pauses_.size(), 121u);
  for (double pause : pauses_) EXPECT_DOUBLE_EQ(pause, 0.1);
}

TEST_F(Takeover, LockReleasedLateInTheWaitIsTaken) {
  TestListener listener([](const SeenRequest& request) {
    return request.method == "GET" ? http_reply(200, UPDATE_BODY) : http_reply(200, R"({"ok": true})");
  });
  hold_old_lock(listener.port());
  on_pause_ = [this] {
    if (pauses_.size() == 50) release_old_lock();  // 5 s into the lock wait
  };
  EXPECT_TRUE(host::replace_existing_instance(listener.port()));
  // The lock attempt right after the 50th pause succeeds, so there is no 51st.
  EXPECT_EQ(pauses_.size(), 50u);
}

TEST_F(Takeover, HolderThatEndsByItselfIsReplacedWithoutARequest) {
  int port = free_port();
  hold_old_lock(port);
  // Nothing listens on this port, so the request fails and one pause follows; the second lock
  // attempt then succeeds.
  on_pause_ = [this] { release_old_lock(); };  // gone after the first failed attempt
  EXPECT_TRUE(host::replace_existing_instance(port));
  EXPECT_EQ(pauses_.size(), 1u);
}

TEST_F(Takeover, SilentListenerCostsOneTimeLimitPerWait) {
  TestListener listener([](const SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return http_reply(200, UPDATE_BODY);
  });
  // Real time is measured here, because waiting on a socket does not move the fake clock.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(host::_request_existing_instance_exit(listener.port()));
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(elapsed, 0.75);
  // This is less than the 1.5 s the listener sleeps, so the call gave up before the reply came;
  // the lower bound shows that it did wait.
  EXPECT_LT(elapsed, 1.4);
}

TEST_F(Takeover, HttpsRecordThatCannotBeReachedPrintsTheHint) {
  int port = free_port();
  hold_old_lock(port);
  write_record(port, {{"scheme", "https"}, {"sslCert", ""}});
  testing::internal::CaptureStdout();
  // Nothing listens here, so contact fails through the whole window. The exact comparison below
  // also shows that the hint is printed once and not at each attempt.
  EXPECT_FALSE(host::replace_existing_instance(port));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Unable to contact the existing HTTPS instance. Check for an expired or changed certificate and certificate "
            "trust errors. Close that instance manually, then restart with valid certificate/key files.\n");
  // Any other scheme text is plain HTTP and gives no hint.
  write_record(port, {{"scheme", "HTTPS"}});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(host::replace_existing_instance(port));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Takeover, MissingCertificateFileSendsNothing) {
  TestListener listener(old_instance(""));
  write_record(listener.port(), {{"scheme", "https"}, {"sslCert", (tmp() / "gone.pem").string()}});
  EXPECT_FALSE(host::_request_existing_instance_exit(listener.port()));
  // This file can be read but holds no certificate, which stops the request just as the missing
  // one does.
  write_text(tmp() / "empty.pem", "no certificate here\n");
  write_record(listener.port(), {{"scheme", "https"}, {"sslCert", (tmp() / "empty.pem").string()}});
  EXPECT_FALSE(host::_request_existing_instance_exit(listener.port()));
  EXPECT_TRUE(listener.requests().empty());
}

class HttpsTakeover : public Takeover {
 protected:
  // An old instance serving HTTPS with a certificate for `san`; its record names the file.
  void serve(const std::string& san, int days = 30) {
    auto made = make_certificate(san, days);
    cert_ = (tmp() / "server.pem").string();
    write_text(cert_, made.cert_pem);
    write_text(tmp() / "server-key.pem", made.key_pem);
    context_ = server_context(cert_, (tmp() / "server-key.pem").string());
    listener_ = std::make_unique<TestListener>(old_instance(""), context_);
    write_record(listener_->port(), {{"scheme", "https"}, {"sslCert", cert_}, {"basePath", ""}});
  }
  void TearDown() override {
    // The listener uses context_, so it has to end before the context is freed.
    listener_.reset();
    if (context_) SSL_CTX_free(context_);
    Takeover::TearDown();
  }
  std::string cert_;
  SSL_CTX* context_ = nullptr;
  std::unique_ptr<TestListener> listener_;
};

TEST_F(HttpsTakeover, OwnCertificateForTheLoopbackAddressIsTrusted) {
  serve("IP:127.0.0.1");
  hold_old_lock(listener_->port());
  EXPECT_TRUE(host::replace_existing_instance(listener_->port()));
  EXPECT_EQ(listener_->targets(), (std::vector<std::string>{"GET /api/update", "POST /api/quit"}));
}

TEST_F(HttpsTakeover, CertificateNotValidForTheAddressIsRefused) {
  struct Case { const char* name; std::string san; int days; };
  for (const Case& c : std::initializer_list<Case>{{"host name only", "DNS:localhost", 30},
                                                   {"LAN address only", "IP:192.168.1.20", 30},
                                                   {"expired", "IP:127.0.0.1", -1}}) {
    SCOPED_TRACE(c.name);
    serve(c.san, c.days);
    EXPECT_FALSE(host::_request_existing_instance_exit(listener_->port()));
    EXPECT_TRUE(listener_->requests().empty());  // the handshake failed before any request
    // serve() overwrites both members on the next row, so they are cleared here. The listener ends
    // first, and context_ is set to null so that TearDown does not free it a second time.
    listener_.reset();
    SSL_CTX_free(context_);
    context_ = nullptr;
  }
}

TEST_F(HttpsTakeover, WithoutTheRecordedFileThePrivateCertificateIsUnknown) {
  serve("IP:127.0.0.1");
  // The listener's certificate is still valid for the address; just the file name is gone from the
  // record, so nothing vouches for it.
  write_record(listener_->port(), {{"scheme", "https"}, {"sslCert", ""}});
  EXPECT_FALSE(host::_request_existing_instance_exit(listener_->port()));
  // And plain HTTP to the TLS port is no instance either.
  write_record(listener_->port(), {{"scheme", "http"}});
  EXPECT_FALSE(host::_request_existing_instance_exit(listener_->port()));
}
