#include "web/http_server.h"

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/ip_address.h"
#include "common/json.h"
#include "common/memory_release.h"
#include "core/records.h"
#include "web/connection.h"
#include "web/handler.h"

namespace corvale::web {

namespace asio = boost::asio;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

struct CorvaleHTTPServer::_Shared {
  std::mutex lock;
  std::condition_variable changed;
  int active = 0;
};

namespace {

// How long a finished connection keeps reading what the client still sends, so the reply is
// not lost to a reset when the client had sent more than was read (a refused large body).
constexpr double _LINGER_SECONDS = 2.0;
// What a client must take of its reply within the stall limit (or all that waits for it, when
// less): about 1 KiB a second on average.
constexpr std::uint64_t _TAKEN_PIECE = 65536;
// The accept loop's pause when no descriptor is left; the connection waits in the listen queue.
constexpr auto _DESCRIPTOR_BACKOFF = std::chrono::milliseconds(100);
// The send buffer of an event stream's socket, instead of the several megabytes that the system
// grows it to: room for a good many frames (a console's state is about 4 KB, a display's about
// 1.3 KB) and for more than the client must take within the stall limit, while a client that
// takes nothing makes the system hold little for it. The system doubles it for its bookkeeping.
constexpr int _STREAM_SEND_BUFFER = 65536;
// Silence after which the system starts probing an event stream's peer, and the gap between
// probes; as many probes go unanswered as fit in the write stall limit before it gives up.
constexpr int _PEER_PROBE_IDLE_SECONDS = 15;
constexpr int _PEER_PROBE_INTERVAL_SECONDS = 5;

// The TLS layer asks its transport for an executor, for timers that only its asynchronous
// operations use. Every operation here is synchronous, so this context never runs; it is never
// destroyed either, as a connection thread may still hold a TLS stream when the process ends.
asio::io_context& _idle_context() {
  static asio::io_context* context = new asio::io_context();
  return *context;
}

// A connected socket, read and written without blocking and waiting in poll() for at most the
// time left until the deadline. A connection thus costs its socket alone: no event loop of its
// own, and a waiting worker holds no descriptor.
class _TimedSocket {
 public:
  using lowest_layer_type = _TimedSocket;
  using executor_type = asio::io_context::executor_type;

  explicit _TimedSocket(int fd) : fd_(fd) {}
  ~_TimedSocket() { close(); }
  _TimedSocket(const _TimedSocket&) = delete;
  _TimedSocket& operator=(const _TimedSocket&) = delete;

