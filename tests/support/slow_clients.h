#pragma once
// Clients that keep a server busy on purpose, over loopback, for the tests and the benchmark of
// its connection caps: some send a request head a byte at a time, some a POST body a byte at a
// time, each connecting again once the server has closed it; some read a page through a tiny
// receive buffer a few bytes at a time, and some open an event stream and never read it, while
// others read theirs as a display does; a console shows a verse now and then; a canary asks for
// a small reply at a steady pace and times every answer, and a burst sends many requests at
// once. Header-only, so that the benchmarks share it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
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

// The client ports of the TCP connections to `port` that a live process holds a descriptor of
// (IPv4 and IPv6): which of the test's own connections the server still holds, whatever else
// it has open for a moment.
inline std::set<int> held_client_ports(pid_t pid, int port) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> sockets;
  if (DIR* listing = ::opendir((proc + "/fd").c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      char target[64] = {};
      std::string link = proc + "/fd/" + entry->d_name;
      ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
      std::string text(target, size > 0 ? static_cast<std::size_t>(size) : 0);
      if (text.rfind("socket:[", 0) == 0) sockets.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(listing);
  }
  std::set<int> ports;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream lines(proc + table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ..."
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (local.size() < 5 || remote.size() < 5 || !sockets.count(inode)) continue;
      if (std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16) != port) continue;
      int client_port = std::stoi(remote.substr(remote.rfind(':') + 1), nullptr, 16);
      if (client_port != 0) ports.insert(client_port);
    }
  }
  return ports;
}

// The local port of a connected or connecting socket; -1 when it has none.
inline int local_port(int fd) {
  sockaddr_storage own{};
  socklen_t size = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) != 0) return -1;
  if (own.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(own).sin_port);
  if (own.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(own).sin6_port);
  return -1;
}

// The soft open-file limit of this process goes up to its hard one: it holds hundreds of client
// sockets at once.
inline void raise_own_open_file_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// How a client's socket looks to the server.
enum class Window {
  usual,
  // A 1 KiB receive buffer, so that the window the server sees stays that small, and
  // Ethernet-sized segments: over loopback's own 64 KiB segments the server's send buffer would
  // start so large that a whole page fits in it, which no client on the local network gets.
  small,
  // A 1 KiB receive buffer over loopback's own segments: the server's send buffer starts as
  // large as the system lets it grow (megabytes), as it does for a client on the local network
  // that has taken a good deal before it stopped.
  small_with_large_send_buffer,
};

