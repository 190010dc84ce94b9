#include "web/address_caps.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace corvale::web {

using Holder = AddressCaps::Holder;
using Displace = AddressCaps::Displace;

// One place: whom it counts for and, while it is offered, what it does when it gives way. It is
// made before the caps' lock is taken, so that the lock is held for the counts alone.
struct AddressCaps::Place::_Entry {
  std::string key;  // the address as the caps count it
  Holder holder = Holder::other;
  bool counted = false;            // in the counts: taken, and not given way
  std::function<void()> give_way;  // set while the place is offered
  // The offered places in the order they were offered, the oldest first.
  _Entry* earlier = nullptr;
  _Entry* later = nullptr;
  bool offered = false;
  std::uint64_t taken = 0;  // order of taking, for the newest of a holder
};

namespace {

using _Entry = AddressCaps::Place::_Entry;

struct _Waiter {
  std::uint64_t id;
  std::unique_ptr<_Entry> entry;
  AddressCaps::Granted granted;
};

}  // namespace

struct AddressCaps::_Counts {
  std::mutex lock;
  CapFigures figures;
  const Displace displace;
  int held = 0;
  int held_by_others = 0;  // by addresses other than the computer's own, the forwarded included
  int held_forwarded = 0;
  std::map<std::string, int, std::less<>> by_address;
  _Entry* oldest_offer = nullptr;
  _Entry* newest_offer = nullptr;
  std::deque<_Waiter> waiters;
  std::uint64_t last_taken = 0;
  std::uint64_t last_turn = 0;

  _Counts(const CapFigures& given, Displace how) : figures(given), displace(how) {}

  int count_of(std::string_view key) const {
    auto found = by_address.find(key);
    return found == by_address.end() ? 0 : found->second;
  }
  bool others_full() const { return held_by_others >= figures.limit - figures.local_reserve; }
  bool forwarded_full() const { return held_forwarded >= figures.forwarded_limit; }

  // Everything below runs under the lock.
  bool admits(const std::string& key, Holder holder) const {
    if (held >= figures.limit) return false;
    if (holder == Holder::local) return true;
    if (holder == Holder::forwarded && forwarded_full()) return false;
    return count_of(key) < figures.limit_per_address && !others_full();
  }
  void add(_Entry& entry) {
    ++held;
    if (entry.holder != Holder::local) {
      ++held_by_others;
      if (entry.holder == Holder::forwarded) ++held_forwarded;
      ++by_address[entry.key];
    }
    entry.counted = true;
    entry.taken = ++last_taken;
  }
  void unlink(_Entry& entry) {
    if (!entry.offered) return;
    (entry.earlier ? entry.earlier->later : oldest_offer) = entry.later;
    (entry.later ? entry.later->earlier : newest_offer) = entry.earlier;
    entry.earlier = entry.later = nullptr;
    entry.offered = false;
  }
  void link(_Entry& entry) {
    entry.earlier = newest_offer;
    entry.later = nullptr;
    (newest_offer ? newest_offer->later : oldest_offer) = &entry;
    newest_offer = &entry;
    entry.offered = true;
  }
  // Takes the place out of every count; what it offered is handed back for the caller to call
  // once the lock is free.
  std::function<void()> remove(_Entry& entry) {
    if (!entry.counted) return {};
    --held;
    if (entry.holder != Holder::local) {
      --held_by_others;
      if (entry.holder == Holder::forwarded) --held_forwarded;
      auto count = by_address.find(entry.key);
      if (--count->second == 0) by_address.erase(count);
    }
    unlink(entry);
    entry.counted = false;
    return std::move(entry.give_way);
  }

  // The offered place that must give way for a newcomer the caps do not admit; none when none may.
  _Entry* victim_for(const std::string& key, Holder holder) const {
    if (displace == Displace::never || !oldest_offer) return nullptr;
    if (holder != Holder::local && count_of(key) >= figures.limit_per_address) return nullptr;
    bool among_forwarded = holder == Holder::forwarded && forwarded_full() && !others_full();
    auto eligible = [&](const _Entry& entry) {
      if (among_forwarded) return entry.holder == Holder::forwarded;
      return holder == Holder::local || entry.holder != Holder::local;
    };
    if (displace == Displace::longest_offered) {
      for (_Entry* entry = oldest_offer; entry; entry = entry->later)
        if (eligible(*entry)) return entry;
      return nullptr;
    }
    if (holder == Holder::local) return nullptr;
    // The heaviest holder among those the newcomer competes with, and its newest offered place;
    // of holders that hold as many, the one whose newest place is newest, so that what has been
    // open longest stays.
    std::map<std::string_view, _Entry*> newest;
    for (_Entry* entry = oldest_offer; entry; entry = entry->later) {
      if (!eligible(*entry)) continue;
      _Entry*& known = newest[entry->key];
      if (!known || entry->taken > known->taken) known = entry;
    }
    const int mine = count_of(key);
    int most = mine;
    _Entry* victim = nullptr;
    for (const auto& [holder_key, entry] : newest) {
      int count = count_of(holder_key);
      if (count <= mine) continue;
      if (count > most || (count == most && entry->taken > victim->taken)) {
        most = count;
        victim = entry;
      }
    }
    return victim;
  }

