#pragma once
// An open event stream as broadcast sees it: registered with the open clients while it lives,
// it collects every text put into its queue.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "core/event_stream.h"

namespace corvale::testing {

class Probe {
 public:
  explicit Probe(std::string page, std::string ip = "127.0.0.1", std::string system = "Linux")
      : queue_(std::make_shared<SseQueue>(page == "display")) {
    std::lock_guard guard(CLIENTS_LOCK);
    CLIENTS.insert(queue_);
    CLIENT_INFO[queue_] = Json{{"ip", ip}, {"system", system}, {"page", page}};
  }
  ~Probe() {
    std::lock_guard guard(CLIENTS_LOCK);
    CLIENTS.erase(queue_);
    CLIENT_INFO.erase(queue_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  // The unread state, parsed; null when none came within the time.
  Json take(double seconds = 0) {
    std::optional<std::string> text = take_text(seconds);
    return text ? Json::parse(*text) : Json();
  }
  // The unread state; a wake-up without one (an equal state put again) goes on waiting.
  std::optional<std::string> take_text(double seconds = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      SseWake wake = queue_->wait(std::max(0.0, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count()));
      if (wake.message || wake.timed_out || std::chrono::steady_clock::now() >= deadline) return wake.message;
    }
  }

 private:
  SseQueuePtr queue_;
};

}  // namespace corvale::testing
