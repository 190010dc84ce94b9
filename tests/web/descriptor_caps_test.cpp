// The connection and stream caps that an open-file limit allows: the full figures where the
// limit leaves room for them, and below that figures that leave the computer's own addresses and
// the server's own files their descriptors, however many other addresses come.
#include <gtest/gtest.h>

#include "web/descriptor_caps.h"

using namespace corvale::web;

namespace {

// What other addresses may hold of one set of caps.
long others(const CapFigures& caps) { return caps.limit - caps.local_reserve; }

}  // namespace

TEST(DescriptorCaps, TheCapsFollowTheOpenFileLimit) {
  struct Case {
    const char* name;
    long limit;
    int database_files;
    CapFigures connections;
    CapFigures streams;
    bool reduced;
  };
  const CapFigures full_connections{512, 64, 256, 128};
  const CapFigures full_streams{2000, 64, 500, 750};
  for (const Case& c : std::initializer_list<Case>{
           // Two Bibles and the hymns, as the sample data has.
           {"1,024", 1024, 3, {512, 16, 448, 32}, {2000, 64, 1621, 189}, true},
           {"2,048", 2048, 3, {512, 39, 353, 79}, {2000, 64, 1068, 466}, true},
           {"4,096", 4096, 3, full_connections, full_streams, false},
           {"65,536", 65536, 3, full_connections, full_streams, false},
           {"unlimited", -1, 3, full_connections, full_streams, false},
           // Every request may open many Bibles: the same limit leaves other addresses less.
           {"4,096 with 12 Bibles", 4096, 13, {512, 45, 331, 90}, {2000, 64, 940, 530}, true},
           {"unlimited with 12 Bibles", -1, 13, full_connections, full_streams, false},
           // A tiny limit keeps smaller reserves, so that other addresses still get a part.
           {"128", 128, 3, {512, 1, 505, 3}, {2000, 10, 1957, 21}, true},
       }) {
    SCOPED_TRACE(c.name);
    DescriptorCaps caps = caps_for_open_file_limit(c.limit, c.database_files);
    EXPECT_EQ(caps.connections, c.connections) << caps.connections.limit << " " << caps.connections.limit_per_address << " "
                                               << caps.connections.local_reserve << " " << caps.connections.forwarded_limit;
    EXPECT_EQ(caps.streams, c.streams) << caps.streams.limit << " " << caps.streams.limit_per_address << " "
                                       << caps.streams.local_reserve << " " << caps.streams.forwarded_limit;
    EXPECT_EQ(caps.reduced, c.reduced);
  }
}

TEST(DescriptorCaps, OtherAddressesNeverReachTheComputersReserve) {
  // Whatever the limit, every connection of other addresses with its socket, every database
  // file and one file more, and every stream of theirs, leave the reserve: 64 descriptors for
  // the server's files and 256 for the computer's own addresses (less on a tiny limit).
  for (int database_files : {1, 3, 13}) {
    for (long limit = 64; limit <= 16384; limit = limit * 5 / 4) {
      SCOPED_TRACE(std::to_string(limit) + " descriptors, " + std::to_string(database_files) + " database files");
      DescriptorCaps caps = caps_for_open_file_limit(limit, database_files);
      long reserve = std::min(64L, limit / 8) + std::min(256L, limit / 4);
      long taken = others(caps.connections) * (2 + database_files) + others(caps.streams);
      EXPECT_LE(taken, limit - reserve);
      EXPECT_GT(others(caps.connections), 0);
      EXPECT_GT(others(caps.streams), 0);
      // One address never takes more than a quarter of what other addresses may hold.
      EXPECT_LE(caps.connections.limit_per_address, std::max(1L, others(caps.connections) / 4));
      EXPECT_LE(caps.streams.limit_per_address, std::max(1L, others(caps.streams) / 4));
      // The clients that the proxy forwards take at most half of it: from 512 descriptors up the
      // local network keeps at least as much as they may take.
      for (const CapFigures& figures : {caps.connections, caps.streams}) {
        EXPECT_GE(figures.forwarded_limit, 1);
        EXPECT_LE(figures.forwarded_limit, std::max(1L, others(figures) / 2));
        if (limit >= 512) {
          EXPECT_GE(others(figures) - figures.forwarded_limit, figures.forwarded_limit);
        }
      }
      // The full figures whenever they fit.
      long full = 256 * (2 + database_files) + 1500;
      EXPECT_EQ(caps.reduced, limit - reserve < full);
    }
  }
}
