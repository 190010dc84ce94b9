#include "web/client_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <thread>

#include "common/clock.h"
#include "common/json.h"
#include "common/memory_release.h"
#include "web/connection_rules.h"
#include "web/handler.h"

namespace corvale::web {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// What one read of a head takes at most: a client that sends its head a byte at a time holds a
// buffer of about its head, not of this.
constexpr std::size_t _HEAD_READ = 4096;
// What one read of a body, or of what a client sends after its reply, takes at most.
constexpr std::size_t _BODY_READ = 65536;
// The send buffer of an event stream's socket, instead of the several megabytes that the system
// grows it to: room for a good many frames (a console's state is about 4 KB, a display's about
// 1.3 KB) and for more than the client must take within the stall limit, while a client that
// takes nothing makes the system hold little for it. The system doubles it for its bookkeeping.
constexpr int _STREAM_SEND_BUFFER = 65536;
// Silence after which the system starts probing an event stream's peer, and the gap between
// probes; as many probes go unanswered as fit in the write stall limit before it gives up.
constexpr int _PEER_PROBE_IDLE_SECONDS = 15;
constexpr int _PEER_PROBE_INTERVAL_SECONDS = 5;

asio::steady_timer::duration _seconds(double seconds) {
  return std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
}

// A stream's keep-alive timer that fires this early finds it due; once it woke the stream, it
// looks again this much later.
constexpr double _STEP_EARLY_SECONDS = 0.005;
constexpr double _STEP_AGAIN_SECONDS = 0.02;

// Steps are short (a stream's right, a frame): two workers a core, shared out among the loops,
// are plenty for a thousand displays woken at once, and a burst never starts a thread per stream.
int _stream_step_workers(int loops) {
  return std::max(2, static_cast<int>(2 * std::thread::hardware_concurrency()) / std::max(1, loops));
}

void _report_failure(const std::string& host, int port, const std::exception_ptr& failure) {
  std::string text = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    text = error.what();
  } catch (...) {
  }
  std::cerr << "----------------------------------------\n"
            << "Exception occurred during processing of request from ('" << host << "', " << port << ")\n"
            << text << "\n----------------------------------------" << std::endl;
}

// A request head is whole once its empty line has come, or once it is longer than a head may be:
// the handler's parser then answers it (what it refuses, it refuses there).
bool _head_whole(const std::string& input, std::size_t& scanned) {
  std::size_t from = scanned > 3 ? scanned - 3 : 0;
  scanned = input.size();
  return input.find("\r\n\r\n", from) != std::string::npos || input.size() >= REQUEST_HEAD_LIMIT + 4;
}

}  // namespace

ServerCore::ServerCore(host::TlsContext context, int io_threads)
    : tls(std::move(context)) {
  for (int i = 0; i < std::max(1, io_threads); ++i) loops.push_back(std::make_unique<Loop>(1));
  for (auto& loop : loops) {
    work.push_back(asio::make_work_guard(*loop));
    registries.push_back(std::make_unique<Registry>());
    stream_steps.push_back(std::make_unique<WorkerPool>(_stream_step_workers(static_cast<int>(loops.size()))));
    // What a loop keeps open for good (its wait for events, its timers' and its wake-up's
    // descriptors) it opens now, not with its first connection.
    asio::steady_timer opens_the_loop(*loop);
  }
}

namespace {

std::size_t _index_of(const std::vector<std::unique_ptr<ServerCore::Loop>>& loops, const ServerCore::Loop& loop) {
  for (std::size_t i = 0; i < loops.size(); ++i)
    if (loops[i].get() == &loop) return i;
  return 0;
}

}  // namespace

ServerCore::Registry& ServerCore::registry_of(const Loop& loop) { return *registries[_index_of(loops, loop)]; }

WorkerPool& ServerCore::steps_of(const Loop& loop) { return *stream_steps[_index_of(loops, loop)]; }

// What ended the loops' work ended it once for all: whichever thread did, the guards are let go
// after it.
ServerCore::~ServerCore() { all_gone(); }

