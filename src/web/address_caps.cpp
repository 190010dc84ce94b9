#include "web/address_caps.h"

#include <condition_variable>

namespace corvale::web {

using Holder = AddressCaps::Holder;

struct AddressCaps::_Counts {
  std::mutex lock;
  std::condition_variable freed;  // a place was given back, or the figures changed
  CapFigures figures;
  int held = 0;
  int held_by_others = 0;  // by addresses other than the computer's own, the forwarded included
  int held_forwarded = 0;
  std::map<std::string, int, std::less<>> by_address;

  explicit _Counts(const CapFigures& given) : figures(given) {}

  // Under the lock.
  bool admits(const std::string& key, Holder holder) const {
    if (held >= figures.limit) return false;
    if (holder == Holder::local) return true;
    if (holder == Holder::forwarded && held_forwarded >= figures.forwarded_limit) return false;
    auto found = by_address.find(key);
    int from_key = found == by_address.end() ? 0 : found->second;
    return from_key < figures.limit_per_address && held_by_others < figures.limit - figures.local_reserve;
  }
  void add(const std::string& key, Holder holder) {
    ++held;
    if (holder == Holder::local) return;
    ++held_by_others;
    if (holder == Holder::forwarded) ++held_forwarded;
    ++by_address[key];
  }
  void remove(const std::string& key, Holder holder) {
    --held;
    if (holder == Holder::local) return;
    --held_by_others;
    if (holder == Holder::forwarded) --held_forwarded;
    auto found = by_address.find(key);
    if (--found->second == 0) by_address.erase(found);
  }
};

namespace {

std::string _key(const std::string& host, Holder holder) {
  return address_limit_key(host, holder == Holder::forwarded ? ClientReach::forwarded : ClientReach::direct);
}

}  // namespace

AddressCaps::AddressCaps(const CapFigures& figures) : counts_(std::make_shared<_Counts>(figures)) {}

bool AddressCaps::own_address(std::string_view host) { return host == "127.0.0.1" || host == "::1"; }

void AddressCaps::set(const CapFigures& figures) {
  {
    std::lock_guard guard(counts_->lock);
    counts_->figures = figures;
  }
  counts_->freed.notify_all();
}

CapFigures AddressCaps::figures() const {
  std::lock_guard guard(counts_->lock);
  return counts_->figures;
}

AddressCaps::Place AddressCaps::take(const std::string& host, std::chrono::milliseconds wait) {
  return _take(host, own_address(host) ? Holder::local : Holder::other, wait);
}

AddressCaps::Place AddressCaps::take_forwarded(const std::string& client) { return _take(client, Holder::forwarded, {}); }

AddressCaps::Place AddressCaps::_take(const std::string& host, Holder holder, std::chrono::milliseconds wait) {
  std::string key = _key(host, holder);
  std::unique_lock guard(counts_->lock);
  if (!counts_->freed.wait_for(guard, wait, [&] { return counts_->admits(key, holder); })) return Place();
  counts_->add(key, holder);
  return Place(counts_, std::move(key), holder);
}

int AddressCaps::held() const {
  std::lock_guard guard(counts_->lock);
  return counts_->held;
}

int AddressCaps::held_by(const std::string& other, ClientReach reach) const {
  std::string key = address_limit_key(other, reach);
  std::lock_guard guard(counts_->lock);
  auto found = counts_->by_address.find(key);
  return found == counts_->by_address.end() ? 0 : found->second;
}

int AddressCaps::held_forwarded() const {
  std::lock_guard guard(counts_->lock);
  return counts_->held_forwarded;
}

AddressCaps::Place& AddressCaps::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    key_ = std::move(other.key_);
    holder_ = other.holder_;
  }
  return *this;
}

void AddressCaps::Place::release() {
  if (!counts_) return;
  {
    std::lock_guard guard(counts_->lock);
    counts_->remove(key_, holder_);
  }
  counts_->freed.notify_all();
  counts_.reset();
}

bool AddressCaps::Place::move_to_forwarded(const std::string& client) {
  if (!counts_) return true;
  std::string key = _key(client, Holder::forwarded);
  std::lock_guard guard(counts_->lock);
  counts_->remove(key_, holder_);
  if (!counts_->admits(key, Holder::forwarded)) {
    counts_->add(key_, holder_);
    return false;
  }
  counts_->add(key, Holder::forwarded);
  key_ = std::move(key);
  holder_ = Holder::forwarded;
  return true;
}

}  // namespace corvale::web
