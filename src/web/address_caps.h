#pragma once
// Places that clients hold at once (sockets, requests being worked on, open event streams),
// capped in all and per client address. The computer's own addresses (127.0.0.1, ::1: the local
// consoles, OBS browser sources) have no per-address share and keep a part of the cap in all that
// other addresses cannot take, so a crowd of clients on the network never shuts the operator out.
// A client that a reverse proxy on this computer forwards reaches us from 127.0.0.1 too, but is
// counted under its own address among the other addresses, so the public never takes that part;
// and the public together takes at most a part of what other addresses may hold, so the local
// network (the projectors, the phones) keeps the rest whatever the public does. A client counts
// by its address, a forwarded IPv6 client by its /64 (address_limit_key).
//
// Where the caps are full, a set of caps may let a newcomer take a place that another holder
// offered (see Displace), so that whoever holds many places cannot keep out one that holds few.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/ip_address.h"

namespace corvale::web {

// The figures of one set of caps (see AddressCaps).
struct CapFigures {
  // In all; from one address other than the computer's own; of `limit`, what only the
  // computer's own addresses may take; of what the other addresses may take, what the clients
  // that the proxy forwards may take together.
  int limit;
  int limit_per_address;
  int local_reserve;
  int forwarded_limit;
  bool operator==(const CapFigures&) const = default;
};

class AddressCaps {
 public:
  struct _Counts;

  // Whom a place counts for.
  enum class Holder { local, other, forwarded };

  // What a newcomer of the other addresses may do when the other addresses' part (or the
  // forwarded clients' part, for a forwarded one) is full.
  enum class Displace {
    // Nothing: it is refused.
    never,
    // When it holds fewer places than the one that holds most, that holder's newest offered
    // place gives way. The computer's own places never do.
    newest_of_the_heaviest,
    // The place offered longest ago gives way, whoever holds it; a newcomer of the computer's
    // own addresses may take one so too when the caps are full in all.
    longest_offered,
  };

  // A place, given back when released or destroyed; empty when the caps were reached.
  class Place {
   public:
    Place();
    ~Place();
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    explicit operator bool() const { return counts_ != nullptr; }
    void release();
    // From now on the place may be taken from its holder as the caps' Displace says: then
    // `give_way` is called once, on the thread of the newcomer that took it; it must be quick
    // and must not call into these caps. The place then counts no more, and its release is void.
    void offer(std::function<void()> give_way);
    // Not offered any more (a taken place stays taken).
    void withdraw();
    // From now on the place counts under `client` as a forwarded client, one of the other
    // addresses, whatever that address is; false, and the place left as it was, when that
    // address's share, the other addresses' part or the forwarded clients' part is full. An empty
    // place stays empty.
    bool move_to_forwarded(const std::string& client);

    struct _Entry;

   private:
    friend class AddressCaps;
    Place(std::shared_ptr<_Counts> counts, std::unique_ptr<_Entry> entry);
    std::shared_ptr<_Counts> counts_;
    std::unique_ptr<_Entry> entry_;  // made outside the caps' lock, which it is only linked under
  };

  // A place in the queue for a place; leaving it (destroying it) gives up the wait.
  class Turn {
   public:
    Turn() = default;
    ~Turn();
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;

   private:
    friend class AddressCaps;
    Turn(std::shared_ptr<_Counts> counts, std::uint64_t id, std::string key, bool local)
        : counts_(std::move(counts)), id_(id), key_(std::move(key)), local_(local) {}
    std::shared_ptr<_Counts> counts_;
    std::uint64_t id_ = 0;
    std::string key_;  // the client it waits for, as the caps count it
    bool local_ = false;
  };
  using Granted = std::function<void(Place)>;

  explicit AddressCaps(const CapFigures& figures, Displace displace = Displace::never);
  ~AddressCaps();
  AddressCaps(const AddressCaps&) = delete;
  AddressCaps& operator=(const AddressCaps&) = delete;

  // A place for a peer, counted as the computer's own when `host` is one of its addresses.
  Place take(const std::string& host);
  // A place for a client that the proxy on this computer forwarded: one of the other
  // addresses, whatever `client` says, within the forwarded clients' part.
  Place take_forwarded(const std::string& client);
  // A place for a peer (`forwarded`: for a client the proxy forwarded), handed to `granted` at
  // once, on this thread, when there is one (as take() would find it). Else the turn waits, and
  // a place is handed over as soon as one is free for it, on the thread that frees it, unless
  // the turn is left before: the computer's own turns first, in the order they came, then the
  // turn of the client that holds fewest places, so that whoever holds many cannot keep out one
  // that holds few.
  Turn take_or_wait(const std::string& host, bool forwarded, Granted granted);
  // 127.0.0.1 or ::1: whether `host` is one of the computer's own addresses.
  static bool own_address(std::string_view host);
  // Places held now, by every address together; by one of the other addresses; by the clients
  // that the proxy forwarded, together; turns waiting.
  int held() const;
  int held_by(const std::string& other, ClientReach reach = ClientReach::direct) const;
  int held_forwarded() const;
  int waiting() const;
  // Places offered now (see Place::offer).
  int offered() const;
  // New figures, for the places taken from now on.
  void set(const CapFigures& figures);
  CapFigures figures() const;

 private:
  Place _take(const std::string& host, Holder holder);

  std::shared_ptr<_Counts> counts_;
};

}  // namespace corvale::web
