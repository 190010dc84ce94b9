// The loopback client against a scripted peer on 127.0.0.1: what goes out, which replies are
// taken, the body cap, the limits per wait and on the whole exchange, and the TLS trust rule.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "host/loopback_request.h"
#include "host_support.h"
#include "support/temp_dir.h"
#include "support/server_process.h"
#include "support/test_listener.h"
#include "test_certificates.h"

using namespace corvale;
using namespace corvale::testing_host;
using std::chrono::milliseconds;

namespace {

// What the peer does with the one connection it accepts: it reads the request, sends the reply
// in pieces `gap` apart, keeps the connection open for `hold`, then closes it.
struct Script {
  std::vector<std::string> pieces;
  milliseconds gap{0};
  milliseconds hold{0};
  SSL_CTX* tls = nullptr;
  bool tls_goodbye = true;  // false: the TCP connection ends without a TLS close
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(Script script) : script_(std::move(script)), fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof bound;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&bound), size) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("scripted peer: bind");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // The request's bytes as they arrived: head and body.
  std::string request() {
    std::lock_guard guard(lock_);
    return request_;
  }

 private:
  void serve() {
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    timeval limit{3, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = nullptr;
    if (script_.tls) {
      ssl = SSL_new(script_.tls);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(client);
        return;
      }
    }
    read_request(client, ssl);
    for (std::size_t i = 0; i < script_.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(script_.gap);
      const std::string& piece = script_.pieces[i];
      bool sent = ssl ? SSL_write(ssl, piece.data(), static_cast<int>(piece.size())) == static_cast<int>(piece.size())
                      : ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
      if (!sent) break;
    }
    std::this_thread::sleep_for(script_.hold);
    if (ssl && script_.tls_goodbye) SSL_shutdown(ssl);
    if (ssl) SSL_free(ssl);
    ::close(client);
  }

  void read_request(int client, SSL* ssl) {
    std::string data;
    char buffer[4096];
    auto more = [&] {
      int n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : static_cast<int>(::recv(client, buffer, sizeof buffer, 0));
      if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
      return n > 0;
    };
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos)
      if (!more()) break;
    if (end != std::string::npos) {
      std::string head = ascii_lower(data.substr(0, end));
      std::size_t at = head.find("\r\ncontent-length:");
      std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
      while (data.size() < end + 4 + length)
        if (!more()) break;
    }
    std::lock_guard guard(lock_);
    request_ = data;
  }

  Script script_;
  int fd_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::string request_;
};

std::vector<std::string> bytes_of(const std::string& text) {
  std::vector<std::string> out;
  for (char byte : text) out.emplace_back(1, byte);
  return out;
}

host::LoopbackRequest get(int port) {
  host::LoopbackRequest request;
  request.port = port;
  request.target = "/api/update";
  return request;
}

// A fixture certificate re-issued without any alternative name, naming the address only as
// its common name.
std::string common_name_only(const TestCertificate& made) {
  BIO* cert_bio = BIO_new_mem_buf(made.cert_pem.data(), static_cast<int>(made.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(made.key_pem.data(), static_cast<int>(made.key_pem.size()));
  X509* certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  X509_EXTENSION* names = X509_delete_ext(certificate, X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1));
  X509_EXTENSION_free(names);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_subject_name(certificate, name);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, certificate);
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(out);
  X509_NAME_free(name);
  EVP_PKEY_free(key);
  X509_free(certificate);
  BIO_free(key_bio);
  BIO_free(cert_bio);
  return pem;
}

}  // namespace

TEST(LoopbackRequest, OnlyTheWholeLimitEndsATricklingReply) {
  // The reply's 62 bytes take about 1.9 s, each wait far below the 2 s per wait.
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  for (double whole_limit : {0.0, 0.5}) {
    SCOPED_TRACE(whole_limit);
    ScriptedPeer peer({.pieces = bytes_of(reply), .gap = milliseconds(30)});
    host::LoopbackRequest request = get(peer.port());
    request.time_limit = 2.0;
    request.whole_limit = whole_limit;
    auto answer = host::loopback_request(request);
    if (whole_limit > 0) {
      EXPECT_FALSE(answer);
      continue;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "{}");
  }
}

