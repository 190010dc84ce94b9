#include "web/address_caps.h"

namespace corvale::web {

struct AddressCaps::_Counts {
  std::mutex lock;
  int held = 0;
  int held_by_others = 0;  // by addresses other than the computer's own
  std::map<std::string, int, std::less<>> by_address;
};

bool is_local_peer(std::string_view host) { return host == "127.0.0.1" || host == "::1"; }

AddressCaps::AddressCaps(const CapFigures& figures)
    : limit(figures.limit), limit_per_address(figures.limit_per_address), local_reserve(figures.local_reserve),
      counts_(std::make_shared<_Counts>()) {}

void AddressCaps::set(const CapFigures& figures) {
  limit = figures.limit;
  limit_per_address = figures.limit_per_address;
  local_reserve = figures.local_reserve;
}

AddressCaps::Place AddressCaps::take(const std::string& host) {
  std::lock_guard guard(counts_->lock);
  if (counts_->held >= limit.load()) return Place();
  bool local = is_local_peer(host);
  if (!local) {
    auto found = counts_->by_address.find(host);
    int from_host = found == counts_->by_address.end() ? 0 : found->second;
    if (from_host >= limit_per_address.load() || counts_->held_by_others >= limit.load() - local_reserve.load())
      return Place();
    ++counts_->held_by_others;
    ++counts_->by_address[host];
  }
  ++counts_->held;
  return Place(counts_, host);
}

int AddressCaps::held() const {
  std::lock_guard guard(counts_->lock);
  return counts_->held;
}

AddressCaps::Place& AddressCaps::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    host_ = std::move(other.host_);
  }
  return *this;
}

void AddressCaps::Place::release() {
  if (!counts_) return;
  {
    std::lock_guard guard(counts_->lock);
    --counts_->held;
    if (!is_local_peer(host_)) {
      --counts_->held_by_others;
      auto found = counts_->by_address.find(host_);
      if (--found->second == 0) counts_->by_address.erase(found);
    }
  }
  counts_.reset();
}

}  // namespace corvale::web