ServerCore::Loop& ServerCore::next_loop() { return *loops[turn++ % loops.size()]; }

void ServerCore::all_gone() {
  std::call_once(gone, [this] {
    for (auto& guard : work) guard.reset();
  });
}

ClientSession::_Registered::_Registered(ServerCore& owner, ServerCore::Loop& loop, ClientSession* self)
    : core(owner), registry(owner.registry_of(loop)), session(self) {
  {
    std::lock_guard guard(registry.lock);
    registry.open.emplace(session, std::weak_ptr<ClientSession>());
  }
  ++core.open_count;
}

ClientSession::_Registered::~_Registered() {
  {
    std::lock_guard guard(registry.lock);
    registry.open.erase(session);
  }
  if (--core.open_count != 0) return;
  {
    std::lock_guard guard(core.lock);
  }
  core.changed.notify_all();
  if (core.stopping) core.all_gone();
}

ClientSession::ClientSession(std::shared_ptr<ServerCore> core, ServerCore::Loop& loop, Tcp::socket socket,
                             std::string peer_host, int peer_port, AddressCaps::Place socket_place)
    : core_(std::move(core)), registered_(*core_, loop, this), loop_(loop), socket_(std::move(socket)), deadline_(loop),
      stall_timer_(loop), peer_host_(std::move(peer_host)), peer_port_(peer_port),
      socket_place_(std::move(socket_place)), output_(socket_.native_handle(), core_->tls == nullptr),
      step_timer_(loop) {
  if (core_->tls) tls_ = std::make_unique<asio::ssl::stream<Tcp::socket&>>(socket_, *core_->tls);
}

ClientSession::~ClientSession() = default;

// ---- from the accept to the request's work

void ClientSession::start() {
  {
    std::lock_guard guard(registered_.registry.lock);
    registered_.registry.open[this] = weak_from_this();
  }
  // Accepted just as the server stopped: it is stopped as the others were.
  if (core_->stopping) return _close();
  error_code ignored;
  socket_.set_option(Tcp::no_delay(true), ignored);
  // Whatever must wait for the client is set up on the connection's own loop, where everything
  // that comes of the wait runs.
  if (tls_) return asio::post(loop_, [self = shared_from_this()] { self->_handshake(); });
  phase_ = Phase::head;
  if (!_take_what_came()) asio::post(loop_, [self = shared_from_this()] { self->_wait_for_head(); });
}

void ClientSession::_handshake() {
  if (phase_ == Phase::closed) return;
  _offer_socket();
  _arm_deadline(CONNECTION_RULES.tls_handshake, [this] { _close(); });
  tls_->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const error_code& error) {
    if (self->phase_ == Phase::closed) return;
    self->_disarm_deadline();
    if (error) return self->_close();  // no reply, no shutdown for writing first
    self->phase_ = Phase::head;
    self->_wait_for_head();
  });
}

bool ClientSession::_take_what_came() {
  // What the client has sent is taken at once: most heads come whole with their connection.
  while (!tls_) {
    char piece[_HEAD_READ];
    ssize_t got = ::recv(socket_.native_handle(), piece, sizeof piece, MSG_DONTWAIT);
    if (got > 0) {
      input_.append(piece, static_cast<std::size_t>(got));
      if (!_head_whole(input_, head_scanned_)) continue;
      _head_came();
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    _close();  // the client went before its head was whole: nothing to answer
    return true;
  }
  return false;
}

void ClientSession::_wait_for_head() {
  if (phase_ != Phase::head || _take_what_came()) return;
  // The whole head is due within a fixed time of the connection's start, however its client
  // spaces its bytes: a late head is dropped without a reply.
  if (!deadline_running_) {
    double left = CONNECTION_RULES.head_total -
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_at()).count();
    _arm_deadline(left, [this] { _close(); });
  }
  _offer_socket();
  if (!tls_) return _when_readable(&ClientSession::_wait_for_head);
  std::size_t had = input_.size();
  input_.resize(had + _HEAD_READ);
  tls_->async_read_some(asio::buffer(input_.data() + had, _HEAD_READ),
                        [self = shared_from_this(), had](const error_code& error, std::size_t got) {
                          self->input_.resize(had + (error ? 0 : got));
                          if (self->phase_ != Phase::head) return;
                          if (error) return self->_close();
                          if (_head_whole(self->input_, self->head_scanned_)) self->_head_came();
                          else self->_wait_for_head();
                        });
}