  lowest_layer_type& lowest_layer() { return *this; }
  executor_type get_executor() { return _idle_context().get_executor(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& error) {
    auto piece = _first_piece<asio::mutable_buffer>(buffers);
    return _transfer(POLLIN, piece.size(), error,
                     [&] { return ::recv(fd_, piece.data(), piece.size(), MSG_DONTWAIT); });
  }

  // Gathers the first pieces into one call, so that a head and its body leave together.
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& error) {
    std::array<iovec, 8> pieces{};
    msghdr message{};
    message.msg_iov = pieces.data();
    std::size_t wanted = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && message.msg_iovlen < pieces.size(); ++it) {
      asio::const_buffer piece(*it);
      if (piece.size() == 0) continue;
      pieces[message.msg_iovlen++] = {const_cast<void*>(piece.data()), piece.size()};
      wanted += piece.size();
    }
    return _transfer(POLLOUT, wanted, error, [&] { return ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL); });
  }

  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
  void limit_send_buffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }
  // A peer that has vanished (its network gone, its reset lost on the way) is found by the system
  // within the write stall limit also while nothing waits for it: keep-alive probes once the link
  // is silent. While bytes wait for it the stall limit itself applies. The failed socket wakes
  // the stream (HangUpWatch), which then ends.
  void watch_peer() {
    if (!write_stall) return;
    const int limit = std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*write_stall).count()));
    const int on = 1;
    const int idle = std::min(_PEER_PROBE_IDLE_SECONDS, limit);
    const int interval = std::min(_PEER_PROBE_INTERVAL_SECONDS, limit);
    const int count = std::max(1, (limit - idle) / interval);
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  }
  void abort() {
    linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The latest moment at which the current read or write may end; none: no limit.
  std::optional<SteadyClock::time_point> deadline;
  // How long a write may wait for the client to take the next piece of what it was sent; none:
  // no limit.
  std::optional<SteadyClock::duration> write_stall;
  // The current read or write ran out of time.
  bool expired = false;
  // The client did not take its reply in time: nothing more is written.
  bool stalled = false;

  // Whether the client has let the stall limit pass without taking what waits for it, however
  // seldom it is written to: checked before every write, not only once a write has to wait, as
  // small writes far apart would fill the send buffer only after many minutes.
  bool client_stalled() {
    if (!stalled) {
      std::optional<SteadyClock::time_point> stall_end = _stall_end();
      stalled = stall_end && *stall_end <= SteadyClock::now();
    }
    return stalled;
  }

  int fd() const { return fd_; }
  bool peer_hung_up() const {
    pollfd waiting{fd_, POLLRDHUP, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

 private:
  template <class Piece, class Buffers>
  static Piece _first_piece(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it)
      if (Piece piece(*it); piece.size() > 0) return piece;
    return Piece();
  }

  template <class Call>
  std::size_t _transfer(short events, std::size_t wanted, error_code& error, Call call) {
    error = {};
    if (wanted == 0) return 0;
    while (true) {
      if (events == POLLOUT && client_stalled()) {
        error = asio::error::timed_out;
        return 0;
      }
      ssize_t done = call();
      if (done > 0) {
        if (events == POLLOUT) written_ += static_cast<std::uint64_t>(done);
        return static_cast<std::size_t>(done);
      }
      if (done == 0) {
        error = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        error = error_code(errno, boost::system::system_category());
        return 0;
      }
      std::optional<SteadyClock::time_point> stall_end = events == POLLOUT ? _stall_end() : std::nullopt;
      bool stall_first = stall_end && (!deadline || *stall_end < *deadline);
      if (!_wait(events, stall_first ? stall_end : deadline)) {
        (stall_first ? stalled : expired) = true;
        error = asio::error::timed_out;
        return 0;
      }
    }
  }

  // The moment by which the client must have taken more. What it has taken is what it has
  // acknowledged: bytes its system holds unread in a buffer that grows count too, but a sender's
  // growing buffer does not, so a client that reads nothing cannot stretch this. The clock
  // starts again whenever nothing waits for the client.
  std::optional<SteadyClock::time_point> _stall_end() {
    if (!write_stall) return std::nullopt;
    int queued = 0;
    if (written_ > 0) ::ioctl(fd_, SIOCOUTQ, &queued);
    std::uint64_t taken = written_ - static_cast<std::uint64_t>(std::max(queued, 0));
    if (queued <= 0 || taken - taken_mark_ >= _TAKEN_PIECE) {
      progress_at_ = SteadyClock::now();
      taken_mark_ = taken;
    }
    return progress_at_ + *write_stall;
  }

  // Waits until the socket is ready (or has failed, which the next call reports); false once
  // `until` has passed.
  bool _wait(short events, std::optional<SteadyClock::time_point> until) {
    int wait_ms = -1;
    if (until) {
      auto left = std::chrono::duration<double, std::milli>(*until - SteadyClock::now()).count();
      if (left <= 0) return false;
      wait_ms = static_cast<int>(std::min<double>(std::ceil(left), INT_MAX));
    }
    pollfd waiting{fd_, events, 0};
    ::poll(&waiting, 1, wait_ms);
    return true;
  }

  int fd_;
  std::uint64_t written_ = 0;     // bytes sent to the client
  std::uint64_t taken_mark_ = 0;  // what it had taken when it last took a piece
  SteadyClock::time_point progress_at_;
};

// A connection as the handler sees it: blocking reads and writes, each within the time-out.
template <class Stream>
class _SocketConnection final : public Connection {
 public:
  _SocketConnection(Stream& stream, _TimedSocket& socket, std::string host, int port, bool tls,
                    AddressCaps::Place& place)
      : stream_(stream), socket_(socket), host_(std::move(host)), port_(port), tls_(tls), place_(place) {}

  std::size_t read_some(char* data, std::size_t size) override {
    error_code error;
    _arm();
    std::size_t count = stream_.read_some(asio::buffer(data, size), error);
    if (socket_.expired) throw RequestTimeout("time-out");
    if (!error) return count;
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) return 0;
    throw ClientGone(error.message());
  }

  void write_all(std::string_view bytes) override { _write(asio::buffer(bytes.data(), bytes.size())); }

  void write_gathered(std::span<const std::string_view> pieces) override {
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(pieces.size());
    for (std::string_view piece : pieces) buffers.push_back(asio::buffer(piece.data(), piece.size()));
    _write(buffers);
  }

  // The server side of the TLS handshake within the time-out; false when it failed.
  bool handshake() {
    error_code error;
    _arm();
    stream_.handshake(asio::ssl::stream_base::server, error);
    return !error && !socket_.expired;
  }

  // Ends the TLS session with close_notify, without waiting for the client's own: OpenSSL 3
  // clients report a reply that ends without it as cut off.
  void send_close_notify() {
    if (socket_.stalled) return;  // the connection is reset instead
    SSL_set_shutdown(stream_.native_handle(), SSL_RECEIVED_SHUTDOWN);
    error_code ignored;
    _arm();
    stream_.shutdown(ignored);
  }

  void set_timeout(std::optional<double> seconds) override { timeout_ = seconds; }
  std::string peer_host() const override { return host_; }
  int peer_port() const override { return port_; }
  bool tls() const override { return tls_; }
  void stream_opened() override {
    place_.release();
    socket_.limit_send_buffer(_STREAM_SEND_BUFFER);
    socket_.watch_peer();
  }
  bool client_stalled() override { return socket_.client_stalled(); }
  bool peer_hung_up() override { return socket_.peer_hung_up(); }
  HangUpWatch watch_hang_up(std::function<void()> woken) override { return HangUpWatch(socket_.fd(), std::move(woken)); }

 private:
  bool _move_place_to_forwarded(const std::string& client) override { return place_.move_to_forwarded(client); }

  template <class Buffers>
  void _write(const Buffers& buffers) {
    if (socket_.stalled) throw ClientGone("the client stopped taking the reply");
    error_code error;
    _arm();
    asio::write(stream_, buffers, error);
    if (socket_.stalled) throw ClientGone("the client stopped taking the reply");
    if (socket_.expired) throw RequestTimeout("time-out");
    if (error) throw ClientGone(error.message());
  }

  // One limit for the whole operation, however many transfers the TLS layer makes for it.
  void _arm() {
    socket_.expired = false;
    socket_.deadline.reset();
    if (timeout_)
      socket_.deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                  std::chrono::duration<double>(std::max(0.0, *timeout_)));
  }

  Stream& stream_;
  _TimedSocket& socket_;
  std::string host_;
  int port_;
  bool tls_;
  AddressCaps::Place& place_;
  std::optional<double> timeout_;
};

