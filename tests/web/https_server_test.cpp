// HTTPS configuration and the threaded server, with certificates the tests make themselves.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <fstream>

#include "common/errors.h"
#include "host/https_config.h"
#include "host/restart_command.h"
#include "../web/web_support.h"
#include "web/tls_support.h"

using namespace corvale;
using namespace corvale::testing;
namespace asio = boost::asio;

namespace {

// Gives the text of the ValueError, or "" when nothing was thrown, so "" covers both a usable
// context and the null one of plain HTTP. Another exception type passes through and fails the
// test.
std::string configure_error(const std::optional<std::string>& cert, const std::optional<std::string>& key,
                            bool auto_detect = true) {
  try {
    host::_configure_https(cert, key, auto_detect);
    return "";
  } catch (const ValueError& error) {
    return error.what();
  }
}

// Configuring writes the two SSL globals, and web::_server_url reads them; the destructor empties
// both so that a later test doesn't start out with "https" URLs.
struct HomeFolder {
  TempDir home;
  // Stays below home, because members are initialised in the order of their declaration and this
  // one reads home's path.
  ScopedEnv env{"HOME", home.path().c_str()};
  std::filesystem::path certs() const { return home.path() / "CorvaleDock-certs"; }
  ~HomeFolder() {
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
};

}  // namespace

TEST(HttpsConfig, FolderDetectionAndPairing) {
  HomeFolder home;
  ::umask(022);
  // With neither files nor arguments, detection isn't an error: the result is null, meaning plain
  // HTTP, and the folder is created on the way.
  EXPECT_EQ(host::_configure_https(std::nullopt, std::nullopt, true), nullptr);
  struct stat info {};
  ASSERT_EQ(::stat(home.certs().c_str(), &info), 0);
  // Under the umask of 022 a folder made with default rights would come out as 0755, so 0700 shows
  // that the rights are set on purpose.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(SSL_CERT_FILE.empty());
  EXPECT_TRUE(host::_https_arguments().empty());

  const std::string pairing = "--ssl-cert and --ssl-key must be supplied together.";
  EXPECT_EQ(configure_error(std::nullopt, "k.pem"), pairing);
  // An empty certificate path counts as a missing one, and detection doesn't fill in the other
  // half of a pair.
  EXPECT_EQ(configure_error("", "k.pem"), pairing);

  make_certificate(home.certs(), "server");
  std::filesystem::remove(home.certs() / "server.pem");  // only the key is left
  // Half a pair in the folder is an error and not a quiet return to plain HTTP.
  std::string missing = configure_error(std::nullopt, std::nullopt);
  // rfind with position 0 matches only at the start. The reason in the middle varies, so just the
  // two fixed ends of the message are compared.
  EXPECT_EQ(missing.rfind("Unable to load HTTPS certificate/key: ", 0), 0u) << missing;
  EXPECT_NE(missing.find(". Use matching PEM files and an unencrypted private key."), std::string::npos);

  CertificatePair found = make_certificate(home.certs(), "server");
  ASSERT_NE(host::_configure_https(std::nullopt, std::nullopt, true), nullptr);
  EXPECT_EQ(SSL_CERT_FILE, found.cert.string());
  EXPECT_EQ(host::_https_arguments(),
            (std::vector<std::string>{"--ssl-cert", found.cert.string(), "--ssl-key", found.key.string()}));
  // The scheme follows from the detected certificate, which the call above left in SSL_CERT_FILE.
  EXPECT_EQ(web::_server_url(12000), "https://127.0.0.1:12000");
}

TEST(HttpsConfig, UnusableFilesAndPaths) {
  HomeFolder home;
  TempDir dir;
  CertificatePair one = make_certificate(dir.path(), "one");
  CertificatePair two = make_certificate(dir.path(), "two");
  CertificatePair locked = make_certificate(dir.path(), "locked", "secret-phrase");
  std::ofstream(dir.path() / "plain.txt") << "not a certificate";
  // Three ways to fail at loading: a key of another certificate, a file that isn't PEM, and a key
  // that was made with a phrase.
  for (auto [cert, key] : {std::pair{one.cert, two.key}, std::pair{dir.path() / "plain.txt", one.key},
                           std::pair{locked.cert, locked.key}}) {
    std::string error = configure_error(cert.string(), key.string(), false);
    EXPECT_EQ(error.rfind("Unable to load HTTPS certificate/key: ", 0), 0u) << cert << " " << error;
  }
  // "~" and relative paths end up absolute.
  std::filesystem::copy(one.cert, home.home.path() / "c.pem");
  std::filesystem::copy(one.key, home.home.path() / "k.pem");
  // The relative key path below resolves against the working directory, which belongs to the whole
  // process and so has to be put back.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(home.home.path());
  // Nothing creates "sub", so the system couldn't open this path as written; the ".." must be
  // folded away first, leaving k.pem in the home folder.
  EXPECT_NE(host::_configure_https("~/c.pem", "./sub/../k.pem", false), nullptr);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(SSL_CERT_FILE, (home.home.path() / "c.pem").string());
  EXPECT_EQ(SSL_KEY_FILE, (home.home.path() / "k.pem").string());
  // Has to come before the next step, which puts a plain file at this very path.
  EXPECT_FALSE(std::filesystem::exists(home.certs()));  // no detection: no folder

  // A file in the folder's place: a warning, then plain HTTP.
  std::ofstream(home.certs()) << "in the way";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(host::_configure_https(std::nullopt, std::nullopt, true), nullptr);
  std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(warning.rfind("Warning: Cannot create ~/CorvaleDock-certs (", 0), 0u) << warning;
  EXPECT_NE(warning.find("). Continuing startup.\n"), std::string::npos);
}

TEST(HttpServer, ServesHttpsAndDropsPlainOrSilentClients) {
  HandlerEnvironment env;
  TempDir dir;
  CertificatePair pair = make_certificate(dir.path(), "server");
  host::TlsContext context = host::_configure_https(pair.cert.string(), pair.key.string(), false);
  ASSERT_NE(context, nullptr);
  TestServer server(context);
  // The timing checks on the silent client below are built around this one second.
  web::CONNECTION_RULES.tls_handshake = 1.0;

  Reply served = parse_reply(https_exchange(server.port(), request_text("GET", "/missing")));
  // A 404 is enough here: it shows that the request went through TLS to the handlers and that a
  // whole reply came back.
  EXPECT_EQ(served.status, 404);
  EXPECT_EQ(served.header("Strict-Transport-Security"), "");  // direct TLS never gets HSTS
  EXPECT_EQ(served.header("X-Frame-Options"), "DENY");

  RawClient plain(server.port());
  plain.send(request_text("GET", "/missing"));
  // The server expects a TLS handshake on this connection, so plain request text gets no HTTP
  // answer, only the end of the connection.
  EXPECT_EQ(plain.read_all(10).find("HTTP/1.0"), std::string::npos);
  EXPECT_TRUE(plain.closed_by_peer);
  // Shows that the failed handshake ended one connection and not the server.
  EXPECT_EQ(parse_reply(https_exchange(server.port(), request_text("GET", "/missing"))).status, 404);

  RawClient silent(server.port());
  auto start = std::chrono::steady_clock::now();
  // The silent client is still inside its handshake second. If handshakes were done one after
  // another, this exchange would wait for it and miss the 900 ms.
  EXPECT_EQ(parse_reply(https_exchange(server.port(), request_text("GET", "/missing"))).status, 404);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));  // not held up
  silent.read_all(10);
  EXPECT_TRUE(silent.closed_by_peer);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The clock started just after the client connected, so the wait may measure slightly less than
  // the full second.
  EXPECT_GT(waited, 0.9);
  EXPECT_LT(waited, 5);
  SSL_CERT_FILE.clear();
  SSL_KEY_FILE.clear();
}