// A non-blocking TCP socket from `source` to 127.0.0.1:port with its connect under way; -1 when
// none could be made.
inline int start_connect(const char* source, int port, Window window = Window::usual) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // The port is chosen at connect time, by the whole address pair: hundreds of clients on one
  // source address do not run the ephemeral ports dry.
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  if (window != Window::usual) {
    int receive_buffer = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  if (window == Window::small) {
    int segment = 1460;
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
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

// What one group of clients does.
enum class Kind {
  head,    // sends its request head one byte per pace, and connects again once closed
  body,    // sends its head at once, then its POST body one byte per pace; connects again
  reader,  // asks for the display page and reads 16 bytes of it per pace through a 1 KiB buffer
  // Opens a console page's event stream and never reads it, through a 1 KiB receive buffer
  // while the server's send buffer is megabytes.
  stream,
  // Opens a display page's event stream, and closes it once the first bytes have come; again
  // one pace later. Every stream that opens or ends is told to every open page.
  flicker,
  // Opens a display page's event stream and reads all of it; once the server closes it, opens
  // it again one pace later, as the page does.
  display,
  // The same, but it hangs up its side of a closed stream only when it asks again: a display on
  // a slow link, or one whose network went away right after it asked.
  late_hang_up_display,
  // Shows a verse on the displays once per pace, as a console does, and reads the reply.
  show,
};

struct Group {
  Kind kind = Kind::head;
  int clients = 0;
  // The clients come from `sources` addresses in a row, from `first_source` on, in turn.
  const char* first_source = "127.0.0.2";
  int sources = 1;
  std::chrono::milliseconds pace{2000};
  // What a head or body client sends, or a reader reads, each pace; 0: one byte sent, 16 read.
  std::size_t bytes = 0;
};

struct Plan {
  int port = 0;
  std::vector<Group> groups;
};

// One attack of the tests and the benchmark on a server of its own.
struct Attack {
  const char* name;
  std::vector<Group> groups;
  // Readers and streams are made once; the server must close them within a bound of their start.
  bool held = false;
  // After the attack, this many requests from 127.0.0.1 at once must all be answered.
  int burst = 0;
};

// The attacks every change to the connection limits is measured against.
inline std::vector<Attack> standard_attacks() {
  using std::chrono::milliseconds;
  return {
      {"slow heads and bodies from two addresses",
       {{Kind::head, 600, "127.0.0.2", 1, milliseconds(2000)}, {Kind::body, 100, "127.0.0.3", 1, milliseconds(2000)}}},
      {"1,100 slow bodies from 11 addresses", {{Kind::body, 1100, "127.0.0.2", 11, milliseconds(10000)}}},
      {"8 x 64 reconnecting slow heads", {{Kind::head, 512, "127.0.0.20", 8, milliseconds(2000)}}},
      {"200 slow readers of the display page", {{Kind::reader, 200, "127.0.0.30", 4, milliseconds(5000)}}, true},
      // The flickering display stream pushes states into the unread one, which its client never takes.
      {"an event stream that is never read",
       {{Kind::stream, 1, "127.0.0.1", 1, milliseconds(5000)}, {Kind::flicker, 1, "127.0.0.1", 1, milliseconds(100)}},
       true},
      {"256 requests at once from the computer itself", {}, false, 256},
      // A change now and then: the few bytes each one adds would take the send buffer for ages.
      {"a console stream that is never read while a verse is shown every 5 s",
       {{Kind::stream, 1, "127.0.0.1", 1, milliseconds(5000)}, {Kind::show, 1, "127.0.0.1", 1, milliseconds(5000)}},
       true},
      // Within every cap of one address, and more than the descriptors hold in all.
      {"16 x 64 display streams that are read", {{Kind::display, 1024, "127.0.0.2", 16, milliseconds(1500)}}},
  };
}

// Runs `plan` on a thread of its own from construction until stop().
class SlowClients {
 public:
  explicit SlowClients(Plan plan) : plan_(std::move(plan)), loop_([this] { _run(); }) {}
  ~SlowClients() { stop(); }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Closes every connection.
  void stop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }
  // Connections made, and connections that the server closed (at once, at a time limit, or by
  // a reset).
  int connections() const { return connections_.load(); }
  int dropped() const { return dropped_.load(); }
  // Readers and streams are made once: those the server has not closed yet.
  int held_open() const { return held_open_.load(); }

 private:
  enum class State { closed, connecting, open, hung_up, done };
  struct Client {
    const Group* group = nullptr;
    std::string source;
    State state = State::closed;
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point due;
  };

  static bool _held(const Group& group) { return group.kind == Kind::reader || group.kind == Kind::stream; }
  static Window _window(Kind kind) {
    if (kind == Kind::reader) return Window::small;
    return kind == Kind::stream ? Window::small_with_large_send_buffer : Window::usual;
  }

  void _run() {
    std::vector<Client> clients;
    for (const Group& group : plan_.groups)
      for (int i = 0; i < group.clients; ++i) {
        in_addr address{};
        ::inet_pton(AF_INET, group.first_source, &address);
        address.s_addr = htonl(ntohl(address.s_addr) + static_cast<std::uint32_t>(i % std::max(1, group.sources)));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        Client client;
        client.group = &group;
        client.source = text;
        clients.push_back(std::move(client));
      }
    auto start = Clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      // Spread over one pace, as clients that came one after another.
      clients[i].due = start + clients[i].group->pace * static_cast<long>(i) / static_cast<long>(clients.size());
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
        if (client.state != State::connecting && client.state != State::open) continue;
        // Readers read at their pace and streams never: for them only an end (a reset) is
        // watched for, which poll reports unasked.
        short events = client.state == State::connecting ? POLLOUT : _held(*client.group) ? 0 : POLLIN;
        waiting.push_back({client.fd, events, 0});
        polled.push_back(&client);
      }
      ::poll(waiting.data(), waiting.size(), 20);
      now = Clock::now();
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (!waiting[i].revents) continue;
        Client& client = *polled[i];
        if (client.state == State::connecting) _connected(client, now);
        else if (waiting[i].revents & (POLLHUP | POLLERR)) _close(client, now, true);
        else if (waiting[i].revents & POLLIN) _read(client, now, 4096);
      }
    }
    for (Client& client : clients)
      if (client.fd >= 0) ::close(client.fd);
  }

  // What falls due: a new connection, or the next byte sent or read.
  void _step(Client& client, Clock::time_point now) {
    if (client.state == State::connecting || client.state == State::done) return;
    const Group& group = *client.group;
    if (client.state == State::hung_up) {
      ::close(client.fd);
      client.fd = -1;
      client.state = State::closed;
    }
    if (client.state == State::closed) {
      client.fd = start_connect(client.source.c_str(), plan_.port, _window(group.kind));
      client.sent = 0;
      client.state = client.fd < 0 ? State::closed : State::connecting;
      client.due = now + group.pace;
      return;
    }
    if (group.kind == Kind::reader) _read(client, now, group.bytes ? group.bytes : 16);
    else if (group.kind == Kind::head || group.kind == Kind::body) _send(client, group.bytes ? group.bytes : 1, now);
    else client.due = now + group.pace;
  }

  void _connected(Client& client, Clock::time_point now) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) return _close(client, now, false);
    ++connections_;
    if (_held(*client.group)) ++held_open_;
    client.state = State::open;
    _send(client, client.group->kind == Kind::head ? 1 : _text(client.group->kind).size(), now);
  }

  // Sends the next `count` bytes of the client's text; past its end, padding.
  void _send(Client& client, std::size_t count, Clock::time_point now) {
    const std::string& text = _text(client.group->kind);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i, ++client.sent) bytes += client.sent < text.size() ? text[client.sent] : ' ';
    if (::send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      return _close(client, now, true);
    client.due = now + client.group->pace;
  }

  // Up to `count` bytes of a reply (a refusal, a time-out, a page) are read and dropped; the
  // end of the stream closes the client.
  void _read(Client& client, Clock::time_point now, std::size_t count) {
    char sink[16384];
    ssize_t got = ::recv(client.fd, sink, std::min(count, sizeof sink), MSG_DONTWAIT);
    // The end of a reply the client asked for is no drop.
    if (got == 0 && client.group->kind == Kind::show) return _close(client, now, false);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return _close(client, now, true);
    if (client.group->kind == Kind::flicker && got > 0) return _close(client, now, false);
    if (client.group->kind == Kind::reader) client.due = now + client.group->pace;
  }

  // Heads and bodies connect again one pace later; readers and streams are done.
  void _close(Client& client, Clock::time_point now, bool by_server) {
    client.due = now + client.group->pace;
    if (by_server) ++dropped_;
    if (client.group->kind == Kind::late_hang_up_display) {
      client.state = State::hung_up;  // its socket is closed at the next step
      return;
    }
    ::close(client.fd);
    client.fd = -1;
    if (_held(*client.group)) {
      if (client.state == State::open) --held_open_;
      client.state = State::done;
      return;
    }
    client.state = State::closed;
  }

  // A head client's text never ends its head; a body client's head declares a body far longer
  // than the run lasts, for a route that reads its body before any password check.
  static const std::string& _text(Kind kind) {
    static const std::string head = "GET /api/update HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
    static const std::string post =
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n";
    static const std::string page = "GET /display HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    static const std::string stream = "GET /events?page=control HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    static const std::string display_stream = "GET /events?page=display HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    static const std::string show =
        "POST /api/show HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n"
        "{\"ids\": [1]}";
    switch (kind) {
      case Kind::head: return head;
      case Kind::body: return post;
      case Kind::reader: return page;
      case Kind::flicker:
      case Kind::display:
      case Kind::late_hang_up_display: return display_stream;
      case Kind::show: return show;
      case Kind::stream: break;
    }
    return stream;
  }

  Plan plan_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> dropped_{0};
  std::atomic<int> held_open_{0};
  std::thread loop_;
};

