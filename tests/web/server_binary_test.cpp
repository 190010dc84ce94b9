// The request pipeline through the real executable: the first start's passwords, a LAN login
// through the trusted proxy that outlives a restart, the reply headers, and HTTPS on a pair the
// test makes itself.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "host/test_certificates.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "common/regex.h"
#include "support/server_process.h"
#include "support/time_limit.h"
#include "support/temp_dir.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

// A LAN client as the trusted HTTPS proxy on this computer forwards it.
std::vector<std::string> proxied_from(const std::string& ip, std::vector<std::string> more = {}) {
  // Stands in for the proxy: the server takes the client's address from X-Real-IP and its scheme
  // from X-Forwarded-Proto, so a test can play several LAN clients from one computer. `more` goes
  // after these two and carries a cookie or an Origin.
  std::vector<std::string> headers{"X-Real-IP: " + ip, "X-Forwarded-Proto: https"};
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

// A body that does not parse comes back as a JSON string quoting it, so the empty parse result is
// never dereferenced. Callers that index the result by key need the body to be an object.
Json reply_body_json(const HttpReply& reply) {
  auto parsed = json_parse(reply.body);
  return parsed ? *parsed : Json("<not JSON: " + reply.body + ">");
}

// Works on a copy because operator[] is not const: a header that is absent reads as an empty
// string and fails the comparison. With `no_cache` false the three caching headers are simply not
// looked at; they are not required to be absent.
void expect_security_headers(const HttpReply& reply, bool no_cache = true) {
  auto headers = reply.headers;
  EXPECT_EQ(headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(headers["x-frame-options"], "DENY");
  EXPECT_EQ(headers["referrer-policy"], "no-referrer");
  EXPECT_EQ(headers["content-security-policy"], "frame-ancestors 'none'; base-uri 'self'; form-action 'self'");
  if (no_cache) {
    EXPECT_EQ(headers["cache-control"], "no-store, no-cache, must-revalidate, max-age=0");
    EXPECT_EQ(headers["pragma"], "no-cache");
    EXPECT_EQ(headers["expires"], "0");
  }
}

// Two runs share one home and one port. The cookie and the instance id of the first run are kept
// outside its block so that the second run can be held against them.
TEST(ServerBinary, FirstStartPasswordsAndALanSessionThatOutlivesARestart) {
  TempDir home;
  // Both runs must use this same port: the data folder is looked up by home and port together, so
  // another port would not lead to the stored passwords and sessions.
  int port = free_port();
  std::string cookie;
  std::string first_instance;
  {
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    // The passwords have to be taken from this run's output. The second run must not print them
    // again, which is checked below.
    std::string started = server.output();
    std::string access = printed_password(started, "Access password (consoles)");
    std::string display = printed_password(started, "Display password (display pages)");
    EXPECT_TRUE(Regex("[A-Za-z0-9]{20}").full_match(access)) << started;
    EXPECT_TRUE(Regex("[A-Za-z0-9]{20}").full_match(display)) << started;
    EXPECT_NE(access, display);

    // Without a session a LAN client is refused; the console-lock status is answered anyway.
    HttpReply refused = http_request("GET", server_base_url(port) + "/api/versions", "", proxied_from("198.51.100.7"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"ok": false, "error": "unauthorized"})");
    expect_security_headers(refused);
    // The forwarded scheme is https, so this header is expected here. The direct request further
    // down carries no proxy headers and must not get it.
    EXPECT_EQ(refused.headers["strict-transport-security"], "max-age=31536000");
    HttpReply lease = http_request("GET", server_base_url(port) + "/api/console-lock", "", proxied_from("198.51.100.7"));
    EXPECT_EQ(lease.status, 200);
    // Kept for the second run: the id names the running process, not the installation, and has to
    // change with the restart.
    first_instance = reply_body_json(lease)["instance"].get<std::string>();
    EXPECT_TRUE(Regex("[0-9a-f]{16}").full_match(first_instance)) << lease.body;

    // Ten wrong passwords from one address lock it, the right one included; others go on.
    for (int attempt = 1; attempt <= 9; ++attempt) {
      // Nine attempts are still answered as wrong passwords, with nothing to wait for. The tenth
      // stands outside the loop because it is itself answered with the lock: 429 and 3600 seconds,
      // the hour its message names. The loop asserts the status since a miscounted attempt would
      // make the later checks meaningless.
      HttpReply wrong = http_request("POST", server_base_url(port) + "/api/login", R"({"key": "wrong-password"})",
                                     proxied_from("198.51.100.40"));
      ASSERT_EQ(wrong.status, 401);
      EXPECT_EQ(wrong.body, R"({"ok": false, "error": "口令错误", "retryAfter": 0})");
    }
    HttpReply locked = http_request("POST", server_base_url(port) + "/api/login", R"({"key": "wrong-password"})",
                                    proxied_from("198.51.100.40"));
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body, R"({"ok": false, "error": "失败次数过多，已锁定 1 小时", "retryAfter": 3600})");
    EXPECT_EQ(http_request("POST", server_base_url(port) + "/api/login", Json{{"key", access}}.dump(), proxied_from("198.51.100.40")).status,
              429);

    // Logs in from .7 while .40 is locked, so the lock must be kept per address. "permanent"
    // yields Max-Age=315360000, which is 3650 days of 86400 seconds; the HTTPS test below logs in
    // without a duration and gets 604800, or 7 days.
    HttpReply login = http_request("POST", server_base_url(port) + "/api/login",
                                   Json{{"key", access}, {"duration", "permanent"}}.dump(), proxied_from("198.51.100.7"));
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.body, R"({"ok": true})");
    // Asserted, not just expected, because the lines below read element 0.
    ASSERT_EQ(login.set_cookies.size(), 1u);
    EXPECT_TRUE(Regex("corvale_dock_key=[A-Za-z0-9_-]{43}; Path=/; Max-Age=315360000; SameSite=Strict; HttpOnly; Secure")
                    .full_match(login.set_cookies[0]))
        << login.set_cookies[0];
    expect_security_headers(login);
    // Cuts at the first semicolon, leaving name=value without the attributes, which is the form a
    // Cookie request header takes.
    cookie = login.set_cookies[0].substr(0, login.set_cookies[0].find(';'));
    EXPECT_EQ(http_request("GET", server_base_url(port) + "/api/versions", "", proxied_from("198.51.100.7", {"Cookie: " + cookie})).status,
              200);

    // The login must already be on disk while the server runs, since the second run can only learn
    // of it from there.
    fs::path sessions = instance_data_folder(home.path(), port) / "corvale-store.sessions.json";
    struct stat info {};
    ASSERT_EQ(::stat(sessions.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. What remains must be read and
    // write for the owner and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The full match allows exactly one entry, so the refused and locked attempts above left no
    // session behind. The entry's key is 64 hex digits while the cookie's value has 43 characters,
    // so the file is not keyed by the cookie value itself.
    EXPECT_TRUE(Regex(R"(\{"[0-9a-f]{64}": \{"scope": "access", "credential": "[0-9a-f]{64}", "expires": [0-9.e+]+\}\})")
                    .full_match(read_file(sessions)))
        << read_file(sessions);

    // A page of another origin cannot post, even with the session; a proxy must speak HTTPS.
    HttpReply foreign = http_request("POST", server_base_url(port) + "/api/logout", "{}",
                                     proxied_from("198.51.100.7", {"Cookie: " + cookie, "Origin: http://evil.example"}));
    // The cookie is valid, so the Origin alone causes the refusal. The logout must not take effect
    // either: the same cookie is used again below and after the restart.
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, R"({"ok": false, "error": "forbidden: bad origin"})");
    HttpReply plain = http_request("GET", server_base_url(port) + "/api/versions", "",
                                   {"X-Real-IP: 198.51.100.7", "X-Forwarded-Proto: http", "Cookie: " + cookie});
    // Address and cookie are those that got 200 above; only the forwarded scheme differs.
    EXPECT_EQ(plain.status, 426);
    EXPECT_EQ(plain.body, R"({"ok": false, "error": "公网反向代理必须使用 HTTPS"})");

    // Other replies carry the same headers; none of these requests writes a line.
    std::string before = server.output();
    // Sent with the session so that the 404 comes from the unknown path and not from a missing
    // login.
    HttpReply missing = http_request("GET", server_base_url(port) + "/api/none", "", proxied_from("198.51.100.7", {"Cookie: " + cookie}));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not found");
    expect_security_headers(missing);
    // Only the general headers are checked for this reply, hence the false.
    HttpReply put = http_request("PUT", server_base_url(port) + "/");
    EXPECT_EQ(put.status, 501);
    expect_security_headers(put, false);
    HttpReply direct = http_request("GET", server_base_url(port) + "/api/display/bootstrap");
    EXPECT_EQ(direct.status, 200);
    expect_security_headers(direct);
    EXPECT_EQ(direct.headers.count("strict-transport-security"), 0u);
    // Compares the whole output, so a line written by any of the three requests since `before`
    // fails here.
    EXPECT_EQ(server.output(), before);
    quit_server(server, port);
  }
  {
    ServerProcess again({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    ASSERT_TRUE(again.wait_until_serving(port)) << again.output();
    EXPECT_EQ(again.output().find("shown only this once"), std::string::npos) << again.output();
    // The cookie was issued by the previous process, so a 200 means the session was read back from
    // the stored file.
    HttpReply with_cookie =
        http_request("GET", server_base_url(port) + "/api/versions", "", proxied_from("198.51.100.7", {"Cookie: " + cookie}));
    EXPECT_EQ(with_cookie.status, 200) << with_cookie.body;
    // The counterpart without a cookie: it shows that the 200 above was earned by the session and
    // not given to the address.
    EXPECT_EQ(http_request("GET", server_base_url(port) + "/api/versions", "", proxied_from("198.51.100.7")).status, 401);
    std::string instance = reply_body_json(http_request("GET", server_base_url(port) + "/api/console-lock"))["instance"].get<std::string>();
    EXPECT_EQ(instance.size(), 16u);
    EXPECT_NE(instance, first_instance);
    quit_server(again, port);
  }
}

// Whether start-up output past `from` reports both stored passwords as set.
bool reports_both_passwords_set(const std::string& output, std::size_t from = 0) {
  // substr throws when its start lies past the end, so `from` is clamped: with 50 on an output of
  // 30 characters the tail is empty and the answer is false. The line ends in the searched texts
  // keep a half-written line from counting.
  std::string tail = output.substr(std::min(from, output.size()));
  return tail.find("[Security] Access password (consoles): set\n") != std::string::npos &&
         tail.find("[Security] Display password (display pages): set\n") != std::string::npos;
}

// Four starts on one home and port: the first creates the passwords, the second reports them, the
// third resets one and exits, the fourth reports them again and then restarts itself over HTTP.
TEST(ServerBinary, StartsAfterTheFirstReportTheStoredPasswordsAsSet) {
  TempDir home;
  int port = free_port();
  {
    ServerProcess first({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    ASSERT_TRUE(first.wait_until_serving(port)) << first.output();
    quit_server(first, port);
  }
  {
    ServerProcess second({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    ASSERT_TRUE(second.wait_until_serving(port)) << second.output();
    EXPECT_TRUE(reports_both_passwords_set(second.output())) << second.output();
    quit_server(second, port);
  }
  {
    // This run is not waited for as a server: it changes the display password and ends by itself
    // with code 0. It must be gone before the next start takes the port.
    ServerProcess reset({"--port", std::to_string(port), "--reset-password", "display"}, home.path(), {}, Start::first);
    ASSERT_EQ(reset.wait_for_exit(60), 0) << reset.output();
  }
  ServerProcess after_reset({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  ASSERT_TRUE(after_reset.wait_until_serving(port)) << after_reset.output();
  EXPECT_TRUE(reports_both_passwords_set(after_reset.output())) << after_reset.output();

  // The restarted process writes to the same output; its part begins after "Restarting...".
  EXPECT_EQ(http_request("POST", server_base_url(port) + "/api/restart", "", {"Origin: " + server_base_url(port)}).status, 200);
  // The process this object watches ends here and its successor runs on its own, so from now on
  // the successor is followed through the shared output and the port.
  ASSERT_EQ(after_reset.wait_for_exit(60), 0) << after_reset.output();
  // Searching from this position skips the report the fourth start wrote itself, which would
  // otherwise satisfy the check at once.
  std::size_t restarted = after_reset.output().find("Restarting...");
  ASSERT_NE(restarted, std::string::npos) << after_reset.output();
  EXPECT_TRUE(wait_until([&] { return reports_both_passwords_set(after_reset.output(), restarted); }, 60))
      << after_reset.output();
  // The quit request needs a server that answers, and the successor may still be starting when its
  // report appears.
  ASSERT_TRUE(wait_until([&] { return http_request("GET", server_base_url(port) + "/health").status == 200; }, 60));
  EXPECT_EQ(http_request("POST", server_base_url(port) + "/api/quit", "", {"Origin: " + server_base_url(port)}).status, 200);
  // Status 0 stands for no reply at all. Waiting for it keeps the test from returning while the
  // successor still serves.
  EXPECT_TRUE(wait_until([&] { return http_request("GET", server_base_url(port) + "/health").status == 0; }, 60));
}

// A TCP connection to the port that sends nothing; true once the server closed it.
bool closed_by_server_within(int fd, double seconds) {
  // poll takes milliseconds, so 30 seconds become 30000. A timeout and a poll error both count as
  // not closed.
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char byte;
  // A close makes the socket readable: recv then gives 0, or -1 after a reset. If the server sent
  // a byte first, recv gives 1 and the answer is false.
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// Returns a connected descriptor that the caller has to close, or -1, in which case nothing is
// left open.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ServerBinary, HttpsOnTheGivenPairAndItsRefusals) {
  TempDir files;
  // Two pairs for the same address: the second key is well-formed but does not belong to the first
  // certificate, so only the mismatch can cause the refusal below.
  testing_host::TestCertificate pair = testing_host::make_certificate("IP:127.0.0.1");
  testing_host::TestCertificate other = testing_host::make_certificate("IP:127.0.0.1");
  fs::path cert = files.path() / "server.pem";
  fs::path key = files.path() / "server-key.pem";
  fs::path other_key = files.path() / "other-key.pem";
  write_file_atomic(cert, pair.cert_pem);
  write_file_atomic(key, pair.key_pem);
  write_file_atomic(other_key, other.key_pem);

  int port = free_port();
  {
    ServerProcess alone({"--no-open", "--port", std::to_string(port), "--ssl-key", key.string()}, {}, {}, Start::first);
    EXPECT_EQ(alone.wait_for_exit(60), 2);
    EXPECT_NE(alone.output().find("--ssl-cert and --ssl-key must be supplied together."), std::string::npos)
        << alone.output();
  }
  {
    ServerProcess mismatched(
        {"--no-open", "--port", std::to_string(port), "--ssl-cert", cert.string(), "--ssl-key", other_key.string()}, {}, {}, Start::first);
    EXPECT_EQ(mismatched.wait_for_exit(60), 2);
    std::string out = mismatched.output();
    // The message is checked in two pieces because the reason printed between them is not fixed
    // here.
    EXPECT_NE(out.find("Unable to load HTTPS certificate/key: "), std::string::npos) << out;
    EXPECT_NE(out.find(". Use matching PEM files and an unencrypted private key."), std::string::npos) << out;
  }

  ServerProcess server({"--no-open", "--port", std::to_string(port), "--ssl-cert", cert.string(), "--ssl-key", key.string()}, {}, {}, Start::first);
  // The wait also ends once the process has exited, so a failed start does not use up the full 60
  // seconds. `serving` is therefore true in both cases, and the next assertion, where a negative
  // result means still running, tells them apart.
  bool serving = wait_until([&] {
    return http_request("GET", server_base_url(port, "https") + "/api/console-lock").status == 200 ||
           server.wait_for_exit(0) >= 0;
  }, 60, std::chrono::milliseconds(100));
  ASSERT_LT(server.wait_for_exit(0), 0) << server.output();
  ASSERT_TRUE(serving) << server.output();
  HttpReply status = http_request("GET", server_base_url(port, "https") + "/api/console-lock");
  expect_security_headers(status);
  EXPECT_EQ(status.headers.count("strict-transport-security"), 0u);  // direct TLS: no HSTS

  // Plain HTTP to the HTTPS port gets no reply, and HTTPS goes on.
  EXPECT_EQ(http_request("GET", server_base_url(port) + "/api/console-lock").status, 0);
  EXPECT_EQ(http_request("GET", server_base_url(port, "https") + "/api/console-lock").status, 200);

  // A client that never speaks is dropped after the handshake limit, others are served meanwhile.
  int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  // The clock starts after the connection is made, so the measured time can come out slightly
  // below the server's own limit.
  auto start = std::chrono::steady_clock::now();
  // Made while the silent connection is still open: a server that did its handshakes one after
  // another would hang here.
  EXPECT_EQ(http_request("GET", server_base_url(port, "https") + "/api/console-lock").status, 200);
  EXPECT_TRUE(closed_by_server_within(silent, 30));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound shows that the connection was dropped by a time limit and not turned away at
  // once.
  EXPECT_GE(waited, 4.0);
  ::close(silent);

  // A login over the server's own TLS sets a Secure cookie.
  std::string access = printed_password(server.output(), "Access password (consoles)");
  // No proxy headers here, so Secure can only come from the server's own TLS. The Origin has to
  // name the https address to count as the server's own page.
  HttpReply login = http_request("POST", server_base_url(port, "https") + "/api/login", Json{{"key", access}}.dump(),
                                 {"Origin: " + server_base_url(port, "https")});
  EXPECT_EQ(login.status, 200) << login.body;
  ASSERT_EQ(login.set_cookies.size(), 1u);
  EXPECT_TRUE(Regex("corvale_dock_key=[A-Za-z0-9_-]{43}; Path=/; Max-Age=604800; SameSite=Strict; HttpOnly; Secure")
                  .full_match(login.set_cookies[0]))
      << login.set_cookies[0];
  ::kill(server.pid(), SIGTERM);
  // Code 0 means SIGTERM led to an orderly exit; the signal did not simply kill the process.
  EXPECT_EQ(server.wait_for_exit(60), 0) << server.output();
}

}  // namespace
