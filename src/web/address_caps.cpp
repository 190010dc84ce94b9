#include "web/address_caps.h"

#include "common/ip_address.h"

namespace corvale::web {

struct AddressCaps::_Counts {
  std::mutex lock;
  CapFigures figures;
  int held = 0;
  int held_by_others = 0;  // by addresses other than the computer's own
  std::map<std::string, int, std::less<>> by_address;

  explicit _Counts(const CapFigures& given) : figures(given) {}

  // Under the lock.
  bool admits(const std::string& host, bool local) const {
    if (held >= figures.limit) return false;
    if (local) return true;
    auto found = by_address.find(host);
    int from_host = found == by_address.end() ? 0 : found->second;
    return from_host < figures.limit_per_address && held_by_others < figures.limit - figures.local_reserve;
  }
  void add(const std::string& host, bool local) {
    ++held;
    if (local) return;
    ++held_by_others;
    ++by_address[host];
  }
  void remove(const std::string& host, bool local) {
    --held;
    if (local) return;
    --held_by_others;
    auto found = by_address.find(host);
    if (--found->second == 0) by_address.erase(found);
  }
};

namespace {

// 127.0.0.1 or ::1.
bool is_local_peer(std::string_view host) { return host == "127.0.0.1" || host == "::1"; }

}  // namespace

AddressCaps::AddressCaps(const CapFigures& figures) : counts_(std::make_shared<_Counts>(figures)) {}

void AddressCaps::set(const CapFigures& figures) {
  std::lock_guard guard(counts_->lock);
  counts_->figures = figures;
}

CapFigures AddressCaps::figures() const {
  std::lock_guard guard(counts_->lock);
  return counts_->figures;
}

AddressCaps::Place AddressCaps::take(const std::string& host) { return _take(host, is_local_peer(host)); }

AddressCaps::Place AddressCaps::take_forwarded(const std::string& client) { return _take(client, false); }

AddressCaps::Place AddressCaps::_take(const std::string& host, bool local) {
  std::string key = address_limit_key(host);
  std::lock_guard guard(counts_->lock);
  if (!counts_->admits(key, local)) return Place();
  counts_->add(key, local);
  return Place(counts_, std::move(key), local);
}

int AddressCaps::held() const {
  std::lock_guard guard(counts_->lock);
  return counts_->held;
}

int AddressCaps::held_by(const std::string& other) const {
  std::string key = address_limit_key(other);
  std::lock_guard guard(counts_->lock);
  auto found = counts_->by_address.find(key);
  return found == counts_->by_address.end() ? 0 : found->second;
}

AddressCaps::Place& AddressCaps::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    host_ = std::move(other.host_);
    local_ = other.local_;
  }
  return *this;
}

void AddressCaps::Place::release() {
  if (!counts_) return;
  {
    std::lock_guard guard(counts_->lock);
    counts_->remove(host_, local_);
  }
  counts_.reset();
}

bool AddressCaps::Place::move_to_forwarded(const std::string& client) {
  if (!counts_) return true;
  std::string key = address_limit_key(client);
  std::lock_guard guard(counts_->lock);
  counts_->remove(host_, local_);
  if (!counts_->admits(key, false)) {
    counts_->add(host_, local_);
    return false;
  }
  counts_->add(key, false);
  host_ = std::move(key);
  local_ = false;
  return true;
}

}  // namespace corvale::web
