/*
 * Queues reply bytes for one socket and reckons whether its client keeps up, with all state under
 * one mutex. put() sends what a plain socket takes at once and queues the rest; when it returns
 * true, the I/O thread has to repeat waiting(), a write and consumed() until consumed() returns
 * false. `writing_` marks that loop, and meanwhile no worker writes directly, which keeps the
 * bytes in order. The stall clock compares bytes sent with bytes the client's system has
 * acknowledged.
 */
#include "web/session_output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "web/connection.h"
#include "web/connection_rules.h"

namespace corvale::web {

namespace {

// A download made while it is sent waits once this much waits for its client: a few pieces
// beside what the socket holds, so that a slow client costs little memory.
constexpr std::size_t _ROOM = 1 << 20;

}  // namespace

SessionOutput::SessionOutput(int fd, bool direct) : fd_(fd), direct_(direct) {
  moved_at_ = progress_at_ = Clock::now();
}

void SessionOutput::set_timeout(std::optional<double> seconds) {
  std::lock_guard guard(lock_);
  timeout_ = seconds;
}

// Returns how many bytes the socket took, which may be fewer than given, even 0; the caller holds
// `lock_` and queues the rest.
std::size_t SessionOutput::_send_locked(std::span<const std::string_view> pieces) {
  std::array<iovec, 16> vector{};
  std::size_t sent = 0;
  std::size_t first = 0;  // the first piece not yet wholly sent, and how much of it is
  std::size_t first_done = 0;
  while (first < pieces.size()) {
    msghdr message{};
    message.msg_iov = vector.data();
    for (std::size_t i = first; i < pieces.size() && message.msg_iovlen < vector.size(); ++i) {
      std::string_view piece = pieces[i].substr(i == first ? first_done : 0);
      if (!piece.empty()) vector[message.msg_iovlen++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    // Only empty pieces are left. Sending nothing would return 0, which the check below takes for
    // a client that has gone.
    if (message.msg_iovlen == 0) break;
    // Without MSG_DONTWAIT a full socket would block with the lock held; without MSG_NOSIGNAL a
    // closed peer would raise SIGPIPE instead of an error.
    ssize_t done = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (done <= 0) {
      gone_ = true;
      throw ClientGone("the client went away");
    }
    sent += static_cast<std::size_t>(done);
    written_ += static_cast<std::uint64_t>(done);
    // Moves the position past what was taken. With pieces of 5, 0 and 10 bytes and 8 taken, the
    // first two are passed and `first_done` becomes 3, so the next round starts at byte 3 of the
    // third.
    std::size_t left = static_cast<std::size_t>(done);
    while (first < pieces.size() && left >= pieces[first].size() - first_done) {
      left -= pieces[first].size() - first_done;
      ++first;
      first_done = 0;
    }
    first_done += left;
  }
  return sent;
}

bool SessionOutput::put(std::span<const std::string_view> pieces) {
  std::unique_lock guard(lock_);
  if (closed_ || gone_) throw ClientGone("the connection is closed");
  if (!stalled_) stalled_ = [&] {
    std::optional<Clock::time_point> end = _stall_end_locked();
    return end && *end <= Clock::now();
  }();
  if (stalled_) throw ClientGone("the client stopped taking the reply");
  if (timeout_ && !queue_.empty() && Clock::now() - moved_at_ > std::chrono::duration<double>(*timeout_))
    throw RequestTimeout("the client took nothing of what waits for it");
  std::size_t skip = 0;
  // Direct sending needs an empty queue, or new bytes would overtake those that wait.
  if (direct_ && queue_.empty() && !writing_) skip = _send_locked(pieces);
  bool was_empty = queue_.empty();
  for (std::string_view piece : pieces) {
    // Spreads the sent count over the pieces: with 8 bytes sent of pieces of 5 and 10, the first
    // is dropped and the last 7 bytes of the second are copied into the queue.
    std::size_t already = std::min(skip, piece.size());
    skip -= already;
    if (already < piece.size()) {
      queue_.emplace_back(piece.substr(already));
      queued_bytes_ += piece.size() - already;
    }
  }
  // A queue that was empty starts its clock now, or idle time before this write would count as the
  // client being stuck.
  if (was_empty && !queue_.empty()) moved_at_ = Clock::now();
  bool start = !queue_.empty() && !writing_;
  if (start) writing_ = true;
  // Only a write that may wait waits: the other replies are whole already, and what they hold
  // here is what they would hold anyway.
  if (timeout_ && queued_bytes_ > _ROOM) {
    guard.unlock();
    // The I/O thread must be writing before this waits for it.
    if (start) return true;
    guard.lock();
    while (!closed_ && queued_bytes_ > _ROOM) {
      // Worked out anew after each wake, since consumed() moves `moved_at_`: the time-out limits a
      // standstill, not the whole wait.
      auto limit = moved_at_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout_));
      if (moved_.wait_until(guard, limit) == std::cv_status::timeout && Clock::now() >= limit && queued_bytes_ > _ROOM)
        throw RequestTimeout("the client took nothing of what waits for it");
    }
    if (closed_) throw ClientGone("the connection is closed");
  }
  return start;
}

std::vector<std::string_view> SessionOutput::waiting() const {
  std::lock_guard guard(lock_);
  std::vector<std::string_view> pieces;
  pieces.reserve(std::min<std::size_t>(queue_.size(), 64));
  for (const std::string& piece : queue_) {
    // Only the front piece can be partly sent. The views survive a put() meanwhile, because
    // appending to a deque does not move its elements.
    pieces.push_back(std::string_view(piece).substr(pieces.empty() ? first_sent_ : 0));
    if (pieces.size() == 64) break;
  }
  return pieces;
}

bool SessionOutput::consumed(std::size_t bytes) {
  std::lock_guard guard(lock_);
  written_ += bytes;
  queued_bytes_ -= std::min(bytes, queued_bytes_);
  while (bytes > 0 && !queue_.empty()) {
    // With 6 bytes left of the front piece, consuming 8 pops it and sets `first_sent_` to 2 in the
    // next.
    std::size_t left = queue_.front().size() - first_sent_;
    if (bytes < left) {
      first_sent_ += bytes;
      bytes = 0;
      break;
    }
    bytes -= left;
    queue_.pop_front();
    first_sent_ = 0;
  }
  moved_at_ = Clock::now();
  moved_.notify_all();
  writing_ = !queue_.empty() && !closed_;
  return writing_;
}

bool SessionOutput::empty() const {
  std::lock_guard guard(lock_);
  return queue_.empty();
}

std::optional<SessionOutput::Clock::time_point> SessionOutput::_stall_end_locked() {
  if (closed_) return std::nullopt;
  int unacknowledged = 0;
  if (written_ > 0) ::ioctl(fd_, SIOCOUTQ, &unacknowledged);
  std::uint64_t in_system = static_cast<std::uint64_t>(std::max(unacknowledged, 0));
  // With 100000 bytes written and 30000 unacknowledged, the client has taken 70000. The min keeps
  // the unsigned difference from wrapping when the system reports more than was counted.
  std::uint64_t taken = written_ - std::min(written_, in_system);
  // The clock starts again whenever nothing waits for the client.
  if ((in_system == 0 && queue_.empty()) || taken - taken_mark_ >= CONNECTION_RULES.stall_piece) {
    progress_at_ = Clock::now();
    taken_mark_ = taken;
  }
  if (in_system == 0 && queue_.empty()) return std::nullopt;
  return progress_at_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(CONNECTION_RULES.write_stall));
}

