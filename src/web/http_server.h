#pragma once
// The threaded HTTP server: an IPv4 listener whose accept loop runs on the caller's thread and
// gives every accepted connection a thread of its own, a waiting worker when there is one. With
// HTTPS the TLS handshake runs inside that thread, with a time limit, so a slow or silent client
// never holds up the accept loop. A connection costs its thread and its socket, nothing more;
// connections are capped from their accept until their socket is closed, in all and per client
// address, and a client that does not take its reply in time is reset, so slow clients cannot
// take every thread and descriptor.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "host/https_config.h"
#include "web/address_caps.h"
#include "web/descriptor_caps.h"
#include "web/connection_workers.h"

namespace corvale::web {

class CorvaleHTTPServer {
 public:
  // The listen backlog, or the system's SOMAXCONN when that is larger: a burst of new
  // connections from the consoles or a reverse proxy waits in the queue instead of being lost.
  static constexpr int request_queue_size = 511;
  // Seconds a connection may take to complete its TLS handshake.
  double tls_handshake_timeout = 5.0;
  // Seconds within which a client must take the next 64 KiB of a reply or an event stream (or
  // all that waits for it, when less) while anything waits for it; else it is reset. Checked at
  // every write and whenever a stream wakes up.
  double write_stall_timeout = 60.0;
  // Seconds a connection thread waits for the next connection before it ends.
  double worker_idle_timeout = 60.0;
  // Connections from their accept (a TLS handshake included) until their socket is closed,
  // or until their reply becomes an event stream, which the streams' cap counts. A connection
  // from another address beyond a cap is closed as soon as it is accepted; one from the
  // computer's own waits for a place, and the accept loop with it. The start-up sets the
  // figures that the open-file limit allows.
  AddressCaps connection_caps{FULL_CONNECTION_CAPS};

  // Binds and listens; throws std::system_error with the operating system's error (EADDRINUSE
  // for an address in use). Port 0 takes a free port.
  CorvaleHTTPServer(const std::string& host, int port, host::TlsContext ssl_context = nullptr);
  ~CorvaleHTTPServer();
  CorvaleHTTPServer(const CorvaleHTTPServer&) = delete;
  CorvaleHTTPServer& operator=(const CorvaleHTTPServer&) = delete;

  // Accepts until shutdown is called, checking for it every poll_interval seconds.
  void serve_forever(double poll_interval = 0.5);
  // Asks the accept loop to stop (from another thread) and returns once it has.
  void shutdown();
  void server_close();
  std::pair<std::string, int> server_address() const { return address_; }
  const host::TlsContext& ssl_context() const { return ssl_context_; }

  // Connection threads still running, and a wait until none are (tests, shutdown).
  int active_connections() const;
  bool wait_for_connections(double seconds) const;
  // Connection threads waiting for their next connection.
  int idle_workers() const { return workers_.idle(); }

  struct _Shared;

 private:
  void _start_connection(int fd, const std::string& peer_host, int peer_port, double poll_interval);

  host::TlsContext ssl_context_;
  int listen_fd_ = -1;
  std::pair<std::string, int> address_;
  std::shared_ptr<_Shared> shared_;
  std::atomic<bool> stop_{false};
  std::mutex loop_lock_;
  std::condition_variable loop_done_;
  bool running_ = false;
  ConnectionWorkers workers_;
};

// The base URL of the local server: scheme by SSL_CERT_FILE, the host (IPv6 in brackets), the
// port and BASE_PATH.
std::string _server_url(int port, std::string host = "127.0.0.1");

}  // namespace corvale::web
