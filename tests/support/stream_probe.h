#pragma once
// An open event stream as broadcast sees it: registered with the open clients while it lives,
// it collects every text put into its queue.
#include <algorithm>
#include <chrono>
#include <condition_variable>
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
      : queue_(std::make_shared<SseQueue>(page == "display")), woken_(std::make_shared<Woken>()) {
    queue_->on_wake([woken = woken_] {
      {
        std::lock_guard guard(woken->lock);
        ++woken->count;
      }
      woken->changed.notify_all();
    });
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
      std::uint64_t seen = 0;
      {
        std::lock_guard guard(woken_->lock);
        seen = woken_->count;
      }
      if (std::optional<std::string> message = queue_->take().message) return message;
      std::unique_lock guard(woken_->lock);
      if (!woken_->changed.wait_until(guard, deadline, [&] { return woken_->count != seen; })) return std::nullopt;
    }
  }

 private:
  struct Woken {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t count = 0;
  };
  SseQueuePtr queue_;
  std::shared_ptr<Woken> woken_;
};

}  // namespace corvale::testing
