#include <gtest/gtest.h>

#include "core/load_phase.h"
#include "host/update_check.h"
#include "support/test_listener.h"

using namespace corvale;
using namespace corvale::host;

namespace {

Json check_against(int status, const std::string& body) {
  run_load_phase({});
  testing_host::TestListener feed([&](const testing_host::SeenRequest&) { return testing_host::http_reply(status, body); });
  check_for_updates("http://127.0.0.1:" + std::to_string(feed.port()) + "/feed.json");
  auto requests = feed.requests();
  EXPECT_EQ(requests.size(), 1u);
  if (!requests.empty()) {
    EXPECT_EQ(requests[0].header("user-agent"), "CorvaleDock/12.0.0");
  }
  return *update_info();
}

}  // namespace

TEST(UpdateCheck, VersionTuples) {
  using T = std::array<std::string, 3>;
  EXPECT_EQ(_version_tuple("1.2.3"), (T{"1", "2", "3"}));
  EXPECT_EQ(_version_tuple("V1.2"), (T{"1", "2", "0"}));
  EXPECT_EQ(_version_tuple("1.2-rc5"), (T{"1", "2", "5"}));
  EXPECT_EQ(_version_tuple("1.2.3.4"), (T{"1", "2", "3"}));
  EXPECT_EQ(_version_tuple("01.002.3"), (T{"1", "2", "3"}));
  EXPECT_EQ(_version_tuple("１２.0"), (T{"12", "0", "0"}));
  EXPECT_EQ(_version_tuple(""), (T{"0", "0", "0"}));
  EXPECT_FALSE(version_newer("1.2.3-beta", "1.2.3"));
  EXPECT_TRUE(version_newer("12.0.1", "12.0.0"));
  EXPECT_TRUE(version_newer(Json(12.1), "12.0.0"));
  EXPECT_TRUE(version_newer("99999999999999999999999.0", "12.0.0"));
  EXPECT_FALSE(version_newer("11.9.9", "12.0.0"));
}

TEST(UpdateCheck, NotesAreCleanedPerLanguage) {
  Json notes = _normalize_update_notes(Json{{"en", Json::array({"  one   two\nthree ", "", std::string(200, 'x')})},
                                            {"fr", "ignored"},
                                            {"zh-Hans", "单条"},
                                            {"zh-Hant", Json::array({"", nullptr, "", "", "", "", "seventh"})}});
  EXPECT_EQ(notes, (Json{{"zh-Hans", Json::array({"单条"})}, {"en", Json::array({"one two three", std::string(160, 'x')})}}));
  EXPECT_EQ(_normalize_update_notes(Json::array({"a"})), Json::object());
}

TEST(UpdateCheck, SuccessRecord) {
  Json record = check_against(200, R"({"version": " 12.1.0 ", "update_url": " https://example.org/dl ", "notes": {"en": "New"}})");
  EXPECT_EQ(record, (Json{{"current_version", "12.0.0"},
                          {"latest_version", "12.1.0"},
                          {"available", true},
                          {"url", "https://example.org/dl"},
                          {"notes", Json{{"en", Json::array({"New"})}}},
                          {"checked", true}}));
  Json same = check_against(200, R"({"version": "12.0.0", "update_url": "ftp://x"})");
  EXPECT_EQ(same["available"], false);
  EXPECT_EQ(same["url"], std::string(UPDATE_PAGE_URL));
}

TEST(UpdateCheck, FailureRecords) {
  for (auto [status, body] : std::initializer_list<std::pair<int, std::string>>{
           {404, "{}"}, {200, "not json"}, {200, "[1]"}, {200, R"({"update_url": "https://x"})"}}) {
    SCOPED_TRACE(body);
    Json record = check_against(status, body);
    EXPECT_EQ(record["checked"], true);
    EXPECT_EQ(record["available"], false);
    EXPECT_EQ(record["url"], std::string(UPDATE_PAGE_URL));
    EXPECT_EQ(record["notes"], Json::object());
    EXPECT_FALSE(record["error"].get<std::string>().empty());
  }
}

TEST(UpdateCheck, NoFeedConfiguredContactsNothing) {
  run_load_phase({});
  EXPECT_EQ((*update_info())["checked"], false);
  check_for_updates("");
  EXPECT_EQ((*update_info())["checked"], true);
  EXPECT_TRUE(update_info()->contains("error"));
}
