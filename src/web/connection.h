#pragma once
// One client connection as the request handler sees it: reads and writes, the peer's address and
// whether the connection is TLS. The HTTP server supplies the socket and TLS implementation, on
// which nothing the handler does waits for its client; tests supply scripted connections.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvale::web {

// A read or write waited longer than the connection's time-out.
class RequestTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The client went away (reset, broken pipe, aborted, TLS failure): end the request silently.
class ClientGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An event stream once its head is out: the connection calls its step whenever the stream was
// woken or its keep-alive is due, one step at a time and never on the thread that woke it, until a
// step says the stream has ended or the client has gone; then it calls close, once.
class StreamDriver {
 public:
  virtual ~StreamDriver() = default;
  // Seconds from now until the stream wants a step although nothing woke it; from any thread,
  // also while a step runs.
  virtual double next_step_in() const = 0;
  // One look at what woke the stream: its right, what it must send. `due`: its keep-alive time
  // came. False once the stream has ended; throws ClientGone once its client has gone.
  virtual bool step(bool due) = 0;
  // The stream has ended: it leaves the open streams.
  virtual void close() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // At least one byte, or 0 at the end of the stream.
  virtual std::size_t read_some(char* data, std::size_t size) = 0;
  virtual void write_all(std::string_view bytes) = 0;
  // The pieces one after the other, as one write where the transport can gather them: a reply's
  // head and the pieces of its body go out without being joined into a new buffer first.
  virtual void write_gathered(std::span<const std::string_view> pieces) {
    for (std::string_view piece : pieces) write_all(piece);
  }
  // No time-out when empty; applies to every later read and write.
  virtual void set_timeout(std::optional<double> seconds) = 0;
  // Host of the directly connected peer ("" when unknown) and its port.
  virtual std::string peer_host() const = 0;
  virtual int peer_port() const = 0;
  virtual bool tls() const = 0;
  // Hands the rest of the connection to an event stream whose head has been written: from now on
  // the connection drives `stream` (see StreamDriver), and its socket is set for a long life.
  // Returns what wakes the stream, from any thread: quick, it never waits. A connection that
  // carries no streams throws ClientGone.
  virtual std::function<void()> open_stream(std::shared_ptr<StreamDriver>) {
    throw ClientGone("this connection carries no event stream");
  }
  // The request came through the trusted proxy on this computer for `client`: from now on the
  // connection, and the event stream it may become, count under that address as one of the
  // other addresses, never in the part of the caps kept for the computer's own. False when
  // that address's share or the other addresses' part is full.
  bool count_as_forwarded(const std::string& client) {
    if (!_move_place_to_forwarded(client)) return false;
    forwarded_client_ = client;
    return true;
  }
  // The client the caps count this connection under since then; none: its peer.
  const std::optional<std::string>& forwarded_client() const { return forwarded_client_; }
  // Whether the client has let the write stall limit pass without taking what waits for it; a
  // stream asks at every step, so one that is written to seldom still ends in time. A
  // connection that holds nothing back for its client never stalls.
  virtual bool client_stalled() { return false; }
  // Whether the client has closed its side. A page's event stream sends nothing after its
  // request, so this is how a page that has gone is told apart from one that is sent nothing.
  virtual bool peer_hung_up() { return false; }
  // When the connection began: its request head is due within a fixed time of this.
  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

 private:
  // The server's part of count_as_forwarded: the places the connection holds move; a
  // connection that holds none has nothing to move.
  virtual bool _move_place_to_forwarded(const std::string&) { return true; }

  std::optional<std::string> forwarded_client_;
  std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
};

}  // namespace corvale::web