std::optional<SessionOutput::Clock::time_point> SessionOutput::stall_end() {
  std::lock_guard guard(lock_);
  return _stall_end_locked();
}

bool SessionOutput::client_stalled() {
  std::lock_guard guard(lock_);
  if (!stalled_) {
    std::optional<Clock::time_point> end = _stall_end_locked();
    // Once true it stays so, even if the client resumes, and put() refuses from then on.
    stalled_ = end && *end <= Clock::now();
  }
  return stalled_;
}

bool SessionOutput::stalled() const {
  std::lock_guard guard(lock_);
  return stalled_;
}

bool SessionOutput::peer_hung_up() {
  std::lock_guard guard(lock_);
  if (closed_ || gone_) return true;
  // POLLRDHUP must be asked for; POLLHUP and POLLERR are reported anyway. The zero time-out makes
  // this a look, not a wait.
  pollfd waiting{fd_, POLLRDHUP, 0};
  return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool SessionOutput::end_when_sent() {
  std::lock_guard guard(lock_);
  // After SHUT_WR the socket accepts no more bytes, so anything queued or being written would be
  // lost.
  if (!direct_ || closed_ || gone_ || stalled_ || writing_ || !queue_.empty()) return false;
  return ::shutdown(fd_, SHUT_WR) == 0;
}

void SessionOutput::close(const std::function<void()>& close_socket) {
  std::lock_guard guard(lock_);
  // Runs the callback on the first close only, as the descriptor's number may since belong to
  // another connection. The callback must not call back into this object: the mutex is not
  // recursive.
  if (!closed_) close_socket();
  closed_ = true;
  writing_ = false;
  moved_.notify_all();
}

bool SessionOutput::closed() const {
  std::lock_guard guard(lock_);
  return closed_ || gone_;
}

}  // namespace corvale::web