void ClientSession::_head_came() {
  _disarm_deadline();
  _withdraw_socket();
  _take_place();
}

void ClientSession::_take_place() {
  phase_ = Phase::placing;
  const std::optional<std::string>& forwarded = forwarded_client();
  std::weak_ptr<ClientSession> weak = weak_from_this();
  // A place given while the caps are still being asked (at once, or by whoever frees one before
  // the asking has ended) is taken here; one given later comes through the connection's loop.
  // The hand-off is shared, not on this stack: a place may be given from another thread.
  struct Handoff {
    std::mutex lock;
    bool asking = true;
    std::optional<AddressCaps::Place> place;
  };
  auto handoff = std::make_shared<Handoff>();
  turn_ = core_->requests.take_or_wait(
      forwarded ? *forwarded : peer_host_, forwarded.has_value(), [weak, handoff](AddressCaps::Place place) {
        {
          std::lock_guard guard(handoff->lock);
          if (handoff->asking) {
            handoff->place = std::move(place);
            return;
          }
        }
        auto self = weak.lock();
        if (!self) return;
        auto held = std::make_shared<AddressCaps::Place>(std::move(place));
        asio::post(self->loop_, [self, held] { self->_placed(std::move(*held)); });
      });
  std::optional<AddressCaps::Place> at_once;
  {
    std::lock_guard guard(handoff->lock);
    handoff->asking = false;
    at_once = std::move(handoff->place);
  }
  if (at_once) return _placed(std::move(*at_once));
  // It waits its turn, holding its socket alone: a place, or its time runs out unanswered. The
  // wait is set up on the connection's loop, where a place given meanwhile comes too.
  asio::post(loop_, [self = shared_from_this()] {
    if (self->phase_ != Phase::placing) return;
    self->_offer_socket();
    self->_arm_deadline(CONNECTION_RULES.place_wait, [raw = self.get()] { raw->_close(); });
  });
}

void ClientSession::_placed(AddressCaps::Place place) {
  if (phase_ == Phase::closed) return;
  _disarm_deadline();
  _withdraw_socket();
  if (!place) return _close();  // beyond a cap: closed unanswered, as the page retries after any drop
  request_place_ = std::move(place);
  phase_ = Phase::working;
  try {
    core_->request_workers.run([self = shared_from_this()] { self->_work(); }, CONNECTION_RULES.worker_idle);
  } catch (const std::system_error&) {
    request_place_.release();
    _close();  // no thread for it: close it and serve the others
  }
}

void ClientSession::_work() {
  try {
    if (receipt_) {
      handler_->serve_with_body(*receipt_);
    } else {
      handler_ = std::make_unique<Handler>(*this);
      bool read = false;
      try {
        read = handler_->read_request_head();
      } catch (const ClientGone&) {
      }
      output_.set_timeout(std::nullopt);
      if (read && !handler_->counted_under_client()) refused_ = true;
      else if (read) handler_->serve();
    }
  } catch (...) {
    _report_failure(peer_host_, peer_port_, std::current_exception());
  }
  // The request's OpenSSL thread state (error queue, random generators) ends with it: a waiting
  // worker holds none.
  OPENSSL_thread_stop();
  // A large value the request read (a refused import, a body of many keys) is gone now: what it
  // took goes back to the system, not only to this thread's allocator.
  if (json_large_text_read()) release_freed_memory();
  double next_step = 0;
  bool stream = false;
  {
    std::lock_guard guard(step_lock_);
    if (driver_) next_step = driver_->next_step_in();
    stream = driver_ != nullptr;
  }
  // A reply that has left whole ends here and now, on the worker: its FIN costs the system about
  // as much as the rest of a short request, and the I/O threads serve every connection.
  if (!stream && !refused_ && handler_ && handler_->reply_started() && !handler_->body_wanted())
    ended_on_worker_ = output_.end_when_sent();
  request_place_.release();
  asio::post(loop_, [self = shared_from_this(), next_step] { self->_worked(next_step); });
}

