/*
 * Keeps texts in a recency-ordered list with a hash index of iterators into it, both touched only
 * under one mutex, so a hit needs no list scan.
 */
#include "common/lru_cache.h"

namespace corvale {

std::string LruCache::get(const std::string& name, const std::function<std::string()>& load) {
  {
    std::lock_guard guard(lock_);
    auto found = index_.find(name);
    if (found != index_.end()) {
      // splice relinks the node without copying it, so the iterator held in the index stays valid.
      entries_.splice(entries_.begin(), entries_, found->second);
      return found->second->second;
    }
  }
  // Two threads may load the same name at once; both get equal texts and one copy is kept.
  std::string value = load();
  std::lock_guard guard(lock_);
  auto found = index_.find(name);
  if (found != index_.end()) {
    entries_.splice(entries_.begin(), entries_, found->second);
    return value;
  }
  // With zero capacity nothing is stored and every call runs the loader.
  if (capacity_ == 0) return value;
  entries_.emplace_front(name, value);
  index_[name] = entries_.begin();
  while (entries_.size() > capacity_) {
    // The index entry goes first, because its key is read from the node that pop_back destroys.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  return value;
}

bool LruCache::contains(const std::string& name) const {
  std::lock_guard guard(lock_);
  return index_.count(name) != 0;
}

std::size_t LruCache::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace corvale
