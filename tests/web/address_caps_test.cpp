// The counts behind the caps on connections and streams, without a server: the clients that the
// proxy forwards take at most their part of what other addresses may hold, so the local network
// keeps the rest; a direct client counts by its address, a forwarded IPv6 client by its /64; and
// a wait for a place ends as soon as one is free.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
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

TEST(AddressCaps, AFreePlaceGoesToTheComputersOwnTurnsFirstThenToTheClientThatHoldsFewest) {
  // 4 in all, 1 kept for the computer's own, 3 from one address.
  AddressCaps caps({4, 3, 1, 4});
  AddressCaps::Place a1 = caps.take("192.168.1.20");
  AddressCaps::Place a2 = caps.take("192.168.1.20");
  AddressCaps::Place b1 = caps.take("192.168.1.21");
  AddressCaps::Place own = caps.take("127.0.0.1");
  ASSERT_TRUE(a1 && a2 && b1 && own);
  std::vector<std::string> heard;
  std::vector<AddressCaps::Place> kept;
  auto hear = [&](std::string name) {
    return [&heard, &kept, name](AddressCaps::Place place) {
      heard.push_back(name + (place ? "" : " refused"));
      if (place) kept.push_back(std::move(place));
    };
  };
  AddressCaps::Turn from_a = caps.take_or_wait("192.168.1.20", false, hear("a"));
  AddressCaps::Turn from_c = caps.take_or_wait("192.168.1.22", false, hear("c"));
  AddressCaps::Turn from_own = caps.take_or_wait("::1", false, hear("own"));
  AddressCaps::Turn from_b = caps.take_or_wait("192.168.1.21", false, hear("b"));
  {
    AddressCaps::Turn left = caps.take_or_wait("192.168.1.23", false, hear("left"));
    EXPECT_EQ(caps.waiting(), 5);
  }
  EXPECT_EQ(caps.waiting(), 4) << "a turn left is out of the queue";
  EXPECT_TRUE(heard.empty());
  // The computer's own place goes to its own turn; each other place, to the client that holds
  // fewest once it is free: C (none), then B (none, once it gave its one back), then A.
  struct Step {
    const char* given_back;
    std::function<void()> give_back;
    const char* heard;
  };
  for (const Step& step : std::initializer_list<Step>{
           {"the computer's own", [&] { own.release(); }, "own"},
           {"one of A's", [&] { a1.release(); }, "c"},
           {"B's", [&] { b1.release(); }, "b"},
           {"A's other", [&] { a2.release(); }, "a"},
       }) {
    SCOPED_TRACE(step.given_back);
    step.give_back();
    EXPECT_EQ(heard.back(), step.heard);
  }
  EXPECT_EQ(heard.size(), 4u) << "the turn that was left was never called";
  EXPECT_EQ(caps.waiting(), 0);
  EXPECT_EQ(caps.held(), 4);
  // Figures that make room are handed over as a place given back is.
  AddressCaps::Turn more = caps.take_or_wait("192.168.1.24", false, hear("more"));
  caps.set({5, 3, 1, 4});
  EXPECT_EQ(heard.back(), "more");
}

namespace {

// A place that notes when it gives way.
struct Held {
  std::string name;
  AddressCaps::Place place;
  bool gave_way = false;
};

// The places of one set of caps, by name, in the order they were taken.
struct Holders {
  explicit Holders(AddressCaps& given) : caps(given) {}
  AddressCaps& caps;
  std::vector<std::unique_ptr<Held>> held;

  // Whether a place was taken; an offered one notes when it gives way.
  bool hold(const std::string& name, const std::string& host, bool offer, bool forwarded = false) {
    auto one = std::make_unique<Held>();
    one->name = name;
    one->place = forwarded ? caps.take_forwarded(host) : caps.take(host);
    bool taken = static_cast<bool>(one->place);
    if (offer) offer_again(*one);
    held.push_back(std::move(one));
    return taken;
  }
  static void offer_again(Held& one) {
    one.place.offer([raw = &one] { raw->gave_way = true; });
  }
  std::vector<std::string> gave_way() const {
    std::vector<std::string> names;
    for (const auto& one : held)
      if (one->gave_way) names.push_back(one->name);
    return names;
  }

  // Newcomers one after another: whether each took a place, and which places had given way by then.
  struct Arrival {
    const char* name;
    const char* host;
    bool forwarded;
    bool taken;
    std::vector<std::string> gave_way;
  };
  void arrive(std::initializer_list<Arrival> arrivals, bool offer) {
    for (const Arrival& a : arrivals) {
      SCOPED_TRACE(a.name);
      EXPECT_EQ(hold(a.name, a.host, offer, a.forwarded), a.taken);
      EXPECT_EQ(gave_way(), a.gave_way);
    }
  }
};

}  // namespace