void ClientSession::_worked(double next_step) {
  bool stream = false;
  {
    std::lock_guard guard(step_lock_);
    stream = driver_ != nullptr;
    // What closed the connection meanwhile ends its stream at its first step.
    if (phase_ == Phase::closed) stream_open_ = true;
  }
  if (phase_ == Phase::closed) {
    socket_place_.release();
    if (stream) _wake_stream(false);
    return;
  }
  if (refused_) return _close();
  if (handler_->body_wanted()) _read_body();
  else if (stream) _stream_opened(next_step);
  else _finish();
}

// ---- the body

void ClientSession::_read_body() {
  phase_ = Phase::body;
  pace_.emplace(Clock::monotonic());
  body_received_ = 0;
  const BodyWanted& wanted = *handler_->body_wanted();
  std::string early = handler_->take_pending_input();
  if (!early.empty()) {
    std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(wanted.length, static_cast<std::int64_t>(early.size())));
    try {
      wanted.target->write(std::string_view(early).substr(0, part));
    } catch (const std::system_error&) {
      return _body_came(BodyReceipt::not_stored);
    }
    body_received_ = static_cast<std::int64_t>(part);
  }
  if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(_BODY_READ);
  _take_body();
}

void ClientSession::_take_body() {
  if (phase_ != Phase::body) return;
  const BodyWanted& wanted = *handler_->body_wanted();
  auto store = [&](std::size_t got) {
    try {
      wanted.target->write(std::string_view(chunk_.get(), got));
    } catch (const std::system_error&) {
      return false;
    }
    body_received_ += static_cast<std::int64_t>(got);
    return true;
  };
  while (body_received_ < wanted.length) {
    if (pace_->time_left(body_received_, Clock::monotonic()) <= 0) return _body_came(BodyReceipt::timed_out);
    if (tls_) break;
    std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(wanted.length - body_received_, _BODY_READ));
    ssize_t got = ::recv(socket_.native_handle(), chunk_.get(), size, MSG_DONTWAIT);
    if (got > 0) {
      if (!store(static_cast<std::size_t>(got))) return _body_came(BodyReceipt::not_stored);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got == 0) return _body_came(BodyReceipt::short_body);
    return _close();
  }
  if (body_received_ >= wanted.length) return _body_came(BodyReceipt::complete);
  _offer_socket();
  _arm_deadline(pace_->time_left(body_received_, Clock::monotonic()), [this] { _body_came(BodyReceipt::timed_out); });
  if (!tls_) return _when_readable(&ClientSession::_take_body);
  std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(wanted.length - body_received_, _BODY_READ));
  tls_->async_read_some(asio::buffer(chunk_.get(), size),
                        [self = shared_from_this()](const error_code& error, std::size_t got) {
                          if (self->phase_ != Phase::body) return;
                          if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
                            return self->_body_came(BodyReceipt::short_body);
                          if (error) return self->_close();
                          try {
                            self->handler_->body_wanted()->target->write(std::string_view(self->chunk_.get(), got));
                          } catch (const std::system_error&) {
                            return self->_body_came(BodyReceipt::not_stored);
                          }
                          self->body_received_ += static_cast<std::int64_t>(got);
                          self->_take_body();
                        });
}

void ClientSession::_body_came(BodyReceipt receipt) {
  _disarm_deadline();
  // A read still under way is called off: the body is in, or too late.
  error_code ignored;
  socket_.cancel(ignored);
  _withdraw_socket();
  pace_.reset();
  receipt_ = receipt;
  _take_place();
}