// Sends FIN, then reads and drops what the client still sends for a short while. A client that
// stopped taking the reply is reset instead: what is still queued for it is dropped at once. A
// connection that got no reply (refused beyond a cap, a late or broken head) is closed at once:
// there is nothing to keep from a reset, and its client may take its time to hang up.
void _finish(_SocketConnection<_TimedSocket>& raw, _TimedSocket& socket, bool replied) {
  if (socket.stalled) {
    socket.abort();
    return;
  }
  if (!replied) {
    socket.close();
    return;
  }
  socket.shutdown_send();
  auto deadline = SteadyClock::now() + std::chrono::duration<double>(_LINGER_SECONDS);
  char sink[65536];
  try {
    while (true) {
      double left = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
      if (left <= 0) break;
      raw.set_timeout(left);
      if (raw.read_some(sink, sizeof sink) == 0) break;
    }
  } catch (const std::exception&) {
  }
  socket.close();
}

// Serves the connection until its socket is closed. The caller gives its place back only then:
// a socket that lingers for its client still holds a descriptor, which the caps must count.
void _serve(int fd, const std::string& peer_host, int peer_port, const host::TlsContext& tls_context,
            double handshake_timeout, double write_stall_timeout, AddressCaps::Place& place) {
  _TimedSocket socket(fd);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  socket.write_stall = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(write_stall_timeout));
  _SocketConnection<_TimedSocket> raw(socket, socket, peer_host, peer_port, false, place);
  if (!tls_context) {
    Handler handler(raw);
    handler.handle();
    _finish(raw, socket, handler.reply_started());
    return;
  }
  asio::ssl::stream<_TimedSocket&> stream(socket, *tls_context);
  _SocketConnection<asio::ssl::stream<_TimedSocket&>> secure(stream, socket, peer_host, peer_port, true, place);
  secure.set_timeout(handshake_timeout);
  if (!secure.handshake()) return;  // no reply, no shutdown for writing first
  secure.set_timeout(std::nullopt);
  Handler handler(secure);
  handler.handle();
  if (handler.reply_started()) {
    secure.set_timeout(_LINGER_SECONDS);
    secure.send_close_notify();
  }
  _finish(raw, socket, handler.reply_started());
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
  start_hang_up_watcher();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? "0.0.0.0" : host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    throw std::system_error(std::make_error_code(std::errc::address_not_available), "cannot listen on " + host);
  }
  // A name with addresses of both kinds ("localhost") keeps meaning its IPv4 address, which the
  // local console links name.
  const addrinfo* chosen = found;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next)
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
  sockaddr_storage address{};
  std::memcpy(&address, chosen->ai_addr, chosen->ai_addrlen);
  socklen_t address_length = chosen->ai_addrlen;
  int family = chosen->ai_family;
  ::freeaddrinfo(found);
  listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int on = 1, off = 0;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // "::" is every address, IPv4 included, on this one socket, whatever the system's default.
  if (family == AF_INET6) ::setsockopt(listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), address_length) != 0 ||
      ::listen(listen_fd_, std::max(request_queue_size, SOMAXCONN)) != 0) {
    int error = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::system_error(error, std::generic_category(), "bind " + host + ":" + std::to_string(port));
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  if (auto endpoint = socket_endpoint(bound)) address_ = {endpoint->address.text(), endpoint->port};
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
  bool out_of_descriptors = false;
  while (!stop_.load() && listen_fd_ >= 0) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(poll_interval * 1000));
    if (ready <= 0 || stop_.load()) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (error == EMFILE || error == ENFILE) {
        // One line for the whole spell, not one per try; the connection stays queued meanwhile.
        if (!out_of_descriptors)
          std::cerr << "[Warning] No file descriptor left for new connections (" << std::strerror(error)
                    << "); they wait until others close." << std::endl;
        out_of_descriptors = true;
        std::this_thread::sleep_for(_DESCRIPTOR_BACKOFF);
      }
      continue;
    }
    out_of_descriptors = false;
    std::optional<SocketEndpoint> endpoint = socket_endpoint(peer);
    if (!endpoint) {
      ::close(fd);
      continue;
    }
    _start_connection(fd, endpoint->address.text(), endpoint->port, poll_interval);
  }
  {
    std::lock_guard guard(loop_lock_);
    running_ = false;
    stop_.store(false);
  }
  loop_done_.notify_all();
}

