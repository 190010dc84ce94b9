// Notice requests, the notice record's effect on the projection, and expiry by the monotonic clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "projection/notices.h"
#include "projection_fixture.h"
#include "support/time_limit.h"

namespace corvale::projection::testing {
namespace {

// The unit is appended whole, so 121 copies of "字" are 121 characters but 363 bytes in UTF-8. That
// difference lets the cases below tell a limit in characters from one in bytes.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Rows with two faults fix the order of the checks: a 121-character title beside a 1201-character
// text must report the title. The limits sit one step inside the refused values, such as 5999
// seconds (99 * 60 + 59) against 6000. A title without text counts as empty, and the text "1.5" is
// refused as a number of seconds rather than cut to 1.
TEST(NoticeRequest, RefusalsInTheirOrder) {
  struct Case {
    Json body;
    const char* error;
  };
  std::vector<Case> cases{
      {Json::object(), "公告内容不能为空"},
      {Json{{"title", "only a title"}}, "公告内容不能为空"},
      {Json{{"title", repeat("字", 121)}, {"text", "x"}}, "公告标题不能超过 120 个字符"},
      {Json{{"title", repeat("字", 121)}, {"text", repeat("x", 1201)}}, "公告标题不能超过 120 个字符"},
      {Json{{"text", repeat("文", 1201)}}, "公告不能超过 1200 个字符"},
      {Json{{"action", "countdown_start"}, {"seconds", 0}}, "倒计时至少为 1 秒"},
      {Json{{"action", "countdown_start"}, {"seconds", "1.5"}}, "倒计时至少为 1 秒"},
      {Json{{"action", "countdown_start"}, {"seconds", 6000}}, "倒计时最长 99 分 59 秒"},
      {Json{{"action", "stop"}}, "未知公告操作"},
      {Json{{"action", true}, {"text", "x"}}, "未知公告操作"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_notice_request(c.body).error, c.error) << c.body.dump();
}

TEST(NoticeRequest, ValuesAndDefaults) {
  struct Case {
    Json body;
    Json expected;  // the fields that matter for the case
  };
  // Bad optional values fall back to the default instead of refusing the request. Opacity 80
  // becomes 76 and duration 15 becomes 0, while the texts "90" and "10" are read as numbers. The
  // body text loses its outer spaces, but a colour with a leading space is not accepted. The
  // number 0 does not switch titleBold off. A countdown overrides the layout and duration sent
  // with it.
  std::vector<Case> cases{
      {Json{{"text", "  hi  "}},
       Json{{"kind", "text"}, {"title", ""}, {"text", "hi"}, {"titleColor", "#ffff00"}, {"bodyColor", "#ffffff"},
            {"align", "center"}, {"titleBold", true}, {"layout", "fullscreen"}, {"position", "bottom"},
            {"backgroundOpacity", 76}, {"fade", true}, {"duration", 0}}},
      {Json{{"text", "x"}, {"titleColor", "#ABCDEF"}, {"bodyColor", " #123456"}}, Json{{"titleColor", "#abcdef"}, {"bodyColor", "#ffffff"}}},
      {Json{{"text", "x"}, {"titleColor", "red"}, {"bodyColor", "#12345"}}, Json{{"titleColor", "#ffff00"}, {"bodyColor", "#ffffff"}}},
      {Json{{"text", "x"}, {"backgroundOpacity", "90"}, {"duration", "10"}}, Json{{"backgroundOpacity", 90}, {"duration", 10}}},
      {Json{{"text", "x"}, {"backgroundOpacity", 80}, {"duration", 15}}, Json{{"backgroundOpacity", 76}, {"duration", 0}}},
      {Json{{"text", "x"}, {"titleBold", 0}, {"fade", false}, {"align", "justify"}, {"position", "left-top"}},
       Json{{"titleBold", true}, {"fade", false}, {"align", "center"}, {"position", "left-top"}}},
      {Json{{"text", "x"}, {"layout", "caption"}, {"position", "middle"}}, Json{{"layout", "caption"}, {"position", "bottom"}}},
      {Json{{"action", "countdown_start"}, {"seconds", 5999}, {"layout", "caption"}, {"duration", 5}},
       Json{{"kind", "countdown"}, {"layout", "fullscreen"}, {"duration", 0}, {"seconds", 5999}}},
      {Json{{"action", "clock_start"}}, Json{{"kind", "clock"}, {"text", ""}, {"layout", "fullscreen"}}},
      {Json{{"action", ""}, {"text", repeat("字", 1200)}, {"title", repeat("字", 120)}}, Json{{"kind", "text"}}},
  };
  for (const Case& c : cases) {
    NoticeRequest request = read_notice_request(c.body);
    // This must stop the test, because the next line dereferences the fields and a refused request
    // has none.
    ASSERT_TRUE(request.fields) << c.body.dump() << " " << request.error;
    for (auto& [key, value] : c.expected.items()) EXPECT_EQ((*request.fields)[key], value) << c.body.dump() << " " << key;
  }
}

// Replaces both clocks with numbers that move only when a test moves them, so seconds of notice
// time pass without waiting. The values are atomic so that a clock read on another thread cannot
// race with the test. The sources capture this object, and the base TearDown stops the expiry and
// removes them before the object is destroyed.
class NoticeTest : public ProjectionTest {
 protected:
  void SetUp() override {
    ProjectionTest::SetUp();
    Clock::set_monotonic_source([this] { return monotonic.load(); });
    Clock::set_wall_source([this] { return wall.load(); });
  }
  // The two clocks take separate steps so that a test can drive them apart. Both are moved before
  // the wake, so the woken timer reads the new time; changing the numbers alone would wake
  // nothing.
  void advance(double seconds, double wall_seconds) {
    monotonic = monotonic + seconds;
    wall = wall + wall_seconds;
    wake_notice_timer_for_tests();
  }
  std::atomic<double> monotonic{1000.0};
  std::atomic<double> wall{1700000000.0};
};

TEST_F(NoticeTest, ShowAnswersTheStoredRecord) {
  Reply reply = notice_route(Json{{"text", "  hi  "}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["ok"], true);
  EXPECT_EQ(reply.body["active"], true);
  Json notice = reply.body["notice"];
  std::vector<std::string> keys;
  for (auto& [key, value] : notice.items()) keys.push_back(key);
  // Comparing vectors fixes the order of the keys as well as their names, so a key that is added,
  // lost or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "title", "text", "titleColor", "bodyColor", "align", "titleBold",
                                            "layout", "position", "backgroundOpacity", "fade", "duration", "expiresAt",
                                            "revision", "returnMode", "returnBlack", "returnScroll"}));
  // Without a duration the end is stored as 0, which goes with no expiry being pending.
  EXPECT_EQ(notice["expiresAt"], 0);
  EXPECT_EQ(notice["returnMode"], "verse");
  EXPECT_EQ(state_copy()["notice"], notice);
  EXPECT_EQ(state_copy()["mode"], "notice");
  EXPECT_FALSE(notice_expiry_pending());
  // A refused action must leave the running notice as it was, so the stored record is compared
  // again afterwards.
  EXPECT_EQ(notice_route(Json{{"action", "stop"}}).body["error"], "未知公告操作");
  EXPECT_EQ(state_copy()["notice"], notice);
}

TEST_F(NoticeTest, CountdownCarriesItsEnd) {
  Reply reply = notice_route(Json{{"action", "countdown_start"}, {"seconds", 90}});
  Json notice = reply.body["notice"];
  // The wall clock stands still during the test, so the end can be compared exactly: 90 seconds
  // add 90000 ms to the current time.
  EXPECT_EQ(notice["endAt"], Clock::wall_ms() + 90000);
  EXPECT_EQ(notice["kind"], "countdown");
  // Reaching the end of a countdown does not remove it: endAt is data in the record and starts no
  // expiry.
  EXPECT_FALSE(notice_expiry_pending());
}

TEST_F(NoticeTest, FullscreenNoticeRemembersAndRestoresThePicture) {
  // Each value differs from what a fullscreen notice sets, so the return fields cannot match by
  // accident.
  set_state({{"mode", "lyrics"}, {"black", true}, {"scroll", 3}});
  notice_route(Json{{"text", "first"}});
  Json state = state_copy();
  EXPECT_EQ(state["mode"], "notice");
  EXPECT_EQ(state["black"], false);
  EXPECT_EQ(state["scroll"], 0);
  // A second fullscreen notice keeps the state from before the first.
  Json second = notice_route(Json{{"text", "second"}}).body["notice"];
  // If the second notice saved the current state instead, it would hold mode "notice", black false
  // and scroll 0, and clearing it would never bring the lyrics back.
  EXPECT_EQ(second["returnMode"], "lyrics");
  EXPECT_EQ(second["returnBlack"], true);
  EXPECT_EQ(second["returnScroll"], 3);
  Reply cleared = notice_route(Json{{"action", "clear"}});
  // The reply gives an empty object for no notice, whereas the state holds null, as checked below.
  EXPECT_EQ(cleared.body, (Json{{"ok", true}, {"active", false}, {"notice", Json::object()}}));
  state = state_copy();
  EXPECT_EQ(state["mode"], "lyrics");
  EXPECT_EQ(state["black"], true);
  EXPECT_EQ(state["scroll"], 3);
  EXPECT_TRUE(state["notice"].is_null());
}

TEST_F(NoticeTest, CaptionReplacesAFullscreenNoticeOverTheRestoredPicture) {
  set_state({{"mode", "verse"}, {"black", true}, {"scroll", 2}});
  notice_route(Json{{"text", "full"}});
  Json caption = notice_route(Json{{"text", "banner"}, {"layout", "caption"}}).body["notice"];
  Json state = state_copy();
  // The fullscreen notice had set black to false and scroll to 0, so these values can only come
  // from its return fields, applied when the caption took its place.
  EXPECT_EQ(state["mode"], "verse");
  EXPECT_EQ(state["black"], true);
  EXPECT_EQ(state["scroll"], 2);
  EXPECT_EQ(state["notice"]["layout"], "caption");
  // Clearing a caption touches nothing below it.
  notice_route(Json{{"action", "clear"}});
  EXPECT_EQ(state_copy()["black"], true);
  EXPECT_EQ(state_copy()["scroll"], 2);
}

TEST_F(NoticeTest, ClearWithoutNoticeStillBroadcasts) {
  Probe display("display");
  Reply reply = notice_route(Json{{"action", "clear"}});
  EXPECT_EQ(reply.body, (Json{{"ok", true}, {"active", false}, {"notice", Json::object()}}));
  // A clear that changes nothing in the state must still send a frame.
  EXPECT_FALSE(display.take().is_null());
}

TEST_F(NoticeTest, CaptionExpiresOnceAfterItsDuration) {
  Probe display("display");
  Json notice = notice_route(Json{{"text", "x"}, {"layout", "caption"}, {"duration", 5}}).body["notice"];
  // The record carries its end in wall time, in milliseconds, although the timer itself counts on
  // the monotonic clock.
  EXPECT_EQ(notice["expiresAt"], Clock::wall_ms() + 5000);
  ASSERT_FALSE(display.take().is_null());  // the frame of the new notice
  EXPECT_TRUE(notice_expiry_pending());
  advance(5.0, 5.0);  // at the end itself the timer still waits its 50 ms
  EXPECT_TRUE(display.take(0.3).is_null());
  // The total is now 5.06 seconds, past the 5 seconds of the notice plus the 50 ms wait.
  advance(0.06, 0.06);
  Json frame = display.take(5);
  ASSERT_FALSE(frame.is_null());
  EXPECT_TRUE(frame["notice"].is_null());
  // A second frame here would mean that the same expiry had been broadcast twice.
  EXPECT_TRUE(display.take(0.3).is_null());
  EXPECT_FALSE(notice_expiry_pending());
}

// Setting the wall clock back must not keep a notice on screen: expiry follows the monotonic clock.
TEST_F(NoticeTest, ExpiryIgnoresAWallClockSetBack) {
  Probe display("display");
  notice_route(Json{{"text", "x"}, {"layout", "caption"}, {"duration", 5}});
  display.take();
  // The monotonic clock reaches 1005.1, past the end at 1005.0 and its 50 ms, while the wall clock
  // falls an hour behind the start. An expiry judged by expiresAt would still be waiting.
  advance(5.1, -3600.0);
  Json frame = display.take(5);
  ASSERT_FALSE(frame.is_null());
  EXPECT_TRUE(frame["notice"].is_null());
}

TEST_F(NoticeTest, NewNoticeReplacesThePendingTimer) {
  Probe display("display");
  notice_route(Json{{"text", "a"}, {"layout", "caption"}, {"duration", 5}});
  advance(1.0, 1.0);
  // This notice starts at monotonic 1001 and ends at 1011. The advances below reach 1005.2, past
  // the first end at 1005, and then 1011.2, past the second.
  Json second = notice_route(Json{{"text", "b"}, {"layout", "caption"}, {"duration", 10}}).body["notice"];
  display.take();
  advance(4.2, 4.2);  // the first notice's end passed: nothing happens
  EXPECT_TRUE(display.take(0.3).is_null());
  EXPECT_EQ(state_copy()["notice"], second);
  advance(6.0, 6.0);
  Json frame = display.take(5);
  ASSERT_FALSE(frame.is_null());
  EXPECT_TRUE(frame["notice"].is_null());
}

TEST_F(NoticeTest, ClearCancelsTheTimerAndOtherRoutesLeaveIt) {
  notice_route(Json{{"text", "a"}, {"duration", 5}});
  EXPECT_TRUE(notice_expiry_pending());
  notice_route(Json{{"action", "clear"}});
  EXPECT_FALSE(notice_expiry_pending());
  // A timer whose notice was removed by another route finds no notice of its revision.
  notice_route(Json{{"text", "b"}, {"layout", "caption"}, {"duration", 5}});
  // Its expiresAt of 1 ms lies far in the past, yet the record must stay: the old timer may remove
  // only the notice it was started for, not whichever one is stored.
  Json other{{"kind", "text"}, {"layout", "caption"}, {"revision", 1}, {"expiresAt", 1}};
  set_state({{"notice", other}});
  advance(6.0, 6.0);
  // The wait comes before the state check, since an unchanged notice proves nothing while the
  // timer may still act.
  EXPECT_TRUE(wait_until([] { return !notice_expiry_pending(); }, 2, std::chrono::milliseconds(10)));
  EXPECT_EQ(state_copy()["notice"], other);
}

}  // namespace
}  // namespace corvale::projection::testing
