/*
 * Checks how loosely typed JSON settings become fixed shapes: integers, ports, host names, the OBS
 * scene record, the network record and the admin security section, together with the views that
 * report them. Most tests run a table of inputs through one function, with a trace naming the row
 * that failed. Unusable input is expected to give a default or no value, not an exception. Several
 * records are compared through dump(), so the order of keys counts as well as their values. The
 * admin security test also changes the shared CONFIG, and therefore loads before and after its
 * work.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/safe_int.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "security/network_settings.h"
#include "security/password_digest.h"

using corvale::Json;
using corvale::safe_int;
using namespace corvale::security;

namespace {

// A digest in the accepted form: the tests expect it to be kept unchanged, and to be refused once
// a single character is appended.
const std::string DIGEST =
    "pbkdf2_sha256$240000$AAAAAAAAAAAAAAAAAAAAAA$PP_-MjwmjpFSly_wgZ9ui3cahqJKhkJ0aQNemcK_WEc";

}  // namespace

TEST(SafeInt, ReadsIntegersAndTheirTexts) {
  struct Case {
    const char* name;
    Json value;
    std::optional<std::int64_t> expected;
  };
  // nullopt marks input that must be refused. A text may carry outer blanks, a sign, leading zeros
  // and single underscores between digits, so "1_000" reads as 1000. "4.0" is refused although its
  // value is whole, as is the JSON float 4.0, and true must not pass as 1.
  for (const Case& c : std::vector<Case>{
           {"integer", 42, 42},
           {"blanks around", " 42 ", 42},
           {"plus sign", "+5", 5},
           {"minus sign", "-3", -3},
           {"leading zeros", "0080", 80},
           {"underscore", "1_000", 1000},
           {"fullwidth digits", "１２", 12},
           {"ideographic space", "\u3000" "7\u3000", 7},
           {"fraction text", "4.2", std::nullopt},
           {"whole fraction text", "4.0", std::nullopt},
           {"exponent", "1e3", std::nullopt},
           {"hexadecimal", "0x10", std::nullopt},
           {"letters", "abc", std::nullopt},
           {"unit", "12 px", std::nullopt},
           {"empty", "", std::nullopt},
           {"sign only", "-", std::nullopt},
           {"double underscore", "1__0", std::nullopt},
           {"trailing underscore", "10_", std::nullopt},
           {"leading underscore", "_10", std::nullopt},
           {"float number", 4.0, std::nullopt},
           {"true", true, std::nullopt},
           {"false", false, std::nullopt},
           {"null", Json(), std::nullopt},
           {"list", Json::array({1}), std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safe_int(c.value), c.expected);
  }
  // The second argument is the result for unreadable input, here -1 in place of nullopt.
  EXPECT_EQ(safe_int(Json("x"), -1), -1);
}

// Size and length are separate limits: a value beyond the int64 range clamps to the nearer end,
// while a text of 4301 digits gives no value at all.
TEST(SafeInt, HugeValuesSaturateAndOverlongTextsFail) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(safe_int(Json(std::string(30, '9'))), max);
  EXPECT_EQ(safe_int(Json("-" + std::string(30, '9'))), min);
  EXPECT_EQ(safe_int(Json("9223372036854775807")), max);
  // One above the maximum; it must clamp, not wrap round to the minimum.
  EXPECT_EQ(safe_int(Json("9223372036854775808")), max);
  EXPECT_EQ(safe_int(Json("-9223372036854775808")), min);
  // This number fits only an unsigned 64-bit integer. A plain cast to int64 would give -1, so the
  // unsigned case needs its own clamp.
  EXPECT_EQ(safe_int(Json(std::uint64_t{18446744073709551615u})), max);
  EXPECT_EQ(safe_int(Json(std::string(4300, '1'))), max);
  EXPECT_EQ(safe_int(Json(std::string(4301, '1'))), std::nullopt);
  // 4 + 4296 zeros make 4300 digits, exactly the longest text accepted, and the result is 0
  // because length alone must not saturate.
  EXPECT_EQ(safe_int(Json("0000" + std::string(4296, '0'))), 0);
}

TEST(NormPort, AcceptsOnlyPorts) {
  struct Case {
    Json value;
    int expected;
  };
  // 7 is the fallback and no row spells it, so a refused value can't be mistaken for one that was
  // read. 1 and 65535 are the ends of the range, 0 and 65536 lie just outside. Thirty nines must
  // fall back, not clamp to 65535.
  for (const Case& c : std::vector<Case>{{"0", 7}, {"65536", 7}, {8080.0, 7}, {1, 1}, {65535, 65535},
                                         {" 8080 ", 8080}, {std::string(30, '9'), 7}, {true, 7}, {Json(), 7}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(norm_port(c.value, 7), c.expected);
  }
}

TEST(LoopbackHost, OnlyLoopbackNames) {
  for (const char* host : {" LocalHost ", "localhost", "127.0.0.1", "127.9.8.7", "[::1]", "::1", "::ffff:127.0.0.1",
                           "fe80::1%lo"}) {
    SCOPED_TRACE(host);
    // The link-local address is the one entry expected to fail: a zone called "lo" does not make
    // it a loopback address.
    EXPECT_EQ(is_loopback_host(Json(host)), std::string(host) != "fe80::1%lo");
  }
  for (const Json& host : {Json("0.0.0.0"), Json("192.168.1.5"), Json("localhost.localdomain"), Json("127.0.0.01"),
                           Json(""), Json(), Json("::"), Json(false), Json("127.1")}) {
    SCOPED_TRACE(host.dump());
    EXPECT_FALSE(is_loopback_host(host));
  }
}

TEST(ObsSceneConfig, CleansEveryField) {
  Json defaults = {{"enabled", false}, {"address", "ws://127.0.0.1"}, {"port", "4455"},  {"password", ""},
                   {"scene", ""},      {"destination", "preview"},    {"showSource", false}, {"source", ""},
                   {"sourceId", -1}};
  // A value that is not an object gives the whole default record, so callers find every key
  // present.
  for (const Json& value : {Json(), Json("x"), Json::array(), Json(5)}) EXPECT_EQ(norm_obs_scene_config(value), defaults);

  // Each field is judged on its own, so one bad value does not discard the rest. The number 4455
  // becomes text, 1 is not accepted as a boolean, "Program" fails on its capital, and 5000
  // characters are cut to 4096.
  Json cleaned = norm_obs_scene_config(Json{{"port", 4455},
                                           {"enabled", 1},
                                           {"destination", "Program"},
                                           {"scene", std::string(5000, 's')},
                                           {"password", " p w "},
                                           {"showSource", true},
                                           {"extra", 1}});
  EXPECT_EQ(cleaned["port"], "4455");
  EXPECT_EQ(cleaned["enabled"], false);
  EXPECT_EQ(cleaned["destination"], "preview");
  EXPECT_EQ(cleaned["scene"].get<std::string>().size(), 4096u);
  EXPECT_EQ(cleaned["password"], " p w ");  // OBS texts are never trimmed
  EXPECT_EQ(cleaned["showSource"], true);
  EXPECT_FALSE(cleaned.contains("extra"));
  EXPECT_EQ(norm_obs_scene_config(Json{{"destination", "program"}})["destination"], "program");

  struct Case {
    Json source_id;
    Json expected;
  };
  // Only an integer number from 0 up is kept. The text "7" becomes -1 here, unlike a port, where
  // text is read.
  for (const Case& c : std::vector<Case>{{true, -1}, {2.0, -1}, {-5, -1}, {7, 7}, {0, 0}, {"7", -1}}) {
    SCOPED_TRACE(c.source_id.dump());
    EXPECT_EQ(norm_obs_scene_config(Json{{"sourceId", c.source_id}})["sourceId"], c.expected);
  }
  // The key order is the record's, whatever the stored order.
  std::vector<std::string> keys;
  Json reordered = norm_obs_scene_config(Json{{"sourceId", 3}, {"enabled", true}});
  for (auto& item : reordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys.front(), "enabled");
  EXPECT_EQ(keys.back(), "sourceId");
}

TEST(NetworkConfig, DefaultsTruthAndDigests) {
  corvale::run_load_phase({});
  Json empty = norm_network_config(Json::object());
  EXPECT_EQ(empty.dump(), Json({{"port", 12000}, {"lan", false}, {"displayLanPasswordless", true},
                                {"passwordHash", ""}, {"displayPasswordHash", ""}})
                              .dump());
  EXPECT_EQ(norm_network_config(Json()), empty);
  // lan goes by truthiness, not by meaning: the non-empty text "false" switches it on, and null
  // switches it off.
  EXPECT_EQ(norm_network_config(Json{{"lan", "false"}})["lan"], true);
  EXPECT_EQ(norm_network_config(Json{{"lan", nullptr}})["lan"], false);
  EXPECT_EQ(norm_network_config(Json{{"lan", 1}})["lan"], true);
  EXPECT_EQ(norm_network_config(Json{{"displayLanPasswordless", "no"}})["displayLanPasswordless"], true);
  EXPECT_EQ(norm_network_config(Json{{"displayLanPasswordless", false}})["displayLanPasswordless"], false);
  EXPECT_EQ(norm_network_config(Json{{"port", "70000"}})["port"], 12000);
  EXPECT_EQ(norm_network_config(Json{{"port", " 8081 "}})["port"], 8081);
  // One extra character spoils the digest, and the field then reads the same as when no password
  // is set.
  EXPECT_EQ(norm_network_config(Json{{"passwordHash", DIGEST + "x"}})["passwordHash"], "");
  EXPECT_EQ(norm_network_config(Json{{"displayPasswordHash", DIGEST}})["displayPasswordHash"], DIGEST);
}

TEST(NetworkConfig, ViewNeverCarriesDigests) {
  // The view answers whether a password is set without giving its digest: passwordHash turns into
  // accessPasswordConfigured true, and the absent displayPasswordHash into false.
  Json view = network_config_view(Json{{"passwordHash", DIGEST}, {"port", 12005}}, "");
  EXPECT_EQ(view.dump(), Json({{"port", 12005},
                               {"lan", false},
                               {"displayLanPasswordless", true},
                               {"accessPasswordConfigured", true},
                               {"displayPasswordConfigured", false},
                               {"ip", "127.0.0.1"}})
                             .dump());
  EXPECT_EQ(network_config_view(Json(), "192.168.1.20")["ip"], "192.168.1.20");
}

TEST(AdminSecurity, SectionAndViews) {
  corvale::run_load_phase({});
  EXPECT_EQ(norm_admin_security(Json("x")).dump(), R"({"passwordHash":"","settingsProtection":false})");
  // "yes" counts as true and the unknown key "more" is dropped.
  EXPECT_EQ(norm_admin_security(Json{{"passwordHash", DIGEST}, {"settingsProtection", "yes"}, {"more", 1}}),
            Json({{"passwordHash", DIGEST}, {"settingsProtection", true}}));

  Json expected = {{"linuxManaged", false},
                   {"settingsProtection", false},
                   {"consoleLockEnabled", false},
                   {"administratorAuthenticated", false}};
  EXPECT_FALSE(console_auto_lock_enabled());
  EXPECT_EQ(security_settings_view(false).dump(), expected.dump());
  // Straight after loading, passing true changes nothing: administratorAuthenticated is false in
  // both views.
  EXPECT_EQ(security_settings_view(true).dump(), expected.dump());
  {
    // The lock covers only the writes; the block releases it before the functions below read the
    // settings.
    std::lock_guard guard(corvale::CONFIG_LOCK);
    corvale::CONFIG["consoleLockEnabled"] = true;
    corvale::CONFIG["adminSecurity"] = Json{{"settingsProtection", true}};
  }
  EXPECT_TRUE(console_auto_lock_enabled());
  Json view = security_settings_view(false);
  EXPECT_EQ(view["consoleLockEnabled"], true);
  EXPECT_EQ(view["settingsProtection"], true);
  // Loads once more so that the two flags set above do not reach later tests in the same process.
  corvale::run_load_phase({});
}
