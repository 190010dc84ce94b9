#pragma once
// The event streams open at once, the pages' and the intercom's together. Each keeps a
// connection thread and its socket for as long as its page stays open, so their number is
// capped, in all and per client address: a stream beyond a cap is closed before it starts. The
// start-up sets the figures that the open-file limit allows.
#include "web/address_caps.h"
#include "web/connection.h"
#include "web/descriptor_caps.h"

namespace corvale::web {

inline AddressCaps EVENT_STREAM_SLOTS{FULL_STREAM_CAPS};

// A slot for the stream about to start on `connection`, or an empty one beyond a cap; a stream
// that the proxy on this computer forwards takes its client's slot. From then on the stream's
// slot counts the connection, no longer the server's cap on connections being served, which
// only counts requests that end.
inline AddressCaps::Place take_event_stream_slot(Connection& connection) {
  const std::optional<std::string>& forwarded = connection.forwarded_client();
  AddressCaps::Place slot =
      forwarded ? EVENT_STREAM_SLOTS.take_forwarded(*forwarded) : EVENT_STREAM_SLOTS.take(connection.peer_host());
  if (slot) connection.stream_opened();
  return slot;
}

}  // namespace corvale::web
