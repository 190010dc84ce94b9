#pragma once
// One client connection as the request handler sees it: blocking reads and writes with an
// optional time-out, the peer's address and whether the connection is TLS. The HTTP server
// supplies the socket and TLS implementation; tests supply scripted connections.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "web/hang_up_watch.h"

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
  // The reply has become an event stream, which the streams' own cap counts from now on: the
  // server stops counting the connection among those being served.
  virtual void stream_opened() {}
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
  // stream asks at every wake-up, so one that is written to seldom still ends in time. A
  // connection that holds nothing back for its client never stalls.
  virtual bool client_stalled() { return false; }
  // Whether the client has closed its side. A page's event stream sends nothing after its
  // request, so this is how a page that has gone is told apart from one that is sent nothing.
  virtual bool peer_hung_up() { return false; }
  // Calls `woken` once the client closes its side, for as long as the watch is kept, so that a
  // stream waiting for its next message hears of it at once. A connection that cannot tell
  // watches nothing: its stream finds the hang-up at its next write.
  virtual HangUpWatch watch_hang_up(std::function<void()>) { return {}; }
  // When the connection began: its request head is due within a fixed time of this. Like the
  // time-out of every read, that limit runs on the real clock.
  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

 private:
  // The server's part of count_as_forwarded: the place the connection holds among those being
  // served moves; a connection that holds none has nothing to move.
  virtual bool _move_place_to_forwarded(const std::string&) { return true; }

  std::optional<std::string> forwarded_client_;
  std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
};

}  // namespace corvale::web