// A GET of `path` on a fresh connection from `source` (127.0.0.1, the computer itself, unless
// another is given): the milliseconds from connecting until a whole 200 reply has come, and the
// reply's body; -1 when none came within `give_up` seconds.
struct Answer {
  double ms = -1;
  std::string body;
};

inline Answer timed_get(int port, const std::string& path, double give_up, const char* source = "127.0.0.1") {
  auto start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(give_up));
  int fd = start_connect(source, port);
  if (fd < 0) return {};
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  std::string received;
  bool ended = false;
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
    ended = n == 0;
    if (n == 0 || errno != EAGAIN) break;
  }
  ::close(fd);
  std::size_t head_end = received.find("\r\n\r\n");
  bool answered = ended && received.rfind("HTTP/1.", 0) == 0 && received.compare(8, 5, " 200 ") == 0 &&
                  head_end != std::string::npos;
  if (!answered) return {};
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), received.substr(head_end + 4)};
}

// A display page's event stream from `source`: the milliseconds from connecting until its first
// state came, with its socket left open in `fd` (-1 when none came within `give_up` seconds).
inline double timed_display_stream(int port, const char* source, double give_up, int& fd) {
  auto start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(give_up));
  fd = start_connect(source, port);
  const std::string request = "GET /events?page=display HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  bool sent = false;
  std::string received;
  while (fd >= 0 && Clock::now() < deadline) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd waiting{fd, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
    if (::poll(&waiting, 1, std::max(1, left)) <= 0) continue;
    if (!sent) {
      sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
      if (!sent) break;
      continue;
    }
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EAGAIN) break;
    if (received.find("\r\n\r\ndata: {") != std::string::npos)
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  if (fd >= 0) ::close(fd);
  fd = -1;
  return -1;
}

