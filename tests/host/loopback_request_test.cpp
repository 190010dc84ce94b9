// The loopback client's limits: a reply that keeps trickling in stays within the limit per wait,
// so only the limit on the whole exchange ends it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/loopback_request.h"

using namespace corvale;

namespace {

// Answers one request with a whole reply, one byte every `gap`.
class TricklingServer {
 public:
  explicit TricklingServer(std::chrono::milliseconds gap) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof bound;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&bound), size) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("trickling server: bind");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    thread_ = std::thread([this, gap] {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char head[4096];
      [[maybe_unused]] ssize_t got = ::recv(client, head, sizeof head, 0);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      for (char byte : reply) {
        if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(gap);
      }
      ::close(client);
    });
  }
  ~TricklingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

std::optional<host::LoopbackReply> ask(int port, double whole_limit) {
  host::LoopbackRequest request;
  request.port = port;
  request.time_limit = 2.0;
  request.whole_limit = whole_limit;
  return host::loopback_request(request);
}

}  // namespace

TEST(LoopbackRequest, OnlyTheWholeLimitEndsATricklingReply) {
  // The reply's 62 bytes take about 1.9 s, each wait far below the 2 s per wait.
  {
    TricklingServer server(std::chrono::milliseconds(30));
    auto reply = ask(server.port(), 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "{}");
  }
  {
    TricklingServer server(std::chrono::milliseconds(30));
    EXPECT_FALSE(ask(server.port(), 0.5));
  }
}
