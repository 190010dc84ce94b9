#pragma once
// A small memoising cache of texts by name, least recently used out first. Safe for
// concurrent callers; a loader runs outside the lock, and a failed load stores nothing.
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvale {

class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  // The cached text of `name`, else the result of `load`, which is then kept.
  std::string get(const std::string& name, const std::function<std::string()>& load);
  bool contains(const std::string& name) const;
  std::size_t size() const;

 private:
  std::size_t capacity_;
  mutable std::mutex lock_;
  std::list<std::pair<std::string, std::string>> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index_;
};

}  // namespace corvale