  // Makes room for `entry` from what is offered, and counts it when there is room: false when
  // there is none. What gave way is added to `give_way` for the caller to call.
  bool take(_Entry& entry, std::vector<std::function<void()>>& give_way) {
    // One place freed may not be enough (the forwarded part and the other addresses' part).
    for (int tries = 0; tries < 3 && !admits(entry.key, entry.holder); ++tries) {
      _Entry* victim = victim_for(entry.key, entry.holder);
      if (!victim) break;
      give_way.push_back(remove(*victim));
    }
    if (!admits(entry.key, entry.holder)) return false;
    add(entry);
    return true;
  }

  // Hands free places to the turns that may have them, in their order; the caller calls what is
  // returned once the lock is free.
  std::vector<std::pair<Granted, std::unique_ptr<_Entry>>> grant_waiting() {
    std::vector<std::pair<Granted, std::unique_ptr<_Entry>>> granted;
    while (!waiters.empty() && admits(waiters.front().entry->key, waiters.front().entry->holder)) {
      _Waiter& first = waiters.front();
      add(*first.entry);
      granted.emplace_back(std::move(first.granted), std::move(first.entry));
      waiters.pop_front();
    }
    return granted;
  }
};

namespace {

std::string _key(const std::string& host, Holder holder) {
  return address_limit_key(host, holder == Holder::forwarded ? ClientReach::forwarded : ClientReach::direct);
}

Holder _holder(const std::string& host, bool forwarded) {
  if (forwarded) return Holder::forwarded;
  return AddressCaps::own_address(host) ? Holder::local : Holder::other;
}

std::unique_ptr<_Entry> _entry(const std::string& host, Holder holder) {
  auto entry = std::make_unique<_Entry>();
  entry->key = _key(host, holder);
  entry->holder = holder;
  return entry;
}

}  // namespace

AddressCaps::AddressCaps(const CapFigures& figures, Displace displace)
    : counts_(std::make_shared<_Counts>(figures, displace)) {}

AddressCaps::~AddressCaps() = default;

bool AddressCaps::own_address(std::string_view host) { return host == "127.0.0.1" || host == "::1"; }

void AddressCaps::set(const CapFigures& figures) {
  std::vector<std::pair<Granted, std::unique_ptr<_Entry>>> granted;
  {
    std::lock_guard guard(counts_->lock);
    counts_->figures = figures;
    granted = counts_->grant_waiting();
  }
  for (auto& [hand_over, entry] : granted) hand_over(Place(counts_, std::move(entry)));
}

CapFigures AddressCaps::figures() const {
  std::lock_guard guard(counts_->lock);
  return counts_->figures;
}

AddressCaps::Place AddressCaps::take(const std::string& host) { return _take(host, _holder(host, false)); }

AddressCaps::Place AddressCaps::take_forwarded(const std::string& client) { return _take(client, Holder::forwarded); }

AddressCaps::Place AddressCaps::_take(const std::string& host, Holder holder) {
  std::unique_ptr<_Entry> entry = _entry(host, holder);
  std::vector<std::function<void()>> give_way;
  bool taken = false;
  {
    std::lock_guard guard(counts_->lock);
    taken = counts_->take(*entry, give_way);
  }
  for (auto& call : give_way)
    if (call) call();
  return taken ? Place(counts_, std::move(entry)) : Place();
}