TEST(LoopbackRequest, APauseLongerThanTheLimitPerWaitEndsTheReply) {
  // The head arrives at once; the body only after 600 ms.
  for (double time_limit : {0.3, 1.5}) {
    SCOPED_TRACE(time_limit);
    ScriptedPeer peer({.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "{}"}, .gap = milliseconds(600)});
    host::LoopbackRequest request = get(peer.port());
    request.time_limit = time_limit;
    auto answer = host::loopback_request(request);
    EXPECT_EQ(answer.has_value(), time_limit > 0.6);
    if (answer) { EXPECT_EQ(answer->body, "{}"); }
  }
}

TEST(LoopbackRequest, SendsOnlyWhatTheCallerGives) {
  struct Case { const char* name; std::string method, target, body; std::string sent_after_host; };
  for (const Case& c : std::initializer_list<Case>{
         {"get", "GET", "/church/api/update?x=1&y=%20", "", "X-First: 1\r\nX-Second: two\r\n\r\n"},
         {"empty post", "POST", "/api/quit", "", "X-First: 1\r\nX-Second: two\r\nContent-Length: 0\r\n\r\n"},
         {"post", "POST", "/api/quit", "{}", "X-First: 1\r\nX-Second: two\r\nContent-Length: 2\r\n\r\n{}"}}) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({.pieces = {http_reply(200, "{}")}});
    host::LoopbackRequest request = get(peer.port());
    request.method = c.method;
    request.target = c.target;
    request.body = c.body;
    request.headers = {{"X-First", "1"}, {"X-Second", "two"}};
    ASSERT_TRUE(host::loopback_request(request));
    EXPECT_EQ(peer.request(), c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                  "\r\n" + c.sent_after_host);
  }
}

