#pragma once
// Places that clients hold at once (connections being served, open event streams), capped in all
// and per client address. The computer's own addresses (127.0.0.1, ::1: the local consoles, OBS
// browser sources) have no per-address share and keep a part of the cap in all that other
// addresses cannot take, so a crowd of slow clients on the network never shuts the operator out.
// A client that a reverse proxy on this computer forwards reaches us from 127.0.0.1 too, but is
// counted under its own address among the other addresses, so the public never takes that part;
// and the public together takes at most a part of what other addresses may hold, so the local
// network (the projectors, the phones) keeps the rest whatever the public does. A client counts
// by its address, a forwarded IPv6 client by its /64 (address_limit_key).
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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

  // A place, given back when released or destroyed; empty when the caps were reached.
  class Place {
   public:
    Place() = default;
    ~Place() { release(); }
    Place(Place&& other) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    explicit operator bool() const { return counts_ != nullptr; }
    void release();
    // From now on the place counts under `client` as a forwarded client, one of the other
    // addresses, whatever that address is; false, and the place left as it was, when that
    // address's share, the other addresses' part or the forwarded clients' part is full. An empty
    // place stays empty.
    bool move_to_forwarded(const std::string& client);

   private:
    friend class AddressCaps;
    Place(std::shared_ptr<_Counts> counts, std::string key, Holder holder)
        : counts_(std::move(counts)), key_(std::move(key)), holder_(holder) {}
    std::shared_ptr<_Counts> counts_;
    std::string key_;  // the address as the caps count it
    Holder holder_ = Holder::other;
  };

  explicit AddressCaps(const CapFigures& figures);
  AddressCaps(const AddressCaps&) = delete;
  AddressCaps& operator=(const AddressCaps&) = delete;

  // A place for a peer, counted as the computer's own when `host` is one of its addresses;
  // when the caps give it none, waiting up to `wait` for a place to come free.
  Place take(const std::string& host, std::chrono::milliseconds wait = {});
  // 127.0.0.1 or ::1: whether `host` is one of the computer's own addresses.
  static bool own_address(std::string_view host);
  // A place for a client that the proxy on this computer forwarded: one of the other
  // addresses, whatever `client` says, within the forwarded clients' part.
  Place take_forwarded(const std::string& client);
  // Places held now, by every address together; by one of the other addresses; by the clients
  // that the proxy forwarded, together.
  int held() const;
  int held_by(const std::string& other, ClientReach reach = ClientReach::direct) const;
  int held_forwarded() const;
  // New figures, for the places taken from now on.
  void set(const CapFigures& figures);
  CapFigures figures() const;

 private:
  Place _take(const std::string& host, Holder holder, std::chrono::milliseconds wait);

  std::shared_ptr<_Counts> counts_;
};

}  // namespace corvale::web
