#include "host/loopback_request.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <chrono>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "common/errors.h"
#include "common/text.h"

namespace corvale::host {

namespace {

constexpr std::size_t _MAX_HEADER_BYTES = 64 * 1024;

int _millis(double seconds) { return std::max(1, static_cast<int>(std::ceil(seconds * 1000.0))); }

// How long the next wait may last: the limit per wait, cut to what is left of the limit on the
// whole exchange when there is one; 0 once that has run out.
class _Waits {
 public:
  _Waits(double per_wait, double whole) : per_wait_(_millis(per_wait)) {
    if (whole > 0)
      deadline_ = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(whole));
  }
  int next() const {
    if (!deadline_) return per_wait_;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(per_wait_, left));
  }

 private:
  int per_wait_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Waits for one readiness event; false on time-out or error.
bool _wait(int fd, short events, const _Waits& waits) {
  pollfd entry{fd, events, 0};
  while (true) {
    int millis = waits.next();
    if (millis <= 0) return false;
    int n = ::poll(&entry, 1, millis);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// A connected socket, optionally inside TLS, whose every wait is bounded.
class _Channel {
 public:
  _Channel(int fd, SSL* ssl, const _Waits& waits) : fd_(fd), ssl_(ssl), waits_(waits) {}
  ~_Channel() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
  }

  bool handshake() {
    while (true) {
      int r = SSL_connect(ssl_);
      if (r == 1) return true;
      if (!_await(SSL_get_error(ssl_, r))) return false;
    }
  }

  bool send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (ssl_) {
        int r = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (r > 0) sent += static_cast<std::size_t>(r);
        else if (!_await(SSL_get_error(ssl_, r))) return false;
        continue;
      }
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!_wait(fd_, POLLOUT, waits_)) return false;
      } else return false;
    }
    return true;
  }

  // Appends what arrives; 0 at the end of the stream, -1 on failure or time-out.
  int receive(std::string& into) {
    char buffer[8192];
    while (true) {
      if (ssl_) {
        int r = SSL_read(ssl_, buffer, sizeof buffer);
        if (r > 0) {
          into.append(buffer, static_cast<std::size_t>(r));
          return 1;
        }
        int error = SSL_get_error(ssl_, r);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (!_await(error)) return -1;
        continue;
      }
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return 1;
      }
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && _wait(fd_, POLLIN, waits_)) continue;
      return -1;
    }
  }

 private:
  bool _await(int ssl_error) {
    if (ssl_error == SSL_ERROR_WANT_READ) return _wait(fd_, POLLIN, waits_);
    if (ssl_error == SSL_ERROR_WANT_WRITE) return _wait(fd_, POLLOUT, waits_);
    return false;
  }

  int fd_;
  SSL* ssl_;
  const _Waits& waits_;
};

int _connect(int port, const _Waits& waits) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  int error = 0;
  socklen_t size = sizeof error;
  if (errno != EINPROGRESS || !_wait(fd, POLLOUT, waits) ||
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct _Head {
  int status = 0;
  std::optional<std::size_t> content_length;
  bool chunked = false;
};

// Parses one header block (without its final blank line); nothing when it is not HTTP.
std::optional<_Head> _parse_head(std::string_view block) {
  std::size_t line_end = block.find("\r\n");
  std::string_view status_line = block.substr(0, line_end);
  if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." || status_line[8] != ' ') return std::nullopt;
  std::string_view code = status_line.substr(9, 3);
  if ((status_line.size() > 12 && status_line[12] != ' ') ||
      code.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  _Head head;
  head.status = std::stoi(std::string(code));
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = block.find("\r\n", start);
    std::string_view line = block.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 12) return std::nullopt;
      head.content_length = std::stoull(value);
    } else if (name == "transfer-encoding" && ascii_lower(value).find("chunked") != std::string::npos) {
      head.chunked = true;
    }
  }
  return head;
}