// Whether the stream on `fd` is still open: what it was sent meanwhile is read, and its end
// (or a reset) is looked for.
inline bool still_open(int fd) {
  char chunk[16384];
  while (true) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The milliseconds a GET "/api/update" took, or -1 (see timed_get).
inline double timed_update(int port, double give_up, const char* source = "127.0.0.1") {
  return timed_get(port, "/api/update", give_up, source).ms;
}

// `count` connections from 127.0.0.1 opened at once, and only once all are open (or `give_up`
// seconds have passed), a GET "/api/update" on each: the milliseconds from sending until each
// whole 200 reply had come, -1 for those unanswered within `give_up` seconds in all.
inline std::vector<double> burst(int port, int count, double give_up) {
  struct Request {
    int fd = -1;
    bool open = false, done = false;
    std::string received;
  };
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(give_up));
  std::vector<Request> requests(static_cast<std::size_t>(count));
  for (Request& request : requests) request.fd = start_connect("127.0.0.1", port);
  auto pending = [&](auto&& wanted) {
    std::vector<pollfd> waiting;
    std::vector<Request*> polled;
    for (Request& request : requests)
      if (request.fd >= 0 && wanted(request)) {
        waiting.push_back({request.fd, static_cast<short>(request.open ? POLLIN : POLLOUT), 0});
        polled.push_back(&request);
      }
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (waiting.empty() || left <= 0) return std::vector<Request*>();
    ::poll(waiting.data(), waiting.size(), std::min(left, 100));
    std::vector<Request*> ready;
    for (std::size_t i = 0; i < waiting.size(); ++i)
      if (waiting[i].revents) ready.push_back(polled[i]);
    return ready;
  };
  // Every connection open first: the server holds them all at once.
  std::size_t opened = 0;
  while (opened < requests.size() && Clock::now() < deadline)
    for (Request* request : pending([](const Request& r) { return !r.open; })) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(request->fd, SOL_SOCKET, SO_ERROR, &error, &size);
      request->open = true;
      ++opened;
      if (error != 0) {
        ::close(request->fd);
        request->fd = -1;
      }
    }
  const std::string text = "GET /api/update HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto sent_at = Clock::now();
  for (Request& request : requests)
    if (request.fd >= 0 && ::send(request.fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      ::close(request.fd);
      request.fd = -1;
    }
  std::vector<double> times(requests.size(), -1);
  std::size_t finished = 0;
  while (finished < requests.size() && Clock::now() < deadline) {
    std::vector<Request*> ready = pending([](const Request& r) { return r.open && !r.done; });
    if (ready.empty() && std::all_of(requests.begin(), requests.end(), [](const Request& r) { return r.fd < 0 || r.done; })) break;
    for (Request* request : ready) {
      char chunk[4096];
      ssize_t got = ::recv(request->fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        request->received.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EAGAIN) continue;
      request->done = true;
      ++finished;
      const std::string& reply = request->received;
      if (got == 0 && reply.rfind("HTTP/1.", 0) == 0 && reply.compare(8, 5, " 200 ") == 0)
        times[static_cast<std::size_t>(request - requests.data())] =
            std::chrono::duration<double, std::milli>(Clock::now() - sent_at).count();
    }
  }
  for (Request& request : requests)
    if (request.fd >= 0) ::close(request.fd);
  return times;
}

// The answers from `from` on that took longer than `bound_ms` or never came, each as
// "#index: milliseconds ms".
inline std::vector<std::string> late_answers(const std::vector<double>& times, double bound_ms, std::size_t from = 0) {
  std::vector<std::string> late;
  for (std::size_t i = from; i < times.size(); ++i)
    if (times[i] < 0 || times[i] > bound_ms) late.push_back("#" + std::to_string(i) + ": " + std::to_string(times[i]) + " ms");
  return late;
}

// Runs timed_update from `source` every `every` seconds (or right after the one before, when that
// one took longer) on a thread of its own until stop(), which returns every time taken, in order.
class Canary {
 public:
  Canary(int port, double every, double give_up, const char* source = "127.0.0.1")
      : loop_([this, port, every, give_up, source] {
          auto next = Clock::now();
          while (!stop_) {
            double ms = timed_update(port, give_up, source);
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

  // The times so far, without stopping.
  std::vector<double> times() {
    std::lock_guard guard(lock_);
    return times_;
  }
  std::vector<double> stop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
    return times();
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<double> times_;
  std::thread loop_;
};

}  // namespace corvale::slow_clients
