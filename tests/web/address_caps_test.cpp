// The counts behind the caps on connections and streams, without a server: the addresses of one
// IPv6 network share one address's share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/address_caps.h"

using namespace corvale::web;

TEST(AddressCaps, TheAddressesOfOneIpv6NetworkShareOneAddresssShare) {
  AddressCaps caps({100, 2, 0});
  std::vector<AddressCaps::Place> held;
  held.push_back(caps.take("fd71::40"));
  held.push_back(caps.take("fd71::41"));
  ASSERT_TRUE(held[0] && held[1]);
  struct Case { const char* host; bool admitted; };
  for (const Case& c : std::initializer_list<Case>{
           {"fd71::42", false},
           {"fd71::ffff:ffff:ffff:ffff", false},
           {"fd71:0:0:1::40", true},  // the next network
           {"::1", true},             // the computer's own
           {"::ffff:192.168.1.20", true},
           {"192.168.1.20", true},
           {"::ffff:c0a8:114", false},  // 192.168.1.20 a third time
       }) {
    SCOPED_TRACE(c.host);
    AddressCaps::Place place = caps.take(c.host);
    EXPECT_EQ(static_cast<bool>(place), c.admitted);
    if (place) held.push_back(std::move(place));
  }
  // Forwarded clients count the same way.
  EXPECT_FALSE(caps.take_forwarded("fd71::99"));
  EXPECT_EQ(caps.held_by("fd71::1234"), 2);
  held.erase(held.begin());
  EXPECT_TRUE(caps.take_forwarded("fd71::99"));
}
