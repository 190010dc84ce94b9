/*
 * Answers on a loopback port with one fixed status, body and content type, whatever was asked, and
 * keeps the raw text received. The constructor starts a thread running serve(), which handles one
 * connection at a time, while requests() copies the shared list under lock_.
 */
#include "support/tiny_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace corvale {

TinyHttpServer::TinyHttpServer(int status, std::string body, std::string content_type)
    : status_(status), body_(std::move(body)), content_type_(std::move(content_type)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
    throw std::runtime_error("cannot listen on loopback");
  // Port 0 was bound, so the number the system chose is read back for url().
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TinyHttpServer::~TinyHttpServer() {
  // Set before shutdown, so that the loop finds it true once poll wakes or its 100 ms run out.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string TinyHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TinyHttpServer::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

void TinyHttpServer::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // Reads up to the blank line after the headers; body bytes are kept only if they arrived along
    // with it.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard guard(lock_);
      // Stored before the reply is sent, and also when the client closed early, so an entry may be
      // partial or empty.
      requests_.push_back(request);
    }
    std::string reply = "HTTP/1.1 " + std::to_string(status_) + " Reply\r\nContent-Type: " + content_type_ +
                        "\r\nContent-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

}  // namespace corvale