void CorvaleHTTPServer::_start_connection(int fd, const std::string& peer_host, int peer_port, double poll_interval) {
  std::shared_ptr<_Shared> shared = shared_;
  auto place = std::make_shared<AddressCaps::Place>(connection_caps.take(peer_host));
  // A connection from this computer waits for a place instead, and the listen queue holds the
  // ones that come meanwhile: its consoles, OBS and a burst of short requests are never cut off
  // unread. Other addresses never hold the computer's part of the places, and the proxy's
  // connections hold some of it only until their head is read (the proxy sends it whole), then
  // move to the public's own part or are closed: the public cannot keep this computer waiting.
  const auto wait = std::chrono::milliseconds(static_cast<long>(poll_interval * 1000));
  while (!*place && AddressCaps::own_address(peer_host) && !stop_.load()) *place = connection_caps.take(peer_host, wait);
  if (!*place) {
    ::close(fd);  // beyond a cap: closed at once, before it takes a thread
    return;
  }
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
        [fd, peer_host, peer_port, context = ssl_context_, timeout = tls_handshake_timeout,
         stall = write_stall_timeout, done, place] {
          try {
            _serve(fd, peer_host, peer_port, context, timeout, stall, *place);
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
          // A large value the request read (a refused import, a body of many keys) is gone now:
          // what it took goes back to the system, not only to this thread's allocator.
          if (json_large_text_read()) release_freed_memory();
          place->release();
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
