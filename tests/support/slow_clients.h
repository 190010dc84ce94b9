#pragma once
// Clients that keep a server busy on purpose, over loopback, for the tests and the benchmark of
// its connection caps: some send a request head a byte at a time, some a POST body a byte at a
// time, each connecting again once the server has closed it; a canary asks for a small reply at
// a steady pace and times every answer. Header-only, so that the benchmarks share it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvale::slow_clients {

using Clock = std::chrono::steady_clock;

// Entries of a folder such as /proc/PID/task or /proc/PID/fd.
inline std::size_t count_entries(const std::string& folder) {
  std::size_t count = 0;
  DIR* listing = ::opendir(folder.c_str());
  while (dirent* entry = listing ? ::readdir(listing) : nullptr) count += entry->d_name[0] != '.';
  if (listing) ::closedir(listing);
  return count;
}

// A live process's threads and open descriptors, as /proc shows them.
struct Usage {
  std::size_t threads = 0;
  std::size_t descriptors = 0;
};

inline Usage usage_of(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  return {count_entries(proc + "/task"), count_entries(proc + "/fd")};
}

// A non-blocking TCP socket from `source` to 127.0.0.1:port with its connect under way; -1 when
// none could be made.
inline int start_connect(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // The port is chosen at connect time, by the whole address pair: hundreds of clients on one
  // source address do not run the ephemeral ports dry.
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &address.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Plan {
  int port = 0;
  int head_clients = 600;  // each sends its request head one byte per pace
  const char* head_source = "127.0.0.2";
  int body_clients = 100;  // each sends its head at once, then its POST body one byte per pace
  const char* body_source = "127.0.0.3";
  std::chrono::milliseconds pace{2000};
};

// Runs `plan` on a thread of its own from construction until stop().
class SlowClients {
 public:
  explicit SlowClients(Plan plan) : plan_(plan), loop_([this] { _run(); }) {}
  ~SlowClients() { stop(); }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Closes every connection.
  void stop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }
  // Connections made, and connections that the server closed (at once or at a time limit).
  int connections() const { return connections_.load(); }
  int dropped() const { return dropped_.load(); }

 private:
  enum class State { closed, connecting, open };
  struct Client {
    bool body = false;
    State state = State::closed;
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point due;
  };

  void _run() {
    std::vector<Client> clients(static_cast<std::size_t>(plan_.head_clients + plan_.body_clients));
    auto start = Clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      clients[i].body = static_cast<int>(i) >= plan_.head_clients;
      // Spread over one pace, as clients that came one after another.
      clients[i].due = start + plan_.pace * static_cast<long>(i) / static_cast<long>(clients.size());
    }
    std::vector<pollfd> waiting;
    std::vector<Client*> polled;
    while (!stop_) {
      auto now = Clock::now();
      for (Client& client : clients)
        if (client.due <= now) _step(client, now);
      waiting.clear();
      polled.clear();
      for (Client& client : clients) {
        if (client.state == State::closed) continue;
        waiting.push_back({client.fd, static_cast<short>(client.state == State::connecting ? POLLOUT : POLLIN), 0});
        polled.push_back(&client);
      }
      ::poll(waiting.data(), waiting.size(), 20);
      now = Clock::now();
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (!waiting[i].revents) continue;
        Client& client = *polled[i];
        if (client.state == State::connecting) _connected(client, now);
        else _read(client, now);
      }
    }
    for (Client& client : clients)
      if (client.fd >= 0) ::close(client.fd);
  }

  // What falls due: a new connection, or the next byte.
  void _step(Client& client, Clock::time_point now) {
    if (client.state == State::connecting) return;
    if (client.state == State::closed) {
      client.fd = start_connect(client.body ? plan_.body_source : plan_.head_source, plan_.port);
      client.sent = 0;
      client.state = client.fd < 0 ? State::closed : State::connecting;
      client.due = now + plan_.pace;
      return;
    }
    _send(client, 1, now);
  }

  void _connected(Client& client, Clock::time_point now) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return _close(client, now, false);
    ++connections_;
    client.state = State::open;
    _send(client, client.body ? _text(true).size() : 1, now);
  }

  // Sends the next `count` bytes of the client's text; past its end, padding.
  void _send(Client& client, std::size_t count, Clock::time_point now) {
    const std::string& text = _text(client.body);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i, ++client.sent) bytes += client.sent < text.size() ? text[client.sent] : ' ';
    if (::send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      return _close(client, now, true);
    client.due = now + plan_.pace;
  }

  // A reply (a refusal, a time-out) is read and dropped; the end of the stream closes the client.
  void _read(Client& client, Clock::time_point now) {
    char sink[4096];
    ssize_t got = ::recv(client.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) _close(client, now, true);
  }

  // It connects again one pace later.
  void _close(Client& client, Clock::time_point now, bool by_server) {
    ::close(client.fd);
    client.fd = -1;
    client.state = State::closed;
    client.due = now + plan_.pace;
    if (by_server) ++dropped_;
  }

  // A head client's text never ends its head; a body client's head declares a body far longer
  // than the run lasts, for a route that reads its body before any password check.
  static const std::string& _text(bool body) {
    static const std::string head = "GET /api/update HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
    static const std::string post =
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n";
    return body ? post : head;
  }

  Plan plan_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> dropped_{0};
  std::thread loop_;
};

// The milliseconds from connecting until a whole 200 reply to GET "/api/update" has come, on a
// fresh connection from 127.0.0.1; -1 when none came within `give_up` seconds.
inline double timed_update(int port, double give_up) {
  auto start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(give_up));
  int fd = start_connect("127.0.0.1", port);
  if (fd < 0) return -1;
  const std::string request = "GET /api/update HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  std::string received;
  while (Clock::now() < deadline) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd waiting{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
    if (::poll(&waiting, 1, std::max(1, left)) <= 0) continue;
    if (sent < request.size()) {
      ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) sent += static_cast<std::size_t>(n);
      continue;
    }
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      received.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || errno != EAGAIN) break;
  }
  ::close(fd);
  bool answered = received.rfind("HTTP/1.", 0) == 0 && received.compare(8, 5, " 200 ") == 0 &&
                  received.find("\r\n\r\n") != std::string::npos;
  return answered ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

// Runs timed_update every `every` seconds (or right after the one before, when that one took
// longer) on a thread of its own until stop(), which returns every time taken, in order.
class Canary {
 public:
  Canary(int port, double every, double give_up)
      : loop_([this, port, every, give_up] {
          auto next = Clock::now();
          while (!stop_) {
            double ms = timed_update(port, give_up);
            {
              std::lock_guard guard(lock_);
              times_.push_back(ms);
            }
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every));
            while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            next = std::max(next, Clock::now());
          }
        }) {}
  ~Canary() { stop(); }
  Canary(const Canary&) = delete;
  Canary& operator=(const Canary&) = delete;

  std::vector<double> stop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
    std::lock_guard guard(lock_);
    return times_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<double> times_;
  std::thread loop_;
};

}  // namespace corvale::slow_clients
