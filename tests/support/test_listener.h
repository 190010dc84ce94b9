/*
 * The constructor binds a loopback port and starts one thread, which takes connections one at a
 * time: it reads and parses a request, stores a copy in seen_ under lock_, calls the responder and
 * sends back its text. The responder runs on that thread, so state it shares with the test's own
 * thread needs its own synchronisation. http_reply builds a text that a responder can return.
 * Destruction joins the thread before the socket is closed.
 */
#pragma once
// A tiny HTTP (optionally HTTPS) listener on 127.0.0.1 for the host tests: it records every
// request and answers with whatever the test's responder returns.
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/text.h"

namespace corvale::testing_host {

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  // Gives empty text for an absent header as well as an empty one; has() tells them apart. The
  // name must be passed in lower case, as the lookup is exact.
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// Content-Length is the byte count of body, so status 200 with body "{}" gives "HTTP/1.1 200 X"
// and a length of 2.
inline std::string http_reply(int status, const std::string& body, const std::string& type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class TestListener {
 public:
  // The responder's text is sent as the whole reply; the empty text closes without a reply.
  using Responder = std::function<std::string(const SeenRequest&)>;

  explicit TestListener(Responder responder, SSL_CTX* tls = nullptr) : responder_(std::move(responder)), tls_(tls) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the system pick a free one; getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TestListener() {
    // The flag must be set before the join, or run() would never return. A connection being served
    // is finished first.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<SeenRequest> requests() {
    std::lock_guard guard(lock_);
    return seen_;
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.method + " " + request.target);
    return out;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      // Wakes at least every 20 ms while idle, so that stop_ is noticed without a new connection.
      if (::poll(&entry, 1, 20) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // A read that gets nothing for three seconds fails, so a silent client cannot hold up the
      // thread and the destructor's join.
      timeval limit{3, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      serve(client);
      ::close(client);
    }
  }

  void serve(int client) {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
      }
    }
    auto receive = [&](char* buffer, int size) -> int {
      return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(client, buffer, size, 0));
    };
    std::string data;
    char buffer[4096];
    std::size_t end;
    // Searches all the data so far, since the blank line may be split between two reads. If the
    // client stops before it, end stays npos and nothing is recorded or answered.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      int n = receive(buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    if (end != std::string::npos) {
      SeenRequest request;
      std::string head = data.substr(0, end);
      std::size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      request.method = first.substr(0, first.find(' '));
      // Takes what lies between the first and last space: in "GET /a?b=1 HTTP/1.1" these are at 3
      // and 10, so 6 characters from 4 give "/a?b=1".
      request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      while (line_end != std::string::npos) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        std::size_t colon = line.find(':');
        // Splits at the first colon, so a value may hold colons itself. A repeated header keeps
        // its last value.
        if (colon != std::string::npos) request.headers[ascii_lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
      }
      std::size_t length = request.has("content-length") ? std::stoul(request.header("content-length")) : 0;
      // Body bytes may have come in with the headers; the loop reads only what is still short of
      // Content-Length.
      request.body = data.substr(end + 4);
      while (request.body.size() < length) {
        int n = receive(buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
      }
      {
        // Recorded before the reply goes out, so a test that has its reply will find the request.
        // The lock is released before the responder runs, which may therefore call requests()
        // itself.
        std::lock_guard guard(lock_);
        seen_.push_back(request);
      }
      std::string reply = responder_(request);
      if (!reply.empty()) {
        if (ssl) SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        else ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  Responder responder_;
  SSL_CTX* tls_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<SeenRequest> seen_;
};

}  // namespace corvale::testing_host
