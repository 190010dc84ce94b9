// The revision counters of STATE: each change raises exactly its own counter, and a change source
// is set or kept as the change says, never the source of another counter.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/load_phase.h"
#include "core/revisions.h"
#include "core/state_access.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Walked in full after each change, so a raise that touches a second counter is noticed.
const char* const COUNTERS[] = {"storeRev", "flowRev", "lyricsRev"};
const char* const SOURCES[] = {"flowChangeSource", "lyricsChangeSource"};

class Revisions : public ::testing::Test {
 protected:
  // The labels differ from anything a change sets, so a kept source can be told from one that was
  // cleared or overwritten.
  void SetUp() override {
    run_load_phase({});
    set_state_value("flowChangeSource", "earlier flow label");
    set_state_value("lyricsChangeSource", "earlier lyrics label");
  }
};

}  // namespace

TEST_F(Revisions, EachChangeMovesOnlyItsCounterAndItsSource) {
  struct Case {
    const char* name;
    // A callable, since the raise has to run after the state is reset and the counter set to 4,
    // not while the table is built.
    std::function<long long()> raise;
    const char* counter;
    const char* source;  // the source key that the change sets, or null
    // Null together with source, and read only when source is set.
    const char* label;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"favourites", [] { return raise_revision(STORE_REVISION); }, "storeRev", nullptr, nullptr},
           {"flow set", [] { return raise_revision(FLOW_REVISION, ChangeSource::set("lyrics")); }, "flowRev", "flowChangeSource", "lyrics"},
           {"flow kept", [] { return raise_revision(FLOW_REVISION, ChangeSource::kept()); }, "flowRev", nullptr, nullptr},
           {"lyrics set", [] { return raise_revision(LYRICS_REVISION, ChangeSource::set("flow")); }, "lyricsRev", "lyricsChangeSource", "flow"},
           {"lyrics kept", [] { return raise_revision(LYRICS_REVISION, ChangeSource::kept()); }, "lyricsRev", nullptr, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    // Starts each row afresh. Counters raised by earlier rows would otherwise break the check that
    // the other two are still 0.
    SetUp();
    // Starting from 4 shows that the raise builds on the stored value: the result is 5, not 1.
    set_state_value(c.counter, 4);
    EXPECT_EQ(c.raise(), 5);
    for (const char* counter : COUNTERS) EXPECT_EQ(state_value(counter), std::string(counter) == c.counter ? 5 : 0) << counter;
    // Tests for a null source before comparing. In the row "flow set", flowChangeSource is
    // expected to be "lyrics" while lyricsChangeSource keeps its earlier label.
    const auto expected_source = [&](const std::string& key, const std::string& earlier) {
      return c.source && key == c.source ? std::string(c.label) : earlier;
    };
    EXPECT_EQ(state_value("flowChangeSource"), expected_source("flowChangeSource", "earlier flow label"));
    EXPECT_EQ(state_value("lyricsChangeSource"), expected_source("lyricsChangeSource", "earlier lyrics label"));
  }
}

TEST_F(Revisions, AnAbsentOrUnreadableCounterCountsAsZero) {
  struct Case { const char* name; Json stored; long long raised; };
  // Unreadable values count as 0 and so give 1. The fraction 1.5 is not cut to 1, which would give
  // 2, but the text "41" is read as a number and gives 42.
  for (const Case& c : std::initializer_list<Case>{
           {"null", nullptr, 1}, {"text", "abc", 1}, {"fraction", 1.5, 1}, {"a list", Json::array({3}), 1}, {"decimal text", "41", 42}}) {
    SCOPED_TRACE(c.name);
    set_state_value("lyricsRev", c.stored);
    EXPECT_EQ(raise_revision(LYRICS_REVISION, ChangeSource::kept()), c.raised);
    // The raise also repairs the type: a plain number replaces the null, text or list.
    EXPECT_EQ(state_value("lyricsRev"), c.raised);
  }
  {
    // Erasing has no helper, so the lock is taken by hand; the block releases it before
    // raise_revision is called.
    std::lock_guard guard(STATE_LOCK);
    STATE.erase("storeRev");
  }
  EXPECT_EQ(raise_revision(STORE_REVISION), 1);
}
