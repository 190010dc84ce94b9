// The socket, request and stream caps that an open-file limit allows: the full figures where the
// limit leaves room for them, and below that figures that leave the computer's own addresses and
// the server's own files their descriptors, however many other addresses come.
#include <gtest/gtest.h>

#include "web/descriptor_caps.h"

using namespace corvale::web;

namespace {

// What other addresses may hold of one set of caps.
long others(const CapFigures& caps) { return caps.limit - caps.local_reserve; }

std::string figures(const CapFigures& caps) {
  return std::to_string(caps.limit) + " " + std::to_string(caps.limit_per_address) + " " +
         std::to_string(caps.local_reserve) + " " + std::to_string(caps.forwarded_limit);
}

}  // namespace

TEST(DescriptorCaps, TheCapsFollowTheOpenFileLimit) {
  struct Case {
    const char* name;
    long limit;
    int database_files;
    CapFigures sockets;
    CapFigures connections;
    CapFigures streams;
    bool reduced;
  };
  const CapFigures full_sockets{4352, 1024, 256, 2048};
  const CapFigures full_connections{512, 64, 256, 128};
  const CapFigures full_streams{2000, 64, 500, 750};
  for (const Case& c : std::initializer_list<Case>{
           // Two Bibles and the hymns, as the sample data has.
           {"1,024", 1024, 3, {4352, 140, 3789, 281}, {512, 8, 477, 17}, {2000, 51, 1794, 103}, true},
           {"2,048", 2048, 3, {4352, 345, 2970, 691}, {512, 21, 426, 43}, {2000, 64, 1494, 253}, true},
           {"4,096", 4096, 3, {4352, 755, 1332, 1510}, {512, 47, 324, 94}, {2000, 64, 894, 553}, true},
           {"8,192", 8192, 3, full_sockets, full_connections, full_streams, false},
           {"unlimited", -1, 3, full_sockets, full_connections, full_streams, false},
           // Every request may open many Bibles: the same limit leaves other addresses less.
           {"4,096 with 12 Bibles", 4096, 13, {4352, 503, 2339, 1006}, {512, 31, 387, 62}, {2000, 64, 1263, 368}, true},
           {"unlimited with 12 Bibles", -1, 13, full_sockets, full_connections, full_streams, false},
           // A tiny limit keeps smaller reserves, so that other addresses still get a part.
           {"128", 128, 3, {4352, 16, 4288, 32}, {512, 1, 508, 2}, {2000, 5, 1977, 11}, true},
       }) {
    SCOPED_TRACE(c.name);
    DescriptorCaps caps = caps_for_open_file_limit(c.limit, c.database_files);
    EXPECT_EQ(caps.sockets, c.sockets) << figures(caps.sockets);
    EXPECT_EQ(caps.connections, c.connections) << figures(caps.connections);
    EXPECT_EQ(caps.streams, c.streams) << figures(caps.streams);
    EXPECT_EQ(caps.reduced, c.reduced);
  }
}

TEST(DescriptorCaps, OtherAddressesNeverReachTheComputersReserve) {
  // Whatever the limit, every socket of other addresses (their streams' among them) and every
  // database file and one file more of each of their requests being worked on leave the
  // reserve: 64 descriptors for the server's files and 256 for the computer's own addresses
  // (less on a tiny limit).
  for (int database_files : {1, 3, 13}) {
    for (long limit = 64; limit <= 16384; limit = limit * 5 / 4) {
      SCOPED_TRACE(std::to_string(limit) + " descriptors, " + std::to_string(database_files) + " database files");
      DescriptorCaps caps = caps_for_open_file_limit(limit, database_files);
      long reserve = std::min(64L, limit / 8) + std::min(256L, limit / 4);
      long taken = others(caps.sockets) + others(caps.connections) * (1 + database_files);
      EXPECT_LE(taken, limit - reserve);
      EXPECT_GT(others(caps.connections), 0);
      EXPECT_GT(others(caps.streams), 0);
      // The streams never take every socket: requests, and those that wait, keep at least as many.
      EXPECT_LE(2 * others(caps.streams), others(caps.sockets));
      for (const CapFigures& figures : {caps.sockets, caps.connections, caps.streams}) {
        // One address never takes more than a quarter of what other addresses may hold.
        EXPECT_LE(figures.limit_per_address, std::max(1L, others(figures) / 4));
        // The clients that the proxy forwards take at most half of it: from 512 descriptors up
        // the local network keeps at least as much as they may take.
        EXPECT_GE(figures.forwarded_limit, 1);
        EXPECT_LE(figures.forwarded_limit, std::max(1L, others(figures) / 2));
        if (limit >= 512) {
          EXPECT_GE(others(figures) - figures.forwarded_limit, figures.forwarded_limit);
        }
      }
      // The full figures whenever they fit.
      long full = 4096 + 256 * (1 + database_files);
      EXPECT_EQ(caps.reduced, limit - reserve < full);
    }
  }
}
