#pragma once
// What a connection owes its client: the bytes of a reply or of an event stream that wait for
// the client to take them. A worker hands them over and goes on (a plain socket takes at once
// what it has room for); the rest waits here, in the order it came, for the server's I/O thread
// to write it as the client takes it. Only a download made while it is sent waits for room, so
// that it never holds more than a little here.
//
// It also reckons whether the client keeps up: it must take the next piece of what waits for it
// (ConnectionRules::stall_piece, or all that waits when less) within the write stall limit.
// What it has taken is what it has acknowledged: bytes its system holds unread in a buffer that
// grows count too, but a sender's growing buffer does not, so a client that reads nothing cannot
// stretch this.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale::web {

class SessionOutput {
 public:
  using Clock = std::chrono::steady_clock;

  // `fd`: the connection's socket; `direct`: a worker may write to it itself (a plain socket;
  // a TLS stream is written by the I/O thread alone).
  SessionOutput(int fd, bool direct);

  // Any thread. Hands the pieces over in order; true when the I/O thread must start writing.
  // With a time-out set, a write finds the client stuck when what waits here has not moved for
  // that long (RequestTimeout), and a write that leaves more than a little waiting waits for the
  // client to take it, as long as it keeps moving. Throws ClientGone once the connection is
  // closed or the client stalled.
  bool put(std::span<const std::string_view> pieces);
  void set_timeout(std::optional<double> seconds);

  // I/O thread: what waits, as buffers to write one after the other (views of what is held
  // here, valid until consumed), and what a write of them took; true while more waits.
  std::vector<std::string_view> waiting() const;
  bool consumed(std::size_t bytes);
  bool empty() const;

  // Any thread. When the client must have taken more (none: nothing waits for it), and whether
  // that moment has passed, which it then stays.
  std::optional<Clock::time_point> stall_end();
  bool client_stalled();
  bool stalled() const;
  // Whether the client has closed its side, as the socket tells now.
  bool peer_hung_up();

  // Any thread. Once nothing waits here, sends the end of the reply (FIN) on a plain socket; true
  // when it did.
  bool end_when_sent();

  // Any thread. Ends the output: `close_socket` runs under the output's lock, so that no worker
  // writes to the socket while or after it closes, and every write or wait from now on throws
  // ClientGone.
  void close(const std::function<void()>& close_socket);
  // The socket is closed, or a write found the client gone.
  bool closed() const;

 private:
  std::optional<Clock::time_point> _stall_end_locked();
  std::size_t _send_locked(std::span<const std::string_view> pieces);

  const int fd_;
  const bool direct_;
  mutable std::mutex lock_;
  std::condition_variable moved_;   // bytes left, or the output closed
  std::deque<std::string> queue_;   // what waits, in order
  std::size_t first_sent_ = 0;      // what of the first piece has left already
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;            // the I/O thread has a write of it under way
  std::optional<double> timeout_;
  Clock::time_point moved_at_;      // when what waits here last moved
  std::uint64_t written_ = 0;       // bytes sent to the client's system
  std::uint64_t taken_mark_ = 0;    // what it had taken when it last took a piece
  Clock::time_point progress_at_;
  bool stalled_ = false;
  bool gone_ = false;    // a write found the client gone
  bool closed_ = false;  // the socket is closed
};

}  // namespace corvale::web
