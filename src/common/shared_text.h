#pragma once
// A text that request threads read while another thread may replace it (a password digest
// that a settings change swaps). Every read returns a copy taken under the lock, so a reader
// sees either the old or the new value, never a text being written.
#include <mutex>
#include <string>
#include <utility>

namespace corvale {

class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;

  SharedText& operator=(std::string value) {
    std::lock_guard guard(lock_);
    value_.swap(value);
    return *this;
  }
  std::string load() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  operator std::string() const { return load(); }
  bool empty() const {
    std::lock_guard guard(lock_);
    return value_.empty();
  }
  void clear() { *this = std::string(); }

 private:
  mutable std::mutex lock_;
  std::string value_;
};

}  // namespace corvale
