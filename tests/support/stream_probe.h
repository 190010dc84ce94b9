#pragma once
// An open event stream as broadcast sees it: registered with the open clients while it lives,
// it collects every text put into its queue.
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
      : queue_(std::make_shared<SseQueue>()) {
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
  // The unread state, parsed; null when none is waiting.
  Json take(double seconds = 0) {
    std::optional<std::string> text = queue_->get(seconds);
    return text ? Json::parse(*text) : Json();
  }
  std::optional<std::string> take_text(double seconds = 0) { return queue_->get(seconds); }

 private:
  SseQueuePtr queue_;
};

}  // namespace corvale::testing
