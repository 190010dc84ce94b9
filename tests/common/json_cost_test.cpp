// What reading a JSON text costs, as ratios of costs measured in one run: an object's key costs
// the same however many keys came before it (the ordered object is a list, and a reader that
// looked each new key up in it took quadratic time: minutes for a few megabytes).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/json.h"
#include "support/cost_per_item.h"
#include "support/many_keys.h"

using namespace corvale;

TEST(JsonReaderCost, AKeyCostsNoMoreInAnObjectOfHalfAMillionKeysThanInOneOfAThousand) {
  // Every row reads half a million keys, in objects of its size: each reads as much text and
  // builds as much as the others, so the caches favour none of them.
  constexpr std::size_t KEYS = 500000;
  double per_key_at_1000 = 0;
  std::printf("%16s %12s %8s\n", "keys an object", "ns per key", "ratio");
  for (std::size_t count : {1000, 10000, 100000, 500000}) {
    const std::string text = corvale::testing::objects_of_keys(KEYS, count);
    double per_key = corvale::testing::cost_per_item(
        [&] {
          JsonLoadResult read = json_loads(text);
          ASSERT_TRUE(read.value && read.value->size() == KEYS / count) << read.error;
        },
        KEYS, 1, 2);
    if (count == 1000) per_key_at_1000 = per_key;
    double ratio = per_key / per_key_at_1000;
    std::printf("%16zu %12.1f %8.2f\n", count, per_key * 1e9, ratio);
    EXPECT_LE(ratio, 2.0) << "a key of an object of " << count << " keys";
    // A reader that costs more per key at each size would take hours at the next one.
    if (ratio > 2.0) break;
  }
}
