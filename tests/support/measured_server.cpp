#include "support/measured_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>

namespace corvale::testing {

namespace {

long _status_kb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  ADD_FAILURE() << "no " << key << " for the server";
  return 0;
}

}  // namespace

MeasuredServer::MeasuredServer() : port(free_port()), server({"--no-open", "--port", std::to_string(port)}, home.path()) {
  EXPECT_TRUE(server.wait_until_serving(port)) << server.output();
}

HttpReply MeasuredServer::post(const std::string& path, const std::string& body, const std::string& type) const {
  // "Expect:" empty: the client would otherwise ask leave to send a body of a megabyte or more and
  // wait a second for an answer the server does not give.
  return http_request("POST", base() + path, body, {"Origin: " + base(), "Content-Type: " + type, "Expect:"});
}

TimedReply MeasuredServer::timed_post(const std::string& path, const std::string& body, const std::string& type) const {
  auto start = std::chrono::steady_clock::now();
  HttpReply reply = post(path, body, type);
  return {std::move(reply), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

long MeasuredServer::peak_kb() const { return _status_kb(server.pid(), "VmHWM:"); }

long MeasuredServer::resident_kb() const {
  // Where the sanitizer keeps its shadow on x86-64; nothing else is mapped there.
  constexpr std::uintptr_t SHADOW_START = 0x00007fff8000, SHADOW_END = 0x10007fff8000;
  std::ifstream maps("/proc/" + std::to_string(server.pid()) + "/smaps");
  long total = 0;
  bool shadow = false;
  for (std::string line; std::getline(maps, line);) {
    if (line.rfind("Rss:", 0) == 0) {
      if (!shadow) total += std::stol(line.substr(4));
      continue;
    }
    // A mapping's first line: "start-end perms offset ...", in hex; its fields follow.
    std::size_t dash = line.find('-');
    if (dash == std::string::npos || dash == 0 || line.find(' ') < dash) continue;
    std::uintptr_t start = std::stoull(line.substr(0, dash), nullptr, 16);
    shadow = start >= SHADOW_START && start < SHADOW_END;
  }
  return total;
}

}  // namespace corvale::testing
