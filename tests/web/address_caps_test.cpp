// The counts behind the caps on connections and streams, without a server: the clients that the
// proxy forwards take at most their part of what other addresses may hold, so the local network
// keeps the rest; a direct client counts by its address, a forwarded IPv6 client by its /64; and
// a wait for a place ends as soon as one is free.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "web/address_caps.h"

using namespace corvale::web;

TEST(AddressCaps, ForwardedClientsTogetherTakeAtMostTheirPartAndTheLocalNetworkKeepsTheRest) {
  // 12 in all, 4 kept for the computer's own, 2 from one address, 3 for the forwarded clients.
  AddressCaps caps({12, 2, 4, 3});
  std::vector<AddressCaps::Place> held;
  for (const char* client : {"203.0.113.1", "203.0.113.2", "203.0.113.3"}) {
    SCOPED_TRACE(client);
    held.push_back(caps.take_forwarded(client));
    EXPECT_TRUE(held.back());
  }
  // A fourth public client is refused, whatever its address and however much room is left.
  EXPECT_FALSE(caps.take_forwarded("203.0.113.4"));
  EXPECT_FALSE(caps.take_forwarded("192.168.1.20"));
  // A connection that came from the proxy stays where it was when its client has no room.
  AddressCaps::Place proxied = caps.take("127.0.0.1");
  ASSERT_TRUE(proxied);
  EXPECT_FALSE(proxied.move_to_forwarded("203.0.113.5"));
  EXPECT_EQ(caps.held_forwarded(), 3);
  EXPECT_EQ(caps.held(), 4);
  proxied.release();
  // The local network takes the rest of the other addresses' part, within its share per address.
  for (const char* lan : {"192.168.1.20", "192.168.1.20", "192.168.1.21", "192.168.1.22", "192.168.1.22"}) {
    SCOPED_TRACE(lan);
    held.push_back(caps.take(lan));
    EXPECT_TRUE(held.back());
  }
  EXPECT_FALSE(caps.take("192.168.1.23")) << "the other addresses' part is full";
  // The part is what the public may take at most, not kept for it: the local network may take
  // what the public leaves.
  held.front().release();
  held.push_back(caps.take("192.168.1.23"));
  EXPECT_TRUE(held.back());
  EXPECT_FALSE(caps.take_forwarded("203.0.113.5"));
  // Once a place is free again, a connection from the proxy moves to its client.
  held.pop_back();
  proxied = caps.take("127.0.0.1");
  EXPECT_TRUE(proxied.move_to_forwarded("203.0.113.5"));
  EXPECT_EQ(caps.held_by("203.0.113.5"), 1);
  EXPECT_EQ(caps.held_forwarded(), 3);
}

// A direct client is a device of the church's own network: each of its addresses in the one /64
// is a client of its own. The public's IPv6 clients share one share per /64.
TEST(AddressCaps, DirectAddressesCountApartAndForwardedOnesOfOneIpv6NetworkShareOneShare) {
  AddressCaps caps({100, 2, 0, 100});
  std::vector<AddressCaps::Place> held;
  held.push_back(caps.take("fd71::40"));
  held.push_back(caps.take("fd71::40"));
  ASSERT_TRUE(held[0] && held[1]);
  struct Case { const char* host; bool admitted; };
  for (const Case& c : std::initializer_list<Case>{
           {"fd71::40", false},  // its own share is full
           {"fd71::41", true},
           {"fd71::41", true},
           {"fd71::ffff:ffff:ffff:ffff", true},
           {"fe80::40%eth0", true},
           {"fe80::40%eth0", true},
           {"fe80::40%eth1", true},  // another link
           {"fe80::40%eth0", false},
           {"::1", true},  // the computer's own
           {"::ffff:192.168.1.20", true},
           {"192.168.1.20", true},
           {"::ffff:c0a8:114", false},  // 192.168.1.20 a third time
       }) {
    SCOPED_TRACE(c.host);
    AddressCaps::Place place = caps.take(c.host);
    EXPECT_EQ(static_cast<bool>(place), c.admitted);
    if (place) held.push_back(std::move(place));
  }
  EXPECT_EQ(caps.held_by("fd71::41"), 2);
  EXPECT_EQ(caps.held_by("fd71::41", corvale::ClientReach::forwarded), 0) << "the direct ones are not the public";

  // Forwarded clients of one /64 are one client, apart from the direct ones of the same /64.
  AddressCaps::Place first = caps.take_forwarded("fd71::99");
  AddressCaps::Place second = caps.take_forwarded("fd71::98");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(caps.take_forwarded("fd71::1234"));
  EXPECT_TRUE(caps.take_forwarded("fd71:0:0:1::99")) << "the next network";
  EXPECT_EQ(caps.held_by("fd71::1234", corvale::ClientReach::forwarded), 2);
  AddressCaps::Place proxied = caps.take("127.0.0.1");
  EXPECT_FALSE(proxied.move_to_forwarded("fd71::5"));
  first.release();
  EXPECT_TRUE(proxied.move_to_forwarded("fd71::5"));
}

TEST(AddressCaps, AWaitForAPlaceEndsAsSoonAsOneIsFreeOrAtItsBound) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  AddressCaps caps({2, 2, 1, 1});
  AddressCaps::Place lan = caps.take("192.168.1.20");
  AddressCaps::Place own = caps.take("127.0.0.1");
  ASSERT_TRUE(lan && own);
  EXPECT_FALSE(caps.take("127.0.0.1"));
  EXPECT_FALSE(caps.take("::1", 20ms)) << "nothing was given back";
  // Far below the bound: the wait hears of the place given back, or of figures that make room.
  constexpr auto BOUND = 60s;
  constexpr auto HEARD_WITHIN = 30s;
  std::vector<AddressCaps::Place> kept;
  struct Case {
    const char* name;
    std::function<void()> make_room;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a place given back", [&] { lan.release(); }},
           {"a larger cap in all", [&] { caps.set({3, 2, 1, 1}); }},
       }) {
    SCOPED_TRACE(c.name);
    // The room comes once the wait has most likely begun; a wait that begins after it finds it free.
    std::thread later([&] {
      std::this_thread::sleep_for(50ms);
      c.make_room();
    });
    auto start = Clock::now();
    AddressCaps::Place waited = caps.take("127.0.0.1", BOUND);
    auto took = Clock::now() - start;
    later.join();
    EXPECT_TRUE(waited);
    EXPECT_LT(took, HEARD_WITHIN);
    EXPECT_FALSE(caps.take("127.0.0.1")) << "the room went to the one that waited";
    kept.push_back(std::move(waited));
  }
}
