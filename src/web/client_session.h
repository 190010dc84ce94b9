#pragma once
// One accepted connection, from its accept to its close, and what the connections of one server
// share. While the connection waits for its client (a TLS handshake, its request head or body,
// the client taking its reply or the next frames of its stream, the client hanging up) it costs
// its socket and its buffers and nothing else: one of the server's I/O threads reads and writes
// it as its bytes come and go. Only a whole request head, or a whole body, goes to a worker, and
// only while a worker serves it does it hold one of the served places. An event stream holds a
// worker only for each of its steps.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/https_config.h"
#include "web/address_caps.h"
#include "web/body_pace.h"
#include "web/connection.h"
#include "web/descriptor_caps.h"
#include "web/session_output.h"
#include "web/worker_pool.h"

namespace corvale::web {

class Handler;
class ClientSession;

// What the connections of one server share. It lives as long as any of them.
struct ServerCore {
  using Loop = boost::asio::io_context;

  ServerCore(host::TlsContext tls, int io_threads);
  ~ServerCore();
  // The loop of the next connection: each connection lives on one from its accept to its close,
  // and they take turns.
  Loop& next_loop();

  // One event loop per I/O thread, each kept running until the server stops and its last
  // connection has gone.
  std::vector<std::unique_ptr<Loop>> loops;
  std::vector<boost::asio::executor_work_guard<Loop::executor_type>> work;
  std::atomic<unsigned> turn{0};
  const host::TlsContext tls;
  // Every socket, from its accept to its close. A connection that waits for its client offers
  // its place, so that when they run short the one that has waited longest gives way.
  AddressCaps sockets{FULL_SOCKET_CAPS, AddressCaps::Displace::longest_offered};
  // Requests being worked on.
  AddressCaps requests{FULL_CONNECTION_CAPS};
  WorkerPool request_workers{FULL_CONNECTION_CAPS.limit};
  // The workers of the streams' steps, a few for each loop's streams: a broadcast wakes a
  // thousand streams at once, and their steps do not all wait for one queue's lock.
  std::vector<std::unique_ptr<WorkerPool>> stream_steps;
  WorkerPool& steps_of(const Loop& loop);

  // The connections alive, each loop's apart so that the loops never wait for each other to
  // count one in or out.
  struct Registry {
    std::mutex lock;
    std::unordered_map<ClientSession*, std::weak_ptr<ClientSession>> open;
  };
  std::vector<std::unique_ptr<Registry>> registries;  // one per loop
  Registry& registry_of(const Loop& loop);
  std::atomic<int> open_count{0};
  // Whether the server has stopped taking new connections; `changed` tells of that and of the
  // last connection gone, under `lock`.
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::condition_variable changed;
  // Once the server stops and its last connection has gone: the loops end.
  void all_gone();
  std::once_flag gone;

  // The listening socket and its address family; whether the accept is running (under `lock`),
  // and whether it found no descriptor left last time.
  int listen_fd = -1;
  int family = 0;
  bool accepting = false;
  std::atomic<bool> out_of_descriptors{false};
};

class ClientSession final : public Connection, public std::enable_shared_from_this<ClientSession> {
 public:
  using Tcp = boost::asio::ip::tcp;

  // Counted among the core's sessions from now until it is destroyed; `socket` is on `loop`.
  ClientSession(std::shared_ptr<ServerCore> core, ServerCore::Loop& loop, Tcp::socket socket, std::string peer_host,
                int peer_port, AddressCaps::Place socket_place);
  ~ClientSession() override;

  ServerCore::Loop& loop() { return loop_; }
  // From the accept (a TLS handshake first, when the server has TLS), on the accepting thread.
  void start();
  // On its loop: the server stops. A connection that waits for its client closes at once; one
  // being worked on finishes its reply; a stream ends as every stream does then.
  void stop();

