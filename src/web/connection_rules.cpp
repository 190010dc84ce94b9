/*
 * Checks the limits in CONNECTION_RULES and EVENT_STREAM_TIMINGS against each other and throws at
 * the first that fails, changing nothing. Both are read at the time of the call, so values altered
 * later need another call.
 */
#include "web/connection_rules.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "web/event_stream_session.h"

namespace corvale::web {

void check_connection_rules() {
  const ConnectionRules& rules = CONNECTION_RULES;
  const EventStreamTimings& streams = EVENT_STREAM_TIMINGS;
  // Written as !(value > 0) so that NaN is refused along with zero and negative numbers; the name
  // beside each value goes into the message.
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, double>>{
           {"TLS handshake", rules.tls_handshake},
           {"request head", rules.head_total},
           {"body idle", rules.body_idle},
           {"body total", rules.body_total},
           {"body rate grace", rules.body_rate_grace},
           {"body rate", rules.body_min_rate},
           {"write stall", rules.write_stall},
           {"download stall", rules.download_stall},
           {"place wait", rules.place_wait},
           {"hang-up wait", rules.hang_up_wait},
           {"worker idle", rules.worker_idle},
           {"stream keep-alive", streams.keep_alive},
           {"intercom recheck", streams.intercom_recheck},
           {"intercom write", streams.intercom_write_limit},
       })
    if (!(value > 0)) throw std::invalid_argument(std::string("the ") + name + " time limit must be above zero");
  // An unsigned count can only fail by being zero. The comparison that follows is strict: with
  // write_stall at 60, a keep_alive of 60 is refused.
  if (rules.stall_piece == 0) throw std::invalid_argument("the piece a client must take must be above zero");
  // A stream looks at its client at every keep-alive: a stalled one must be found within the
  // stall limit, and its silence must not pass for a stall.
  if (!(streams.keep_alive < rules.write_stall) || !(streams.intercom_recheck < rules.write_stall))
    throw std::invalid_argument("a stream's keep-alive must come within the write stall limit");
}

}  // namespace corvale::web
