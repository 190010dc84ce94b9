#include "web/descriptor_caps.h"

#include <algorithm>

namespace corvale::web {

namespace {

// Descriptors the server keeps for its own files: the standard streams, the listen socket, the
// signal pipe, the instance lock files, the settings, sessions and library being written,
// pictures, backups and packages being read or written, the update check's connection.
constexpr long _SERVER_FILES = 64;
// Descriptors kept for the computer's own addresses: its consoles, displays and OBS sources, and
// the requests they make.
constexpr long _LOCAL_DESCRIPTORS = 256;
// Besides its socket and the database files, a request being worked on may hold one file more:
// a staged upload, a picture, a package.
constexpr long _OTHER_REQUEST_FILES = 1;
// What other addresses may hold is shared by at least this many of them, so that one device
// alone never takes it all.
constexpr long _SHARING_ADDRESSES = 4;
// The clients that the proxy forwards take at most this part of what other addresses may hold
// (one in two), so that the local network keeps the rest.
constexpr long _FORWARDED_PART = 2;

long _others(const CapFigures& full) { return full.limit - full.local_reserve; }

CapFigures _caps_with_share(const CapFigures& full, long others) {
  long per_address = std::clamp(others / _SHARING_ADDRESSES, 1L, static_cast<long>(full.limit_per_address));
  long forwarded = std::max(1L, others / _FORWARDED_PART);
  return {full.limit, static_cast<int>(per_address), full.limit - static_cast<int>(others), static_cast<int>(forwarded)};
}

}  // namespace

DescriptorCaps caps_for_open_file_limit(long open_file_limit, int database_files) {
  // Every socket of the other addresses, the streams' among them, and the files of their
  // requests being worked on.
  long sockets = _others(FULL_SOCKET_CAPS);
  long connections = _others(FULL_CONNECTION_CAPS);
  long streams = _others(FULL_STREAM_CAPS);
  long request_files = std::max(0, database_files) + _OTHER_REQUEST_FILES;
  long needed = sockets + connections * request_files;
  bool reduced = false;
  if (open_file_limit >= 0) {
    // A small limit keeps smaller reserves, so that other addresses still get a part of it.
    long reserve = std::min(_SERVER_FILES, open_file_limit / 8) + std::min(_LOCAL_DESCRIPTORS, open_file_limit / 4);
    long left = std::max(0L, open_file_limit - reserve);
    if (left < needed) {
      // Sockets, requests and streams shrink alike, so the descriptors they may take fit in what
      // is left and the streams never take every socket that requests need.
      sockets = std::max(1L, sockets * left / needed);
      connections = std::max(1L, connections * left / needed);
      streams = std::max(1L, streams * left / needed);
      reduced = true;
    }
  }
  return {_caps_with_share(FULL_SOCKET_CAPS, sockets), _caps_with_share(FULL_CONNECTION_CAPS, connections),
          _caps_with_share(FULL_STREAM_CAPS, streams), reduced};
}

}  // namespace corvale::web
