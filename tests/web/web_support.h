#pragma once
// Shared pieces of the request-handler tests: a scripted connection, a login rate limiter with
// the standard settings, a real server on 127.0.0.1 and a raw HTTP client for it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/library_autosave.h"
#include "projection/online_devices.h"
#include "security/auth_rate_limiter.h"
#include "security/auth_sessions.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"
#include "web/connection.h"
#include "web/connection_rules.h"
#include "web/event_stream_session.h"
#include "web/handler.h"
#include "web/http_server.h"
#include "web/page_templates.h"

namespace corvale::testing {

// Reads come from a script; writes are collected.
class ScriptedConnection : public web::Connection {
 public:
  explicit ScriptedConnection(std::string input, std::string peer = "127.0.0.1", bool tls = false)
      : input_(std::move(input)), peer_(std::move(peer)), tls_(tls) {}
  std::size_t read_some(char* data, std::size_t size) override {
    std::size_t count = std::min(size, input_.size() - position_);
    std::copy_n(input_.data() + position_, count, data);
    position_ += count;
    return count;
  }
  void write_all(std::string_view bytes) override { output.append(bytes); }
  void set_timeout(std::optional<double>) override {}
  std::string peer_host() const override { return peer_; }
  int peer_port() const override { return 40000; }
  bool tls() const override { return tls_; }
  std::string output;

 private:
  std::string input_;
  std::size_t position_ = 0;
  std::string peer_;
  bool tls_;
};

// Process records reset and sessions in a temporary folder. The process limiters keep their
// counts, so each test that counts failures uses client addresses of its own.
class HandlerEnvironment {
 public:
  HandlerEnvironment() {
    // Each test starts from the connection's own time limits, whatever an earlier one shortened.
    web::CONNECTION_RULES = {};
    web::EVENT_STREAM_TIMINGS = {};
    // A save or an online-devices broadcast that an earlier test scheduled may still run: it
    // must not read the records while they are reset, nor while this test rewrites them.
    projection::settle_online_devices_broadcast_for_tests();
    {
      std::lock_guard io(SAVE_IO_LOCK);
      std::lock_guard store(STORE_LOCK);
      run_load_phase({});
      DATA_PATH = (folder.path() / "corvale-store.json").string();
    }
    web::prepare_pages();
    BASE_PATH.clear();
    REQUIRE_KEY = false;
    ACCESS_PASSWORD_HASH.clear();
    DISPLAY_PASSWORD_HASH.clear();
    security::AUTH_SESSIONS.configure(folder.path() / "corvale-store.sessions.json");
    security::LAN_AUTH_LIMITER._forget_all();
    security::ADMIN_AUTH_LIMITER._forget_all();
  }
  ~HandlerEnvironment() {
    // A library save that a route scheduled lands in this test's folder, not in the next test,
    // whose set-up resets the records the save reads.
    lyrics::flush_lyrics_library_save();
    lyrics::wait_lyrics_library_save_idle_for_tests();
    security::AUTH_SESSIONS.configure(folder.path() / "gone.sessions.json");
  }
  TempDir folder;
};

// A handler over one scripted request, its head already read.
struct ParsedRequest {
  explicit ParsedRequest(const std::string& raw, std::string peer = "127.0.0.1", bool tls = false)
      : connection(raw, std::move(peer), tls), handler(connection) {
    handler.read_request_head();
  }
  ScriptedConnection connection;
  web::Handler handler;
};

// One reply as the client received it.
struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;
  std::string header(std::string_view name) const {
    for (const auto& [field, value] : headers)
      if (ascii_lower(field) == ascii_lower(name)) return value;
    return {};
  }
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : headers)
      if (ascii_lower(field) == ascii_lower(name)) values.push_back(value);
    return values;
  }
  Json json() const { return Json::parse(body); }
};

inline Reply parse_reply(const std::string& raw) {
  Reply reply;
  reply.raw = raw;
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  std::string head = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    reply.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    pos = next + 2;
  }
  return reply;
}