TEST(AddressCaps, AClientThatHoldsFewerTakesTheNewestPlaceOfTheOneThatHoldsMost) {
  // 10 in all, 2 kept for the computer's own, 4 from one address, 4 for the forwarded clients.
  AddressCaps caps({10, 4, 2, 4}, AddressCaps::Displace::newest_of_the_heaviest);
  Holders places(caps);
  for (const char* name : {"a1", "a2", "a3", "a4"}) ASSERT_TRUE(places.hold(name, "192.168.1.10", true));
  ASSERT_TRUE(places.hold("b1", "192.168.1.11", true));
  ASSERT_TRUE(places.hold("b2", "192.168.1.11", true));
  ASSERT_TRUE(places.hold("p1", "2001:db8:1::5", true, true));
  ASSERT_TRUE(places.hold("p2", "2001:db8:1::6", true, true)) << "one network of the public: one holder";
  EXPECT_TRUE(places.gave_way().empty());
  places.arrive({
                    // The other addresses' 8 are full: a newcomer takes the newest of the heaviest.
                    {"c1", "192.168.1.12", false, true, {"a4"}},
                    // One that holds as many as the heaviest, or more, takes nothing.
                    {"a5", "192.168.1.10", false, false, {"a4"}},
                    // B (2) holds fewer than A (3): A's newest gives way again.
                    {"b3", "192.168.1.11", false, true, {"a3", "a4"}},
                    // The public's network (2) takes from the heaviest too, now B or A with 3: the newest.
                    {"p3", "2001:db8:1::7", true, true, {"a3", "a4", "b3"}},
                },
                true);
  EXPECT_EQ(caps.held_by("192.168.1.10"), 2);
  EXPECT_EQ(caps.held_by("192.168.1.11"), 2);
  EXPECT_EQ(caps.held_by("2001:db8:1::1", corvale::ClientReach::forwarded), 3);
  // A place that gave way counts no more: its release gives nothing back twice.
  places.held[3]->place.release();
  EXPECT_EQ(caps.held(), 8);
  // The computer's own take their part, and never a place of the others.
  ASSERT_TRUE(places.hold("own1", "127.0.0.1", true));
  ASSERT_TRUE(places.hold("own2", "::1", true));
  EXPECT_FALSE(places.hold("own3", "127.0.0.1", true));
  EXPECT_EQ(places.gave_way().size(), 3u);
  // Nor does a place that is not offered give way.
  AddressCaps tight({2, 2, 0, 2}, AddressCaps::Displace::newest_of_the_heaviest);
  AddressCaps::Place quiet1 = tight.take("192.168.1.10");
  AddressCaps::Place quiet2 = tight.take("192.168.1.10");
  EXPECT_FALSE(tight.take("192.168.1.12"));
}

TEST(AddressCaps, WhenPlacesRunShortTheOneOfferedLongestAgoGivesWayWhoeverHoldsIt) {
  // 7 in all, 2 kept for the computer's own, 4 from one address, 3 for the forwarded clients.
  AddressCaps caps({7, 4, 2, 3}, AddressCaps::Displace::longest_offered);
  Holders places(caps);
  ASSERT_TRUE(places.hold("a1", "192.168.1.10", true));
  ASSERT_TRUE(places.hold("a2", "192.168.1.10", true));
  ASSERT_TRUE(places.hold("b1", "192.168.1.11", false));  // being worked on: not offered
  ASSERT_TRUE(places.hold("p1", "203.0.113.1", true, true));
  ASSERT_TRUE(places.hold("a3", "192.168.1.10", true));
  EXPECT_TRUE(places.gave_way().empty());
  places.held[1]->place.withdraw();  // a2 is being worked on now
  places.arrive({
                    // The other addresses' 5 are full: the one offered first goes, whoever holds it.
                    {"c1", "192.168.1.12", false, true, {"a1"}},
                    // a2 is not offered any more, b1 never was: then p1.
                    {"c2", "192.168.1.12", false, true, {"a1", "p1"}},
                    {"c3", "192.168.1.12", false, true, {"a1", "p1", "a3"}},
                    // c1 to c3 are not offered: nothing is left to give way.
                    {"d1", "192.168.1.13", false, false, {"a1", "p1", "a3"}},
                    // The computer's own take their part at once, then what is offered of the others'.
                    {"own1", "127.0.0.1", false, true, {"a1", "p1", "a3"}},
                    {"own2", "::1", false, true, {"a1", "p1", "a3"}},
                    {"own3", "127.0.0.1", false, false, {"a1", "p1", "a3"}},
                },
                false);
  Holders::offer_again(*places.held[7]);  // c3 waits for its client again
  EXPECT_TRUE(places.hold("own4", "127.0.0.1", false));
  EXPECT_EQ(places.gave_way(), (std::vector<std::string>{"a1", "p1", "a3", "c3"}));
  EXPECT_EQ(caps.held(), 7);
}