AddressCaps::Turn AddressCaps::take_or_wait(const std::string& host, bool forwarded, Granted granted) {
  Holder holder = _holder(host, forwarded);
  if (holder != Holder::local) {
    granted(_take(host, holder));
    return {};
  }
  std::unique_ptr<_Entry> entry = _entry(host, holder);
  {
    std::lock_guard guard(counts_->lock);
    // Those that came first go first: a newcomer does not pass a turn that waits.
    if (counts_->waiters.empty() && counts_->admits(entry->key, holder)) {
      counts_->add(*entry);
    } else {
      std::uint64_t turn = ++counts_->last_turn;
      counts_->waiters.push_back({turn, std::move(entry), std::move(granted)});
      return Turn(counts_, turn);
    }
  }
  granted(Place(counts_, std::move(entry)));
  return {};
}

int AddressCaps::held() const {
  std::lock_guard guard(counts_->lock);
  return counts_->held;
}

int AddressCaps::held_by(const std::string& other, ClientReach reach) const {
  std::string key = address_limit_key(other, reach);
  std::lock_guard guard(counts_->lock);
  return counts_->count_of(key);
}

int AddressCaps::held_forwarded() const {
  std::lock_guard guard(counts_->lock);
  return counts_->held_forwarded;
}

int AddressCaps::waiting() const {
  std::lock_guard guard(counts_->lock);
  return static_cast<int>(counts_->waiters.size());
}

AddressCaps::Place::Place(std::shared_ptr<_Counts> counts, std::unique_ptr<_Entry> entry)
    : counts_(std::move(counts)), entry_(std::move(entry)) {}

AddressCaps::Place::Place() = default;

AddressCaps::Place::~Place() { release(); }

AddressCaps::Place::Place(Place&& other) noexcept
    : counts_(std::move(other.counts_)), entry_(std::move(other.entry_)) {}

AddressCaps::Place& AddressCaps::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void AddressCaps::Place::release() {
  if (!counts_) return;
  std::vector<std::pair<Granted, std::unique_ptr<_Entry>>> granted;
  std::function<void()> offered;  // what the place offered goes once the lock is free
  {
    std::lock_guard guard(counts_->lock);
    offered = counts_->remove(*entry_);  // a place that gave way counts no more already
    granted = counts_->grant_waiting();
  }
  std::shared_ptr<_Counts> counts = std::move(counts_);
  counts_.reset();
  entry_.reset();
  for (auto& [hand_over, entry] : granted) hand_over(Place(counts, std::move(entry)));
}

void AddressCaps::Place::offer(std::function<void()> give_way) {
  if (!counts_) return;
  std::function<void()> replaced;
  std::lock_guard guard(counts_->lock);
  if (!entry_->counted) return;
  counts_->unlink(*entry_);
  replaced = std::exchange(entry_->give_way, std::move(give_way));
  counts_->link(*entry_);
}

void AddressCaps::Place::withdraw() {
  if (!counts_) return;
  std::function<void()> dropped;
  std::lock_guard guard(counts_->lock);
  if (!entry_->offered) return;
  counts_->unlink(*entry_);
  dropped = std::move(entry_->give_way);
}

bool AddressCaps::Place::move_to_forwarded(const std::string& client) {
  if (!counts_) return true;
  std::unique_ptr<_Entry> moved = _entry(client, Holder::forwarded);
  std::vector<std::function<void()>> give_way;
  bool taken = false;
  {
    std::lock_guard guard(counts_->lock);
    if (!entry_->counted) return false;  // it gave way meanwhile
    bool offered = entry_->offered;
    std::function<void()> kept = counts_->remove(*entry_);
    // The client may take a place offered by another, as a newcomer would.
    taken = counts_->take(*moved, give_way);
    _Entry& now = taken ? *moved : *entry_;
    if (!taken) counts_->add(now);
    now.give_way = std::move(kept);
    if (offered) counts_->link(now);
  }
  if (taken) entry_ = std::move(moved);
  for (auto& call : give_way)
    if (call) call();
  return taken;
}

AddressCaps::Turn::~Turn() {
  if (!counts_) return;
  _Waiter left;  // what the turn held goes once the lock is free
  std::lock_guard guard(counts_->lock);
  for (auto it = counts_->waiters.begin(); it != counts_->waiters.end(); ++it)
    if (it->id == id_) {
      left = std::move(*it);
      counts_->waiters.erase(it);
      break;
    }
}

AddressCaps::Turn::Turn(Turn&& other) noexcept : counts_(std::move(other.counts_)), id_(std::exchange(other.id_, 0)) {}

AddressCaps::Turn& AddressCaps::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    Turn gone(std::move(*this));
    counts_ = std::move(other.counts_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

}  // namespace corvale::web
