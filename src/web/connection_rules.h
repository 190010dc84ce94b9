#pragma once
// Every time limit of a connection, from its accept to its close, in one place. A connection
// waits for its client at no cost but its socket and buffers; these limits decide how long it
// may. Variables, so that tests can shorten them; the server checks them when it is made.
#include <cstdint>

#include "core/limits.h"

namespace corvale::web {

struct ConnectionRules {
  // Seconds a connection may take to complete its TLS handshake.
  double tls_handshake = 5.0;
  // The whole request head is due within this time of the connection's start, however the
  // client spaces its bytes.
  double head_total = REQUEST_BODY_IDLE_SECONDS;
  // A POST body: the most time between two of its bytes, the most time for all of it, and once
  // its first `body_rate_grace` seconds are over the average rate it must keep (bytes per
  // second), so that a byte now and then, each within the idle limit, holds nothing for long.
  double body_idle = REQUEST_BODY_IDLE_SECONDS;
  double body_total = REQUEST_BODY_TOTAL_SECONDS;
  double body_rate_grace = REQUEST_BODY_IDLE_SECONDS;
  double body_min_rate = REQUEST_BODY_MIN_RATE;
  // Seconds within which a client must take the next `stall_piece` bytes of a reply or an event
  // stream (or all that waits for it, when less) while anything waits for it; else it is reset.
  double write_stall = 60.0;
  std::uint64_t stall_piece = 65536;
  // A download made while it is sent waits at most this long for its client to make room for
  // the next piece; then it is ended.
  double download_stall = 30.0;
  // A whole request waits this long at most for a place among those being worked on, holding
  // its socket alone; then it is closed unanswered.
  double place_wait = 60.0;
  // After a reply the server reads and drops what the client still sends for this long, so the
  // reply is not lost to a reset when the client had sent more than was read (a refused body).
  double hang_up_wait = 2.0;
  // Seconds a worker thread waits for its next job before it ends.
  double worker_idle = 60.0;
};
inline ConnectionRules CONNECTION_RULES;

// Throws std::invalid_argument naming the first limit that cannot work: a limit that is not
// positive, or a stream keep-alive that does not come well within the write stall limit, which
// the streams check at every wake-up.
void check_connection_rules();

}  // namespace corvale::web