  // ---- Connection, for the handler on whichever thread serves the request
  std::size_t read_some(char* data, std::size_t size) override;
  void write_all(std::string_view bytes) override;
  void write_gathered(std::span<const std::string_view> pieces) override;
  void set_timeout(std::optional<double> seconds) override;
  std::string peer_host() const override { return peer_host_; }
  int peer_port() const override { return peer_port_; }
  bool tls() const override { return tls_ != nullptr; }
  std::function<void()> open_stream(std::shared_ptr<StreamDriver> driver) override;
  bool client_stalled() override { return output_.client_stalled(); }
  // The connection's loop watches for the hang-up of a stream's client: nothing to ask the
  // system at each step.
  bool peer_hung_up() override { return hung_up_ || output_.closed(); }

 private:
  enum class Phase { handshake, head, placing, working, body, stream, finishing, lingering, closed };

  bool _move_place_to_forwarded(const std::string& client) override;

  // Each on the connection's loop, or on the accepting thread before anything of the
  // connection's is under way on its loop.
  void _handshake();
  bool _take_what_came();
  void _wait_for_head();
  void _head_came();
  void _take_place();
  void _placed(AddressCaps::Place place);
  void _worked(double next_step);
  void _read_body();
  void _take_body();
  void _body_came(BodyReceipt receipt);
  void _finish();
  void _linger();
  void _drop_what_comes();
  void _write_waiting();
  void _watch_stall();
  void _watch_hang_up();
  void _stream_opened(double next_step);
  void _arm_step(double seconds);
  void _stream_ended();
  void _offer_socket();
  void _withdraw_socket();
  void _close(bool reset = false);
  void _arm_deadline(double seconds, std::function<void()> expired);
  void _disarm_deadline();
  // Waits until the socket has bytes (or its end) to read, then calls `ready`.
  void _when_readable(void (ClientSession::*ready)());

  // On a worker.
  void _work();
  void _step();
  // Any thread.
  void _wake_stream(bool due);
  void _run_step();

  // In the core's sessions from the first member to the last: it leaves them only once its
  // socket and everything else of it has gone.
  struct _Registered {
    _Registered(ServerCore& core, ServerCore::Loop& loop, ClientSession* session);
    ~_Registered();
    ServerCore& core;
    ServerCore::Registry& registry;
    ClientSession* session;
  };

  const std::shared_ptr<ServerCore> core_;
  _Registered registered_;
  ServerCore::Loop& loop_;
  Tcp::socket socket_;
  std::unique_ptr<boost::asio::ssl::stream<Tcp::socket&>> tls_;
  boost::asio::steady_timer deadline_;
  boost::asio::steady_timer stall_timer_;
  const std::string peer_host_;
  const int peer_port_;
  AddressCaps::Place socket_place_;
  AddressCaps::Place request_place_;
  AddressCaps::Turn turn_;
  SessionOutput output_;
  Phase phase_ = Phase::handshake;
  std::uint64_t deadline_armed_ = 0;  // which arming of the deadline is the current one
  bool deadline_running_ = false;
  bool offered_ = false;  // the socket's place is offered while it waits for its client

  // The request: what came of it (the head first), what the handler has read, and the handler.
  std::string input_;
  std::size_t input_read_ = 0;
  std::size_t head_scanned_ = 0;
  std::unique_ptr<Handler> handler_;
  bool refused_ = false;  // beyond the share of the client the proxy named: closed unanswered
  std::atomic<bool> ended_on_worker_{false};  // the worker sent the reply's end (FIN) itself
  // What one read fills while a body comes, or what comes after; it lives as long as the
  // session, as a TLS read may still be under way into it when the connection closes.
  std::unique_ptr<char[]> chunk_;
  std::optional<BodyPace> pace_;
  std::int64_t body_received_ = 0;
  std::optional<BodyReceipt> receipt_;  // the body came (or failed to): the POST goes on

  // An event stream's steps, one at a time: under step_lock_.
  std::mutex step_lock_;
  std::shared_ptr<StreamDriver> driver_;
  bool stream_open_ = false;  // its opening request has been worked on: steps may run
  bool step_queued_ = false;
  bool step_running_ = false;
  bool step_again_ = false;
  bool step_due_ = false;
  bool stream_ended_ = false;
  std::atomic<bool> hung_up_{false};
  boost::asio::steady_timer step_timer_;
};

}  // namespace corvale::web
