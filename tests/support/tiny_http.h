#pragma once
// A loopback HTTP server for tests that stand in for a remote service: it answers every request
// with one fixed reply and remembers the requests it saw.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvale {

class TinyHttpServer {
 public:
  TinyHttpServer(int status, std::string body, std::string content_type = "application/json");
  ~TinyHttpServer();
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<std::string> requests();

 private:
  void serve();
  int listener_ = -1;
  int port_ = 0;
  int status_;
  std::string body_;
  std::string content_type_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace corvale