// A plain TCP client of the test server, from 127.0.0.1 or another loopback address; with a
// `receive_buffer` above 0, the window the server sees stays about that small.
class RawClient {
 public:
  explicit RawClient(int port, const char* source = "127.0.0.1", int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &address.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
  }
  ~RawClient() { close(); }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // Whatever arrives until the peer closes or the time runs out.
  std::string read_all(double seconds = 10) { return read_until("", seconds); }
  // Reads until the received text contains `marker` (empty: until close), or the time runs out
  // (stretched on slow machines).
  std::string read_until(std::string_view marker, double seconds = 10) {
    return read_until_deadline(marker, std::chrono::steady_clock::now() +
                                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(time_limit(seconds))));
  }
  std::string read_until_deadline(std::string_view marker, std::chrono::steady_clock::time_point deadline) {
    while ((marker.empty() || received.find(marker) == std::string::npos) && _receive(deadline)) {
    }
    return received;
  }
  // The next whole reply: its head and the Content-Length bytes of its body, taken out of
  // `received` without waiting for the server to close; status 0 when it did not come in time.
  Reply take_reply(double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(time_limit(seconds)));
    do {
      std::size_t head = received.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      std::string length = parse_reply(received.substr(0, head + 4)).header("Content-Length");
      std::size_t end = head + 4 + (length.empty() ? 0 : std::stoul(length));
      if (received.size() < end) continue;
      Reply reply = parse_reply(received.substr(0, end));
      received.erase(0, end);
      return reply;
    } while (_receive(deadline));
    return {};
  }
  // Waits, reading nothing, until the peer resets the connection; whether it did within the
  // time (stretched on slow machines).
  bool reset_by_peer(double seconds) {
    pollfd waiting{fd_, 0, 0};
    if (::poll(&waiting, 1, static_cast<int>(1000 * time_limit(seconds))) <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    return error == ECONNRESET;
  }
  // Reads what still arrives until the peer ends the connection; whether it ended it with a reset.
  // A reset that came while this client's window was shut can be dropped on the way: the client
  // hears of it when it reads again and its window opens.
  bool ended_by_reset(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(time_limit(seconds)));
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[65536];
      ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) continue;
      closed_by_peer = true;
      return got < 0 && errno == ECONNRESET;
    }
  }
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
  // Closes with a reset: a test that opens thousands of connections leaves no ports waiting.
  void reset() {
    linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The client's own port, which names the connection on the server's side.
  int local_port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }
  std::string received;
  bool closed_by_peer = false;

 private:
  // Appends what arrives next; false when nothing came before the deadline or the peer closed.
  bool _receive(std::chrono::steady_clock::time_point deadline) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, left) <= 0) return false;
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
      closed_by_peer = true;
      return false;
    }
    received.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
  int fd_ = -1;
};

// The JSON of the next data frame of an event stream, or null when none arrives within
// `seconds`, stretched on slow machines (keep-alive events are skipped and do not extend the
// wait); what was read is appended to `seen` when given.
inline Json next_data_frame(RawClient& client, double seconds = 10, std::string* seen = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(time_limit(seconds)));
  while (true) {
    std::size_t end = client.received.find("\n\n");
    if (end != std::string::npos) {
      std::string chunk = client.received.substr(0, end + 2);
      client.received.erase(0, end + 2);
      if (seen) *seen += chunk;
      if (chunk.rfind("event: keep-alive\n", 0) == 0) continue;
      std::size_t start = chunk.find("data: ");
      if (start != std::string::npos) return Json::parse(chunk.substr(start + 6, chunk.size() - start - 8));
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::size_t before = client.received.size();
    client.read_until_deadline("\n\n", deadline);
    if (client.received.size() == before) return nullptr;
  }
}

// The real server on 127.0.0.1 with a free port, its accept loop on a thread of its own.
class TestServer {
 public:
  explicit TestServer(host::TlsContext tls = nullptr) : server("127.0.0.1", 0, std::move(tls)) {
    loop = std::thread([this] { server.serve_forever(); });
  }
  ~TestServer() {
    server.shutdown();
    loop.join();
    server.server_close();
    EXPECT_TRUE(server.wait_for_connections(time_limit(30))) << "connection threads still running";
  }
  int port() const { return server.server_address().second; }
  web::CorvaleHTTPServer server;
  std::thread loop;
};

// One request over a fresh connection; the reply is read until the server closes.
inline Reply exchange(int port, const std::string& request) {
  RawClient client(port);
  client.send(request);
  return parse_reply(client.read_all());
}

// A request text: method, target, extra header lines ("Name: value"), body.
inline std::string request_text(std::string_view method, std::string_view target,
                                std::vector<std::string> headers = {}, std::string_view body = {},
                                bool content_length = true) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const std::string& line : headers) has_host = has_host || ascii_lower(line.substr(0, 5)) == "host:";
  if (!has_host) text += "Host: 127.0.0.1\r\n";
  for (const std::string& line : headers) text += line + "\r\n";
  if (content_length && (method == "POST" || !body.empty())) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

// An open event stream read frame by frame; what was read stays in `text`.
struct Stream {
  RawClient client;
  std::string text;
  explicit Stream(int port, const std::string& request) : client(port) { client.send(request); }
  // The next data frame's JSON (null when none arrives in time).
  Json next(double seconds = 10) { return next_data_frame(client, seconds, &text); }
  std::string frame_text() const { return text; }
};

// Headers that make a loopback request look forwarded by the trusted HTTPS proxy from a LAN client.
inline std::vector<std::string> proxied(std::vector<std::string> more = {}, std::string ip = "198.51.100.7") {
  std::vector<std::string> headers{"X-Real-IP: " + ip, "X-Forwarded-Proto: https"};
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

}  // namespace corvale::testing