// Decodes a complete chunked body; nothing while incomplete, or `bad` set when malformed.
std::optional<std::string> _dechunk(std::string_view data, bool& bad) {
  std::string body;
  std::size_t pos = 0;
  while (true) {
    std::size_t line_end = data.find("\r\n", pos);
    if (line_end == std::string_view::npos) return std::nullopt;
    std::string_view size_text = data.substr(pos, line_end - pos);
    size_text = size_text.substr(0, size_text.find(';'));
    std::size_t size = 0;
    std::string trimmed = trim(size_text);
    if (trimmed.empty() || trimmed.size() > 8 || trimmed.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      bad = true;
      return std::nullopt;
    }
    size = std::stoul(trimmed, nullptr, 16);
    pos = line_end + 2;
    if (size == 0) return body;  // trailers are not needed
    if (data.size() < pos + size + 2) return std::nullopt;
    body.append(data.substr(pos, size));
    pos += size + 2;
  }
}

}  // namespace

LoopbackTls::LoopbackTls(const std::string& extra_trust_file) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) throw std::runtime_error("cannot create a TLS client context");
  context_ = context;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(context);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
  // A peer that closes without a TLS goodbye has still sent a complete reply when its length
  // says so; a reply cut short fails on its length anyway.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
  // A trusted certificate ends the chain even when it is not self-signed, so the other
  // instance's own certificate file is enough to verify it.
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_X509_STRICT);
  if (extra_trust_file.empty()) return;
  BIO* file = BIO_new_file(extra_trust_file.c_str(), "r");
  if (!file) {
    int error = errno ? errno : ENOENT;
    ERR_clear_error();
    SSL_CTX_free(context);
    context_ = nullptr;
    throw std::system_error(error, std::generic_category(), "cannot read " + extra_trust_file);
  }
  int count = 0;
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  while (X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++count;
    X509_free(certificate);
  }
  BIO_free(file);
  ERR_clear_error();
  if (count == 0) {
    SSL_CTX_free(context);
    context_ = nullptr;
    throw ValueError("no certificate in " + extra_trust_file);
  }
}

LoopbackTls::~LoopbackTls() {
  if (context_) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::optional<LoopbackReply> loopback_request(const LoopbackRequest& request) {
  _Waits waits(request.time_limit, request.whole_limit);
  int fd = _connect(request.port, waits);
  if (fd < 0) return std::nullopt;
  SSL* ssl = nullptr;
  if (request.tls) {
    ssl = SSL_new(static_cast<SSL_CTX*>(request.tls->context()));
    if (!ssl) {
      ::close(fd);
      return std::nullopt;
    }
    SSL_set_fd(ssl, fd);
    // The certificate must be valid for the address itself, not for a host name.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  }
  _Channel channel(fd, ssl, waits);
  if (ssl && !channel.handshake()) {
    ERR_clear_error();
    return std::nullopt;
  }

  std::string text = request.method + " " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(request.port) + "\r\n";
  for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
  if (!request.body.empty() || request.method == "POST")
    text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  text += "\r\n" + request.body;
  if (!channel.send_all(text)) {
    ERR_clear_error();
    return std::nullopt;
  }

  std::string data;
  _Head head;
  while (true) {
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > _MAX_HEADER_BYTES || channel.receive(data) <= 0) {
        ERR_clear_error();
        return std::nullopt;
      }
    }
    auto parsed = _parse_head(std::string_view(data).substr(0, end));
    if (!parsed) return std::nullopt;
    data.erase(0, end + 4);
    if (parsed->status >= 100 && parsed->status < 200 && parsed->status != 101) continue;  // interim reply
    head = *parsed;
    break;
  }
  LoopbackReply reply{head.status, ""};
  if (!request.read_body) return reply;

  while (true) {
    if (head.chunked) {
      bool bad = false;
      if (auto body = _dechunk(data, bad)) {
        if (body->size() > request.max_body) return std::nullopt;
        reply.body = std::move(*body);
        return reply;
      }
      if (bad) return std::nullopt;
    } else if (head.content_length) {
      if (*head.content_length > request.max_body) return std::nullopt;
      if (data.size() >= *head.content_length) {
        reply.body = data.substr(0, *head.content_length);
        return reply;
      }
    }
    if (data.size() > request.max_body + (head.chunked ? _MAX_HEADER_BYTES : 0)) return std::nullopt;
    int got = channel.receive(data);
    if (got < 0) {
      ERR_clear_error();
      return std::nullopt;
    }
    if (got == 0) {
      if (head.chunked || head.content_length) return std::nullopt;  // cut short
      if (data.size() > request.max_body) return std::nullopt;
      reply.body = std::move(data);
      return reply;
    }
  }
}

}  // namespace corvale::host