TEST(LoopbackRequest, ProxyNamedByTheEnvironmentIsNotUsed) {
  std::string nowhere = "http://127.0.0.1:" + std::to_string(free_port());
  ScopedEnv http("http_proxy", nowhere.c_str()), http_upper("HTTP_PROXY", nowhere.c_str()),
      https("https_proxy", nowhere.c_str()), all("ALL_PROXY", nowhere.c_str()), none("no_proxy", nullptr),
      none_upper("NO_PROXY", nullptr);
  ScriptedPeer peer({.pieces = {http_reply(200, "{}")}});
  auto answer = host::loopback_request(get(peer.port()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{}");
}

TEST(LoopbackRequest, BodyOverTheCapIsRefusedWhicheverWayItIsFramed) {
  struct Case { const char* name; std::vector<std::string> reply; std::optional<std::string> body; };
  const std::string ten = "0123456789";
  for (const Case& c : std::initializer_list<Case>{
         {"length at the cap", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + ten}, ten},
         {"length over the cap", {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + ten + "!"}, std::nullopt},
         {"length over the cap, body never sent", {"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n"}, std::nullopt},
         {"chunks at the cap",
          {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n", "6;x=y\r\n456789\r\n0\r\n\r\n"}, ten},
         {"chunks over the cap",
          {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n0123\r\n", "7\r\n456789!\r\n0\r\n\r\n"},
          std::nullopt},
         {"until close at the cap", {"HTTP/1.0 200 OK\r\n\r\n01234", "56789"}, ten},
         {"until close over the cap", {"HTTP/1.0 200 OK\r\n\r\n01234", "56789!"}, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({.pieces = c.reply, .gap = milliseconds(20)});
    host::LoopbackRequest request = get(peer.port());
    request.max_body = 10;
    auto answer = host::loopback_request(request);
    ASSERT_EQ(answer.has_value(), c.body.has_value());
    if (answer) { EXPECT_EQ(answer->body, *c.body); }
  }
}

TEST(LoopbackRequest, BrokenOrCutRepliesAreRefused) {
  const std::string pad_line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
  auto padded_head = [&](int lines) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (int i = 0; i < lines; ++i) head += pad_line;
    return head + "\r\n{}";
  };
  struct Case { const char* name; std::string reply; bool taken; };
  for (const Case& c : std::initializer_list<Case>{
         {"head of 60 KiB", padded_head(60), true},
         {"head over 72 KiB", padded_head(80), false},
         {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", false},
         {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false},
         {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false},
         {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", false},
         {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n{}", false},
         {"head never ends", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false},
         {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false},
         {"nothing", "", false}}) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({.pieces = {c.reply}});
    auto answer = host::loopback_request(get(peer.port()));
    ASSERT_EQ(answer.has_value(), c.taken);
    if (answer) { EXPECT_EQ(answer->body, "{}"); }
  }
}

TEST(LoopbackRequest, WithoutTheBodyTheFinalHeadIsTheAnswer) {
  // The peer then stays silent for longer than the limit per wait: waiting for the body
  // would fail the request.
  struct Case { const char* name; std::string reply; int status; };
  for (const Case& c : std::initializer_list<Case>{
         {"announced body", "HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n", 201},
         {"body far over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", 200},
         {"after interim replies",
          "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
          "HTTP/1.1 202 Accepted\r\nContent-Length: 100\r\n\r\n",
          202}}) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({.pieces = {c.reply}, .hold = milliseconds(1500)});
    host::LoopbackRequest request = get(peer.port());
    request.method = "POST";
    request.read_body = false;
    request.max_body = 10;
    request.time_limit = 0.5;
    auto answer = host::loopback_request(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, "");
  }
}

class LoopbackTlsRequest : public ::testing::Test {
 protected:
  // A peer serving `certificate`, trusted through its own file.
  std::optional<host::LoopbackReply> ask(const std::string& cert_pem, const std::string& key_pem,
                                         const std::string& reply, bool goodbye = true) {
    std::filesystem::path cert = dir_.path() / "server.pem", key = dir_.path() / "server-key.pem";
    write_text(cert, cert_pem);
    write_text(key, key_pem);
    SSL_CTX* context = server_context(cert.string(), key.string());
    host::LoopbackTls tls(cert.string());
    std::optional<host::LoopbackReply> answer;
    {
      ScriptedPeer peer({.pieces = {reply}, .tls = context, .tls_goodbye = goodbye});
      host::LoopbackRequest request = get(peer.port());
      request.tls = &tls;
      answer = host::loopback_request(request);
    }
    SSL_CTX_free(context);
    return answer;
  }
  TempDir dir_;
};

TEST_F(LoopbackTlsRequest, TheAddressMustBeAnAlternativeNameOfTheCertificate) {
  TestCertificate made = make_certificate("IP:127.0.0.1");
  auto answer = ask(made.cert_pem, made.key_pem, http_reply(200, "{}"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "{}");
  // The same key and certificate, naming 127.0.0.1 only as the common name.
  EXPECT_FALSE(ask(common_name_only(made), made.key_pem, http_reply(200, "{}")));
}

TEST_F(LoopbackTlsRequest, ReplyUntilCloseNeedsNoTlsGoodbye) {
  TestCertificate made = make_certificate("IP:127.0.0.1");
  for (bool goodbye : {true, false}) {
    SCOPED_TRACE(goodbye);
    auto answer = ask(made.cert_pem, made.key_pem, "HTTP/1.0 200 OK\r\n\r\n{\"until\": \"close\"}", goodbye);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "{\"until\": \"close\"}");
  }
}

TEST(LoopbackTls, TrustFileMustHoldACertificate) {
  TempDir dir;
  EXPECT_THROW(host::LoopbackTls((dir.path() / "gone.pem").string()), std::system_error);
  write_text(dir.path() / "empty.pem", "no certificate here\n");
  EXPECT_THROW(host::LoopbackTls((dir.path() / "empty.pem").string()), ValueError);
  EXPECT_NO_THROW(host::LoopbackTls(""));
}