// ---- the reply, and the end

void ClientSession::_finish() {
  phase_ = Phase::finishing;
  _withdraw_socket();
  if (!output_.empty()) return;  // the last write comes back here
  if (output_.stalled()) return _close(true);  // what is still queued for a client that stopped taking it goes at once
  bool replied = handler_ && handler_->reply_started();
  // A connection that got no reply (refused beyond a cap, a late or broken head) is closed at
  // once: there is nothing to keep from a reset, and its client may take its time to hang up.
  if (!replied || core_->stopping) return _close();
  if (!tls_) return _linger();
  // The TLS session ends with close_notify, without waiting for the client's own: OpenSSL 3
  // clients report a reply that ends without it as cut off. A stream's watch of its client is
  // called off first: nothing else is under way, as nothing waits to be written.
  error_code ignored;
  socket_.cancel(ignored);
  SSL_set_shutdown(tls_->native_handle(), SSL_RECEIVED_SHUTDOWN);
  _arm_deadline(CONNECTION_RULES.hang_up_wait, [this] { _close(); });
  tls_->async_shutdown([self = shared_from_this()](const error_code&) {
    if (self->phase_ == Phase::finishing) self->_linger();
  });
}

void ClientSession::_linger() {
  // FIN, then what the client still sends is read and dropped for a short while, so that the
  // reply is not lost to a reset when the client had sent more than was read (a refused body).
  phase_ = Phase::lingering;
  _disarm_deadline();
  error_code ignored;
  if (!ended_on_worker_) socket_.shutdown(Tcp::socket::shutdown_send, ignored);
  _drop_what_comes();
}

void ClientSession::_drop_what_comes() {
  if (phase_ != Phase::lingering) return;
  while (true) {
    char sink[_HEAD_READ];
    ssize_t got = ::recv(socket_.native_handle(), sink, sizeof sink, MSG_DONTWAIT);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return _close();  // the client has hung up
  }
  if (!deadline_running_) {
    _offer_socket();
    _arm_deadline(CONNECTION_RULES.hang_up_wait, [this] { _close(); });
  }
  _when_readable(&ClientSession::_drop_what_comes);
}

void ClientSession::stop() {
  switch (phase_) {
    case Phase::handshake:
    case Phase::head:
    case Phase::placing:
    case Phase::body:
    case Phase::lingering: _close(); break;
    // A request being worked on finishes its reply; a stream ends as every stream does now.
    case Phase::working:
    case Phase::stream:
    case Phase::finishing:
    case Phase::closed: break;
  }
}

void ClientSession::_close(bool reset) {
  if (phase_ == Phase::closed) return;
  bool working = phase_ == Phase::working;
  phase_ = Phase::closed;
  _disarm_deadline();
  error_code ignored;
  stall_timer_.cancel(ignored);
  step_timer_.cancel(ignored);
  output_.close([&] {
    if (reset) {
      linger abort{1, 0};
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    socket_.close(ignored);
  });
  // A worker may still be moving the place to the client the proxy named: it goes once the
  // worker is done.
  if (!working) socket_place_.release();
  turn_ = {};
  bool stream = false;
  {
    std::lock_guard guard(step_lock_);
    stream = driver_ && !stream_ended_ && stream_open_;
  }
  // A stream whose socket closed under it (its client stalled) leaves the open streams now.
  if (stream) _wake_stream(false);
}

void ClientSession::_withdraw_socket() {
  if (!offered_) return;
  offered_ = false;
  socket_place_.withdraw();
}

void ClientSession::_offer_socket() {
  if (offered_) return;
  offered_ = true;
  socket_place_.offer([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    asio::post(self->loop_, [self] {
      // It gave way while it waited for its client; one that is being worked on by now
      // finishes first.
      if (self->phase_ != Phase::working && self->phase_ != Phase::stream) self->_close();
    });
  });
}

void ClientSession::_arm_deadline(double seconds, std::function<void()> expired) {
  std::uint64_t armed = ++deadline_armed_;
  deadline_running_ = true;
  deadline_.expires_after(_seconds(seconds));
  deadline_.async_wait([self = shared_from_this(), armed, expired = std::move(expired)](const error_code& error) {
    if (error || armed != self->deadline_armed_) return;
    self->deadline_running_ = false;
    if (self->phase_ != Phase::closed) expired();
  });
}

void ClientSession::_disarm_deadline() {
  ++deadline_armed_;
  if (!deadline_running_) return;
  deadline_running_ = false;
  error_code ignored;
  deadline_.cancel(ignored);
}

void ClientSession::_when_readable(void (ClientSession::*ready)()) {
  socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this(), ready](const error_code& error) {
    if (error) {
      if (error != asio::error::operation_aborted && self->phase_ != Phase::closed) self->_close();
      return;
    }
    ((*self).*ready)();
  });
}

