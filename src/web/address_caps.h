#pragma once
// Places that clients hold at once (connections being served, open event streams), capped in all
// and per client address. The computer's own addresses (127.0.0.1, ::1: the local consoles, OBS
// browser sources, a reverse proxy, which buffers slow clients itself) have no per-address share
// and keep a part of the cap in all that other addresses cannot take, so a crowd of slow clients
// on the network never shuts the operator out.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace corvale::web {

// 127.0.0.1 or ::1.
bool is_local_peer(std::string_view host);

// The figures of one set of caps (see AddressCaps).
struct CapFigures {
  int limit;
  int limit_per_address;
  int local_reserve;
  bool operator==(const CapFigures&) const = default;
};

class AddressCaps {
 public:
  struct _Counts;

  // A place, given back when released or destroyed; empty when the caps were reached.
  class Place {
   public:
    Place() = default;
    ~Place() { release(); }
    Place(Place&& other) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    explicit operator bool() const { return counts_ != nullptr; }
    void release();

   private:
    friend class AddressCaps;
    Place(std::shared_ptr<_Counts> counts, std::string host) : counts_(std::move(counts)), host_(std::move(host)) {}
    std::shared_ptr<_Counts> counts_;
    std::string host_;
  };

  explicit AddressCaps(const CapFigures& figures);
  AddressCaps(const AddressCaps&) = delete;
  AddressCaps& operator=(const AddressCaps&) = delete;

  Place take(const std::string& host);
  // Places held now, by every address together.
  int held() const;
  // New figures, for the places taken from now on.
  void set(const CapFigures& figures);

  // In all; from one address other than the computer's own; of `limit`, what only the
  // computer's own addresses may take.
  std::atomic<int> limit;
  std::atomic<int> limit_per_address;
  std::atomic<int> local_reserve;

 private:
  std::shared_ptr<_Counts> counts_;
};

}  // namespace corvale::web
