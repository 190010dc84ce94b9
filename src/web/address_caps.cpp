#include "web/address_caps.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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
  // Turns waiting for a place: the computer's own in the order they came, the others' by the
  // client they count for, each client's in the order they came, and those clients by the
  // places they hold now, so that a free place goes to the one that holds fewest.
  std::deque<_Waiter> local_waiters;
  std::map<std::string, std::deque<_Waiter>, std::less<>> other_waiters;
  std::set<std::pair<int, std::string>> waiting_clients;
  int waiting = 0;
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
  // The places `key` holds move by `by`; a client with turns waiting moves among them too.
  void recount(const std::string& key, int by) {
    auto count = by_address.find(key);
    int before = count == by_address.end() ? 0 : count->second;
    if (count == by_address.end()) count = by_address.emplace(key, 0).first;
    count->second += by;
    if (count->second == 0) by_address.erase(count);
    if (other_waiters.count(key)) {
      waiting_clients.erase({before, key});
      waiting_clients.emplace(before + by, key);
    }
  }
  void add(_Entry& entry) {
    ++held;
    if (entry.holder != Holder::local) {
      ++held_by_others;
      if (entry.holder == Holder::forwarded) ++held_forwarded;
      recount(entry.key, 1);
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
      recount(entry.key, -1);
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

  // Hands free places to the turns that may have them: the computer's own first, then the one
  // of the client that holds fewest places; the caller calls what is returned once the lock is
  // free.
  std::vector<std::pair<Granted, std::unique_ptr<_Entry>>> grant_waiting() {
    std::vector<std::pair<Granted, std::unique_ptr<_Entry>>> granted;
    auto hand_over = [&](_Waiter first) {
      --waiting;
      add(*first.entry);
      granted.emplace_back(std::move(first.granted), std::move(first.entry));
    };
    while (true) {
      if (!local_waiters.empty() && admits(local_waiters.front().entry->key, Holder::local)) {
        _Waiter first = std::move(local_waiters.front());
        local_waiters.pop_front();
        hand_over(std::move(first));
        continue;
      }
      if (held >= figures.limit || others_full()) break;
      std::optional<std::pair<int, std::string>> chosen;
      for (const auto& [count, key] : waiting_clients) {
        if (count >= figures.limit_per_address) break;  // so does every one after it
        if (!admits(key, other_waiters.find(key)->second.front().entry->holder)) continue;  // the public's part is full
        chosen.emplace(count, key);
        break;
      }
      if (!chosen) break;
      // Out of the order first, so that counting its new place puts it back where it belongs.
      waiting_clients.erase(*chosen);
      auto queue = other_waiters.find(chosen->second);
      _Waiter first = std::move(queue->second.front());
      queue->second.pop_front();
      if (queue->second.empty()) other_waiters.erase(queue);
      else waiting_clients.insert(*chosen);
      hand_over(std::move(first));
    }
    return granted;
  }
  void wait(_Waiter waiter) {
    ++waiting;
    if (waiter.entry->holder == Holder::local) return local_waiters.push_back(std::move(waiter));
    std::string key = waiter.entry->key;
    auto [queue, made] = other_waiters.try_emplace(key);
    queue->second.push_back(std::move(waiter));
    if (made) waiting_clients.emplace(count_of(key), key);
  }
  // The turn's waiter, out of its queue; none when it was given a place already.
  std::optional<_Waiter> leave(std::uint64_t id, const std::string& key, bool local) {
    std::deque<_Waiter>* queue = &local_waiters;
    if (!local) {
      auto found = other_waiters.find(key);
      if (found == other_waiters.end()) return std::nullopt;
      queue = &found->second;
    }
    for (auto it = queue->begin(); it != queue->end(); ++it)
      if (it->id == id) {
        _Waiter left = std::move(*it);
        queue->erase(it);
        --waiting;
        if (!local && queue->empty()) {
          waiting_clients.erase({count_of(key), key});
          other_waiters.erase(key);
        }
        return left;
      }
    return std::nullopt;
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
  std::unique_ptr<_Entry> entry = _entry(host, holder);
  std::vector<std::function<void()>> give_way;
  {
    std::lock_guard guard(counts_->lock);
    // Every turn that could have a place has one: a newcomer that finds one passes no turn.
    if (!counts_->take(*entry, give_way)) {
      std::uint64_t turn = ++counts_->last_turn;
      std::string key = entry->key;
      counts_->wait({turn, std::move(entry), std::move(granted)});
      return Turn(counts_, turn, std::move(key), holder == Holder::local);
    }
  }
  for (auto& call : give_way)
    if (call) call();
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
  return counts_->waiting;
}

AddressCaps::Place::Place(std::shared_ptr<_Counts> counts, std::unique_ptr<_Entry> entry)
    : counts_(std::move(counts)), entry_(std::move(entry)) {}

int AddressCaps::offered() const {
  std::lock_guard guard(counts_->lock);
  int count = 0;
  for (const _Entry* entry = counts_->oldest_offer; entry; entry = entry->later) ++count;
  return count;
}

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
  std::optional<_Waiter> left;  // what the turn held goes once the lock is free
  std::lock_guard guard(counts_->lock);
  left = counts_->leave(id_, key_, local_);
}

AddressCaps::Turn::Turn(Turn&& other) noexcept
    : counts_(std::move(other.counts_)), id_(std::exchange(other.id_, 0)), key_(std::move(other.key_)),
      local_(other.local_) {}

AddressCaps::Turn& AddressCaps::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    Turn gone(std::move(*this));
    counts_ = std::move(other.counts_);
    id_ = std::exchange(other.id_, 0);
    key_ = std::move(other.key_);
    local_ = other.local_;
  }
  return *this;
}

}  // namespace corvale::web