// ---- writes

void ClientSession::write_all(std::string_view bytes) { write_gathered({&bytes, 1}); }

void ClientSession::write_gathered(std::span<const std::string_view> pieces) {
  if (output_.put(pieces)) asio::post(loop_, [self = shared_from_this()] { self->_write_waiting(); });
}

void ClientSession::set_timeout(std::optional<double> seconds) { output_.set_timeout(seconds); }

void ClientSession::_write_waiting() {
  if (phase_ == Phase::closed) return;
  std::vector<std::string_view> pieces = output_.waiting();
  if (pieces.empty()) return;
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(pieces.size());
  for (std::string_view piece : pieces) buffers.emplace_back(piece.data(), piece.size());
  _watch_stall();
  auto written = [self = shared_from_this()](const error_code& error, std::size_t bytes) {
    if (self->phase_ == Phase::closed) return;
    // The client went: a worker's next write, or the stream's next step, hears of it.
    if (error) return self->_close();
    if (self->output_.consumed(bytes)) return self->_write_waiting();
    error_code ignored;
    self->stall_timer_.cancel(ignored);
    if (self->phase_ == Phase::finishing) self->_finish();
  };
  if (tls_) tls_->async_write_some(buffers, std::move(written));
  else socket_.async_write_some(buffers, std::move(written));
}

void ClientSession::_watch_stall() {
  std::optional<SessionOutput::Clock::time_point> end = output_.stall_end();
  if (!end) return;
  stall_timer_.expires_at(*end);
  stall_timer_.async_wait([self = shared_from_this()](const error_code& error) {
    if (error || self->phase_ == Phase::closed) return;
    if (self->output_.client_stalled()) self->_close(true);
    else self->_watch_stall();
  });
}

std::size_t ClientSession::read_some(char* data, std::size_t size) {
  std::size_t count = std::min(size, input_.size() - input_read_);
  std::copy_n(input_.data() + input_read_, count, data);
  input_read_ += count;
  return count;
}

bool ClientSession::_move_place_to_forwarded(const std::string& client) {
  return request_place_.move_to_forwarded(client) && socket_place_.move_to_forwarded(client);
}

// ---- an event stream

std::function<void()> ClientSession::open_stream(std::shared_ptr<StreamDriver> driver) {
  {
    std::lock_guard guard(step_lock_);
    driver_ = std::move(driver);
  }
  return [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->_wake_stream(false);
  };
}

void ClientSession::_stream_opened(double next_step) {
  phase_ = Phase::stream;
  input_ = {};
  int fd = socket_.native_handle();
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &_STREAM_SEND_BUFFER, sizeof _STREAM_SEND_BUFFER);
  // A peer that has vanished (its network gone, its reset lost on the way) is found by the
  // system within the write stall limit also while nothing waits for it: keep-alive probes once
  // the link is silent. While bytes wait for it the stall limit itself applies. The failed
  // socket wakes the stream's watch of its client, and the stream ends.
  const int limit = std::max(1, static_cast<int>(CONNECTION_RULES.write_stall));
  const int on = 1;
  const int idle = std::min(_PEER_PROBE_IDLE_SECONDS, limit);
  const int interval = std::min(_PEER_PROBE_INTERVAL_SECONDS, limit);
  const int count = std::max(1, (limit - idle) / interval);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  _watch_hang_up();
  bool queued = false;
  {
    std::lock_guard guard(step_lock_);
    stream_open_ = true;
    queued = step_queued_;
  }
  // What woke it while its opening request was still being worked on comes now.
  if (queued) _run_step();
  _arm_step(next_step);
}