TEST(HttpServer, TlsOffersOnlyForwardSecretAeadSuitesInItsOwnOrderAndClosesWithNotify) {
  HandlerEnvironment env;
  TempDir dir;
  struct Case {
    KeyKind key;
    const char* offered;  // TLS 1.2 suites, in the client's order
    const char* chosen;   // "" where the handshake must fail
  };
  // In the last two rows the client puts another suite first than the one chosen, so the result
  // can only come from the server's order: AES128 before AES256 for RSA, AES256 before CHACHA20
  // for EC.
  for (const Case& c : std::initializer_list<Case>{
           {KeyKind::rsa, "AES128-GCM-SHA256:AES256-SHA", ""},  // static RSA key exchange
           {KeyKind::rsa, "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384", ""},  // CBC
           {KeyKind::ec, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384", ""},
           {KeyKind::rsa, "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
           {KeyKind::ec, "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384",
            "ECDHE-ECDSA-AES256-GCM-SHA384"}}) {
    SCOPED_TRACE(c.offered);
    // The key kind has to fit the suites offered. With the wrong kind a handshake would fail for
    // lack of a fitting certificate and say nothing about the suite list.
    CertificatePair pair = make_certificate(dir.path(), c.key == KeyKind::rsa ? "rsa" : "ec", nullptr, c.key);
    TestServer server(host::_configure_https(pair.cert.string(), pair.key.string(), false));
    TlsExchange seen = tls_exchange(server.port(), request_text("GET", "/missing"), c.offered);
    // A failed handshake is read as "", which matches the rows with an empty choice.
    EXPECT_EQ(seen.handshake_done ? seen.cipher : "", c.chosen);
    if (seen.handshake_done) {
      EXPECT_EQ(parse_reply(seen.reply).status, 404);
      // The closing notify lets a client tell a finished reply from one that was cut off.
      EXPECT_TRUE(seen.ended_cleanly);
    }
  }
  CertificatePair pair = make_certificate(dir.path(), "server");
  TestServer server(host::_configure_https(pair.cert.string(), pair.key.string(), false));
  TlsExchange latest = tls_exchange(server.port(), request_text("GET", "/missing"));  // TLS 1.3
  EXPECT_EQ(parse_reply(latest.reply).status, 404);
  EXPECT_TRUE(latest.ended_cleanly);
  SSL_CERT_FILE.clear();
  SSL_KEY_FILE.clear();
}

TEST(HttpServer, SecondListenerOnTheSamePortFails) {
  HandlerEnvironment env;
  TestServer first;
  // "::" takes IPv4 too, so it collides with the IPv4 listener as well.
  for (const char* host : {"127.0.0.1", "::"}) {
    SCOPED_TRACE(host);
    try {
      // The constructor itself must throw, since the line after it records a failure.
      web::CorvaleHTTPServer second(host, first.port());
      ADD_FAILURE() << "second server bound";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EADDRINUSE);
    }
  }
  // The failed attempts must leave the first listener working.
  EXPECT_EQ(exchange(first.port(), request_text("GET", "/missing")).status, 404);
}

TEST(HttpServer, ServerUrl) {
  SSL_CERT_FILE.clear();
  BASE_PATH.clear();
  EXPECT_EQ(web::_server_url(12000), "http://127.0.0.1:12000");
  EXPECT_EQ(web::_server_url(12000, "::1"), "http://[::1]:12000");
  // Brackets are added to a bare IPv6 address, but not a second time.
  EXPECT_EQ(web::_server_url(12000, "[::1]"), "http://[::1]:12000");
  EXPECT_EQ(web::_server_url(12000, "0.0.0.0"), "http://0.0.0.0:12000");
  // Only the text of the setting matters for the URL; no certificate is loaded here.
  SSL_CERT_FILE = "/certs/server.pem";
  BASE_PATH = "/church/display";
  EXPECT_EQ(web::_server_url(12000), "https://127.0.0.1:12000/church/display");
  SSL_CERT_FILE.clear();
  BASE_PATH.clear();
}
