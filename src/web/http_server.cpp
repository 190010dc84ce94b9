#include "web/http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <future>
#include <latch>
#include <thread>
#include <vector>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "common/ip_address.h"
#include "core/records.h"
#include "web/client_session.h"
#include "web/connection_rules.h"

namespace corvale::web {

namespace asio = boost::asio;
using boost::system::error_code;
using Tcp = asio::ip::tcp;

namespace {

// The accept's pause when no descriptor is left; the connection waits in the listen queue.
constexpr auto _DESCRIPTOR_PAUSE = std::chrono::milliseconds(100);

// A bound and listening socket for `host` and `port`.
int _listen(const std::string& host, int port, sockaddr_storage& bound) {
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
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // "::" is every address, IPv4 included, on this one socket, whatever the system's default.
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0 ||
      ::listen(fd, std::max(CorvaleHTTPServer::request_queue_size, SOMAXCONN)) != 0) {
    int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "bind " + host + ":" + std::to_string(port));
  }
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return fd;
}

// One I/O thread for every two cores, from one to eight: what a connection costs them is mostly
// the system's own work on its socket (a short request's end and close cost more than its read),
// while its request's own work is the workers'. As many threads accept, each handing over what it
// accepted itself, so that no one thread carries every new connection.
int _io_threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u)); }

// The peer of an accepted socket as the caps and the handler name it, and its port; none when
// unknown.
std::optional<std::pair<std::string, int>> _peer_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  std::optional<SocketEndpoint> endpoint = socket_endpoint(address);
  if (!endpoint) return std::nullopt;
  return std::pair{endpoint->address.text(), endpoint->port};
}

void _admit(const std::shared_ptr<ServerCore>& core, int fd) {
  std::optional<std::pair<std::string, int>> peer = _peer_of(fd);
  // Beyond a cap it is closed at once, unless a connection that waits for its client gives way.
  AddressCaps::Place place;
  if (peer) place = core->sockets.take(peer->first);
  if (!place) {
    ::close(fd);
    return;
  }
  ServerCore::Loop& loop = core->next_loop();
  error_code error;
  Tcp::socket socket(loop);
  socket.assign(core->family == AF_INET6 ? Tcp::v6() : Tcp::v4(), fd, error);
  if (error) {
    ::close(fd);
    return;
  }
  // A head that came with its connection goes straight to a worker from here: nothing of the
  // connection's is under way on its own loop yet, which takes over once it must wait.
  std::make_shared<ClientSession>(core, loop, std::move(socket), peer->first, peer->second, std::move(place))->start();
}

// Accepts until the server stops. The system wakes one waiting thread for each connection.
void _accept(const std::shared_ptr<ServerCore>& core) {
  while (!core->stopping) {
    int fd = ::accept4(core->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      core->out_of_descriptors = false;
      _admit(core, fd);
      continue;
    }
    int error = errno;
    if (error == EMFILE || error == ENFILE) {
      // One line for the whole spell, not one per try; the connection stays queued meanwhile.
      if (!core->out_of_descriptors.exchange(true))
        std::cerr << "[Warning] No file descriptor left for new connections (" << std::strerror(error)
                  << "); they wait until others close." << std::endl;
      std::this_thread::sleep_for(_DESCRIPTOR_PAUSE);
    }
  }
}

}  // namespace

CorvaleHTTPServer::CorvaleHTTPServer(const std::string& host, int port, host::TlsContext ssl_context)
    : core_((check_connection_rules(), std::make_shared<ServerCore>(std::move(ssl_context), _io_threads()))),
      socket_caps(core_->sockets), connection_caps(core_->requests) {
  sockaddr_storage bound{};
  core_->listen_fd = _listen(host, port, bound);
  core_->family = bound.ss_family;
  if (auto endpoint = socket_endpoint(bound)) address_ = {endpoint->address.text(), endpoint->port};
  // The threads keep what the connections share for as long as any of them is open.
  for (auto& loop : core_->loops) io_threads_.emplace_back([core = core_, raw = loop.get()] { raw->run(); });
}

CorvaleHTTPServer::~CorvaleHTTPServer() {
  shutdown();
  server_close();
  bool none_open = core_->open_count == 0;
  for (std::thread& thread : io_threads_) {
    if (none_open) thread.join();
    else thread.detach();
  }
}

const host::TlsContext& CorvaleHTTPServer::ssl_context() const { return core_->tls; }

void CorvaleHTTPServer::serve_forever() {
  {
    std::lock_guard guard(core_->lock);
    if (core_->stopping || core_->accepting) return;
    core_->accepting = true;
  }
  // No thread takes a connection before every one of them is there: once the server has
  // answered, it runs all the threads it keeps while idle.
  std::latch all_there(static_cast<std::ptrdiff_t>(core_->loops.size()));
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < core_->loops.size(); ++i)
    helpers.emplace_back([core = core_, &all_there] {
      all_there.arrive_and_wait();
      _accept(core);
    });
  all_there.arrive_and_wait();
  _accept(core_);
  for (std::thread& helper : helpers) helper.join();
  {
    std::lock_guard guard(core_->lock);
    core_->accepting = false;
  }
  core_->changed.notify_all();
}

void CorvaleHTTPServer::shutdown() {
  std::lock_guard shutting(shutdown_lock_);
  {
    std::lock_guard guard(core_->lock);
    if (core_->stopping) return;
    core_->stopping = true;
  }
  // Wakes every thread that waits in accept: the socket listens no more.
  ::shutdown(core_->listen_fd, SHUT_RD);
  {
    std::unique_lock guard(core_->lock);
    core_->changed.wait(guard, [&] { return !core_->accepting; });
  }
  std::vector<std::shared_ptr<ClientSession>> open;
  for (auto& registry : core_->registries) {
    std::lock_guard guard(registry->lock);
    for (auto& [raw, weak] : registry->open)
      if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  for (auto& session : open) asio::post(session->loop(), [session] { session->stop(); });
  open.clear();
  if (core_->open_count == 0) core_->all_gone();
}

void CorvaleHTTPServer::server_close() {
  shutdown();
  std::lock_guard guard(core_->lock);
  if (core_->listen_fd >= 0) ::close(core_->listen_fd);
  core_->listen_fd = -1;
}

int CorvaleHTTPServer::active_connections() const { return core_->open_count; }

bool CorvaleHTTPServer::wait_for_connections(double seconds) const {
  std::unique_lock guard(core_->lock);
  return core_->changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return core_->open_count == 0; });
}

int CorvaleHTTPServer::idle_workers() const { return core_->request_workers.idle(); }

std::string _server_url(int port, std::string host) {
  if (host.find(':') != std::string::npos && (host.empty() || host.front() != '[')) host = "[" + host + "]";
  std::string scheme = SSL_CERT_FILE.empty() ? "http" : "https";
  return scheme + "://" + host + ":" + std::to_string(port) + BASE_PATH;
}

}  // namespace corvale::web