void ClientSession::_watch_hang_up() {
  auto hung_up = [this] {
    hung_up_ = true;
    _wake_stream(false);
  };
  if (!tls_) {
    socket_.async_wait(Tcp::socket::wait_read, [self = shared_from_this(), hung_up](const error_code& error) {
      if (self->phase_ != Phase::stream) return;
      if (!error && !self->output_.peer_hung_up()) {
        // Bytes a page sends after its request mean nothing: they are dropped.
        char sink[512];
        while (::recv(self->socket_.native_handle(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        return self->_watch_hang_up();
      }
      hung_up();
    });
    return;
  }
  if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(_BODY_READ);
  tls_->async_read_some(asio::buffer(chunk_.get(), _BODY_READ),
                        [self = shared_from_this(), hung_up](const error_code& error, std::size_t) {
                          if (self->phase_ != Phase::stream) return;
                          if (!error) return self->_watch_hang_up();
                          hung_up();
                        });
}

void ClientSession::_arm_step(double seconds) {
  if (phase_ != Phase::stream) return;
  step_timer_.expires_after(_seconds(seconds));
  step_timer_.async_wait([self = shared_from_this()](const error_code& error) {
    if (error || self->phase_ != Phase::stream) return;
    // A frame sent since moved the keep-alive on: the stream is looked at only once it is due,
    // so a step that sends a state needs no word to this loop.
    double left = self->driver_->next_step_in();
    if (left > _STEP_EARLY_SECONDS) return self->_arm_step(left);
    self->_wake_stream(true);
    // Looked at again once its step has most likely sent the keep-alive, which moves it on.
    self->_arm_step(_STEP_AGAIN_SECONDS);
  });
}

void ClientSession::_wake_stream(bool due) {
  {
    std::lock_guard guard(step_lock_);
    if (!driver_ || stream_ended_) return;
    step_due_ = step_due_ || due;
    if (step_running_) {
      step_again_ = true;
      return;
    }
    if (step_queued_) return;
    step_queued_ = true;
    if (!stream_open_) return;
  }
  _run_step();
}

void ClientSession::_run_step() {
  try {
    core_->steps_of(loop_).run([self = shared_from_this()] { self->_step(); }, CONNECTION_RULES.worker_idle);
  } catch (const std::system_error&) {
    std::lock_guard guard(step_lock_);
    step_queued_ = false;  // the next wake-up tries again
  }
}

void ClientSession::_step() {
  bool due = false;
  {
    std::lock_guard guard(step_lock_);
    step_queued_ = false;
    step_running_ = true;
    due = std::exchange(step_due_, false);
  }
  bool goes_on = false;
  try {
    goes_on = !output_.closed() && driver_->step(due);
  } catch (const ClientGone&) {
  } catch (const RequestTimeout&) {
  } catch (...) {
    _report_failure(peer_host_, peer_port_, std::current_exception());
  }
  bool again = false;
  {
    std::lock_guard guard(step_lock_);
    step_running_ = false;
    again = std::exchange(step_again_, false);
    if (!goes_on) stream_ended_ = true;
  }
  if (!goes_on) {
    driver_->close();
    asio::post(loop_, [self = shared_from_this()] { self->_stream_ended(); });
    return;
  }
  if (again) _wake_stream(false);
}

void ClientSession::_stream_ended() {
  if (phase_ == Phase::closed) return;
  error_code ignored;
  step_timer_.cancel(ignored);
  // Its last frames (a console told why it was shut out) leave before the end.
  _finish();
}

}  // namespace corvale::web
