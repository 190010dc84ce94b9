#include "web/http_server.h"

#include <arpa/inet.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/records.h"
#include "web/connection.h"
#include "web/handler.h"

namespace corvale::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct CorvaleHTTPServer::_Shared {
  std::mutex lock;
  std::condition_variable changed;
  int active = 0;
};

namespace {

// How long a finished connection keeps reading what the client still sends, so the reply is
// not lost to a reset when the client had sent more than was read (a refused large body).
constexpr double _LINGER_SECONDS = 2.0;

// A connection on its own io_context, blocking for the handler: every read and write runs one
// asynchronous operation with an optional time limit to completion.
template <class Stream>
class _AsioConnection final : public Connection {
 public:
  _AsioConnection(asio::io_context& context, Stream& stream, tcp::socket& socket, std::string host, int port, bool tls)
      : context_(context), stream_(stream), socket_(socket), timer_(context), host_(std::move(host)), port_(port),
        tls_(tls) {}

  std::size_t read_some(char* data, std::size_t size) override {
    auto [error, count] = _run([&](auto done) { stream_.async_read_some(asio::buffer(data, size), done); });
    if (!error) return count;
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) return 0;
    throw ClientGone(error.message());
  }

  void write_all(std::string_view bytes) override {
    auto [error, count] = _run([&](auto done) { asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), done); });
    (void)count;
    if (error) throw ClientGone(error.message());
  }

  void set_timeout(std::optional<double> seconds) override { timeout_ = seconds; }
  std::string peer_host() const override { return host_; }
  int peer_port() const override { return port_; }
  bool tls() const override { return tls_; }

  template <class Start>
  std::pair<error_code, std::size_t> _run(Start start) {
    bool finished = false;
    bool expired = false;
    error_code result;
    std::size_t count = 0;
    context_.restart();
    start([&](error_code error, std::size_t transferred) {
      result = error;
      count = transferred;
      finished = true;
      timer_.cancel();
    });
    if (timeout_) {
      timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(std::max(0.0, *timeout_))));
      timer_.async_wait([&](error_code error) {
        if (!error && !finished) {
          expired = true;
          error_code ignored;
          socket_.cancel(ignored);
        }
      });
    }
    context_.run();
    if (expired) throw RequestTimeout("time-out");
    return {result, count};
  }

 private:
  asio::io_context& context_;
  Stream& stream_;
  tcp::socket& socket_;
  asio::steady_timer timer_;
  std::string host_;
  int port_;
  bool tls_;
  std::optional<double> timeout_;
};

// Sends FIN, then reads and drops what the client still sends for a short while.
void _finish(_AsioConnection<tcp::socket>& raw, tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(_LINGER_SECONDS);
  char sink[65536];
  try {
    while (true) {
      double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      raw.set_timeout(left);
      if (raw.read_some(sink, sizeof sink) == 0) break;
    }
  } catch (const std::exception&) {
  }
  socket.close(ignored);
}

void _serve(int fd, std::string peer_host, int peer_port, host::TlsContext tls_context, double handshake_timeout) {
  // Kept by the connection thread across its connections: a new one costs an epoll instance,
  // an eventfd and a timerfd with their closes. Every operation runs to its end inside one
  // run(), so a connection never leaves work behind in it.
  thread_local asio::io_context context;
  tcp::socket socket(context);
  error_code error;
  socket.assign(tcp::v4(), fd, error);
  if (error) {
    ::close(fd);
    return;
  }
  socket.set_option(tcp::no_delay(true), error);
  _AsioConnection<tcp::socket> raw(context, socket, socket, peer_host, peer_port, false);
  if (!tls_context) {
    Handler handler(raw);
    handler.handle();
    _finish(raw, socket);
    return;
  }
  asio::ssl::stream<tcp::socket&> stream(socket, *tls_context);
  _AsioConnection<asio::ssl::stream<tcp::socket&>> secure(context, stream, socket, peer_host, peer_port, true);
  secure.set_timeout(handshake_timeout);
  bool shaken = false;
  try {
    auto [failure, ignored] = secure._run([&](auto done) {
      stream.async_handshake(asio::ssl::stream_base::server, [done](error_code e) mutable { done(e, 0); });
    });
    (void)ignored;
    shaken = !failure;
  } catch (const RequestTimeout&) {
  }
  if (!shaken) {
    socket.close(error);  // no reply, no shutdown for writing first
    return;
  }
  secure.set_timeout(std::nullopt);
  Handler handler(secure);
  handler.handle();
  _finish(raw, socket);
}

