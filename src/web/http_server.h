#pragma once
// The HTTP server: a listener (IPv4, IPv6 or both through one socket) whose connections are read
// and written by a few I/O threads of its own, without a thread per connection. A connection costs
// its socket and its buffers while it waits for its client (a TLS handshake, its request head or
// body, the client taking its reply or the next frames of its stream); a whole request goes to a
// bounded pool of workers, and only while a worker serves it does it hold one of the served
// places. Sockets, served places and streams are capped in all and per client address; when
// sockets run short the connection that has waited longest for its client is closed first, and a
// client that does not take its reply in time is reset, so slow clients cannot take what the
// others need.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/https_config.h"
#include "web/address_caps.h"

namespace corvale::web {

struct ServerCore;

class CorvaleHTTPServer {
  // What the connections share; first, as the caps below are its own.
  std::shared_ptr<ServerCore> core_;

 public:
  // The listen backlog, or the system's SOMAXCONN when that is larger: a burst of new
  // connections from the consoles or a reverse proxy waits in the queue instead of being lost.
  static constexpr int request_queue_size = 511;

  // Binds and listens; throws std::system_error with the operating system's error (EADDRINUSE
  // for an address in use), and std::invalid_argument for connection rules that cannot work.
  // Port 0 takes a free port. Connections wait in the listen queue until serve_forever.
  CorvaleHTTPServer(const std::string& host, int port, host::TlsContext ssl_context = nullptr);
  // Stops accepting. The connections still open go on, on the server's I/O threads and workers,
  // until they end; what they share lives as long as they do.
  ~CorvaleHTTPServer();
  CorvaleHTTPServer(const CorvaleHTTPServer&) = delete;
  CorvaleHTTPServer& operator=(const CorvaleHTTPServer&) = delete;

  // Accepts until shutdown is called (from another thread), then returns.
  void serve_forever();
  // Stops accepting and closes every connection that waits for its client; a request being
  // worked on finishes its reply and an event stream ends as end_open_event_streams says.
  // Returns once the listening socket is closed.
  void shutdown();
  void server_close();
  std::pair<std::string, int> server_address() const { return address_; }
  const host::TlsContext& ssl_context() const;

  // Connections open (from their accept until their socket is closed), and a wait until none are
  // (tests, shutdown).
  int active_connections() const;
  bool wait_for_connections(double seconds) const;
  // Workers waiting for a request.
  int idle_workers() const;

  // Every socket from its accept until it is closed, and every request while it is worked on.
  // The start-up sets the figures that the open-file limit allows.
  AddressCaps& socket_caps;
  AddressCaps& connection_caps;

 private:
  std::pair<std::string, int> address_;
  std::vector<std::thread> io_threads_;
  // Held through a shutdown, so that one called from another thread (the termination signal's)
  // is over before the server is gone.
  std::mutex shutdown_lock_;
};

// The base URL of the local server: scheme by SSL_CERT_FILE, the host (IPv6 in brackets), the
// port and BASE_PATH.
std::string _server_url(int port, std::string host = "127.0.0.1");

}  // namespace corvale::web
