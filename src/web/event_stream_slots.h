#pragma once
// The event streams open at once, the pages' and the intercom's together. Each keeps its socket
// for as long as its page stays open, so their number is capped, in all and per client address:
// a stream beyond a cap is closed before it starts, unless its client holds fewer streams than
// the one that holds most, whose newest stream then gives way. The start-up sets the figures that
// the open-file limit allows.
#include "web/address_caps.h"
#include "web/connection.h"
#include "web/descriptor_caps.h"

namespace corvale::web {

inline AddressCaps EVENT_STREAM_SLOTS{FULL_STREAM_CAPS, AddressCaps::Displace::newest_of_the_heaviest};

// A slot for the stream about to start on `connection`, or an empty one beyond a cap; a stream
// that the proxy on this computer forwards takes its client's slot.
inline AddressCaps::Place take_event_stream_slot(Connection& connection) {
  const std::optional<std::string>& forwarded = connection.forwarded_client();
  return forwarded ? EVENT_STREAM_SLOTS.take_forwarded(*forwarded) : EVENT_STREAM_SLOTS.take(connection.peer_host());
}

}  // namespace corvale::web