std::string _describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

CorvaleHTTPServer::CorvaleHTTPServer(const std::string& host, int port, host::TlsContext ssl_context)
    : ssl_context_(std::move(ssl_context)), shared_(std::make_shared<_Shared>()) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty()) {
      address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
      address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
      ::freeaddrinfo(found);
    } else {
      if (found) ::freeaddrinfo(found);
      throw std::system_error(std::make_error_code(std::errc::address_not_available), "cannot listen on " + host);
    }
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, request_queue_size) != 0) {
    int error = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::system_error(error, std::generic_category(), "bind " + host + ":" + std::to_string(port));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
  address_ = {text, ntohs(bound.sin_port)};
}

CorvaleHTTPServer::~CorvaleHTTPServer() {
  shutdown();
  server_close();
}

void CorvaleHTTPServer::serve_forever(double poll_interval) {
  {
    std::lock_guard guard(loop_lock_);
    running_ = true;
  }
  loop_done_.notify_all();
  while (!stop_.load() && listen_fd_ >= 0) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(poll_interval * 1000));
    if (ready <= 0 || stop_.load()) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    _start_connection(fd, text, ntohs(peer.sin_port));
  }
  {
    std::lock_guard guard(loop_lock_);
    running_ = false;
    stop_.store(false);
  }
  loop_done_.notify_all();
}

void CorvaleHTTPServer::_start_connection(int fd, const std::string& peer_host, int peer_port) {
  std::shared_ptr<_Shared> shared = shared_;
  {
    std::lock_guard guard(shared->lock);
    ++shared->active;
  }
  auto done = [shared] {
    {
      std::lock_guard guard(shared->lock);
      --shared->active;
    }
    shared->changed.notify_all();
  };
  try {
    workers_.run(
        [fd, peer_host, peer_port, context = ssl_context_, timeout = tls_handshake_timeout, done] {
          try {
            _serve(fd, peer_host, peer_port, context, timeout);
          } catch (...) {
            std::cerr << "----------------------------------------\n"
                      << "Exception occurred during processing of request from ('" << peer_host << "', "
                      << peer_port << ")\n"
                      << _describe(std::current_exception()) << "\n----------------------------------------"
                      << std::endl;
          }
          // The connection's OpenSSL thread state (error queue, random generators) ends with
          // it, as when every connection had a thread of its own: a waiting worker holds none.
          OPENSSL_thread_stop();
          done();
        },
        worker_idle_timeout);
  } catch (const std::system_error&) {
    // No thread for this connection: close it and keep accepting the others.
    ::close(fd);
    done();
  }
}

void CorvaleHTTPServer::shutdown() {
  std::unique_lock guard(loop_lock_);
  stop_.store(true);
  if (!running_) return;
  loop_done_.wait(guard, [&] { return !running_; });
}

void CorvaleHTTPServer::server_close() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

int CorvaleHTTPServer::active_connections() const {
  std::lock_guard guard(shared_->lock);
  return shared_->active;
}

bool CorvaleHTTPServer::wait_for_connections(double seconds) const {
  std::unique_lock guard(shared_->lock);
  return shared_->changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return shared_->active == 0; });
}

std::string _server_url(int port, std::string host) {
  if (host.find(':') != std::string::npos && (host.empty() || host.front() != '[')) host = "[" + host + "]";
  std::string scheme = SSL_CERT_FILE.empty() ? "http" : "https";
  return scheme + "://" + host + ":" + std::to_string(port) + BASE_PATH;
}

}  // namespace corvale::web
