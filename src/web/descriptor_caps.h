#pragma once
// The caps on sockets, requests being worked on and event streams that the process's open-file
// limit allows. Every socket holds a descriptor, whether its connection waits for its client,
// is being worked on or carries a stream, and a request being worked on may open database files
// beside its socket; the addresses other than the computer's own must never be able to take the
// descriptors that the computer's own consoles and the server's own files need, whatever the
// limit. Where the limit leaves room, the caps are the full figures.

#include "web/address_caps.h"

namespace corvale::web {

// The caps where descriptors are plenty: sockets, requests being worked on, and open event
// streams. The clients that the proxy forwards (the public) may take half of what other
// addresses may hold; the local network keeps the other half.
inline constexpr CapFigures FULL_SOCKET_CAPS{4352, 1024, 256, 2048};
inline constexpr CapFigures FULL_CONNECTION_CAPS{512, 64, 256, 128};
inline constexpr CapFigures FULL_STREAM_CAPS{2000, 64, 500, 750};

struct DescriptorCaps {
  CapFigures sockets;
  CapFigures connections;
  CapFigures streams;
  // Other addresses get less than the full figures.
  bool reduced = false;
};

// The caps for `open_file_limit` descriptors (-1: unlimited), where one request may open
// `database_files` database files at once beside its socket.
DescriptorCaps caps_for_open_file_limit(long open_file_limit, int database_files);

}  // namespace corvale::web
