/*
 * Checks how the settings file is read into the global records CONFIG and STORE, cleaned on the
 * way, and written back. Most tests write a file, call load_data and inspect the records, then may
 * save and read the file again; the cleaning tests call clean_settings directly on a JSON object.
 * The result of load_data tells whether the cleaned settings should be saved at once, not whether
 * the load worked: a failed load throws. It also sets _SETTINGS_LOAD_FAILED, which makes later
 * saves refuse until a load succeeds. Since the records are global, tests that load more than once
 * run the load phase again where they need a new start.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <limits>
#include <sys/stat.h>

#include "common/regex.h"
#include "security/password_digest.h"
#include "store/settings_file.h"
#include "store/settings_save.h"
#include "store/store_fixture.h"

using corvale::Json;
using namespace corvale::store;
using store_test::StoreFixture;
using ::testing::HasSubstr;

namespace {

// One digest made once: every load verifies the intercom copy against it.
const std::string& intercom_digest() {
  // The static local is made on the first call and then shared, so every use in this program
  // compares against the same digest text.
  static const std::string digest = corvale::security::_password_hash("Intercom-1");
  return digest;
}

// A file whose feature sections are all in order, so a load asks for no save by itself. The
// intercom keeps its digest without the plain copy, which spares a digest check per load.
Json steady_settings() {
  return Json{{"intercom", {{"enabled", true}, {"passwordHash", intercom_digest()}, {"password", ""}}},
              {"newcomerAccess", {{"enabled", true}, {"password", "Newcomer-1"}}},
              {"musicAccess", {{"enabled", true}, {"password", "Music-001"}}},
              {"screenAccess", {{"password", "Screen-01"}}}};
}

// Members are replaced whole, not merged: a change to musicAccess must list every field it wants
// to keep. A null change stores a null member and does not remove the key. The base is taken by
// value, so the caller's object stays as it was.
Json with(Json base, const Json& changes) {
  for (auto& [key, value] : changes.items()) base[key] = value;
  return base;
}

// The keys come in iteration order, so comparing two of these vectors checks the order of the
// members as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

using SettingsFile = StoreFixture;

TEST_F(SettingsFile, WithoutDataPathNothingChanges) {
  corvale::DATA_PATH.clear();
  Json before = corvale::CONFIG;
  EXPECT_FALSE(load_data());
  EXPECT_EQ(corvale::CONFIG, before);
  // With no path a save counts as done although nothing is written, so true alone does not prove
  // that a file exists.
  EXPECT_TRUE(save_data());
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(SettingsFile, FirstStartMakesPasswordsAndAsksForASave) {
  // With no file yet, true means that the new passwords exist only in memory and would be lost
  // without a save.
  EXPECT_TRUE(load_data());
  const Json& intercom = corvale::CONFIG["intercom"];
  EXPECT_EQ(intercom["enabled"], false);
  std::string password = intercom["password"];
  EXPECT_TRUE(corvale::Regex("[A-Za-z0-9]{8}").full_match(password));
  EXPECT_TRUE(corvale::PASSWORD_HASH_RE.full_match(intercom["passwordHash"].get<std::string>()));
  // The plain copy and the digest are made as a pair; a digest of another password would pass the
  // format checks above but fail here.
  EXPECT_TRUE(corvale::security::_verify_password(password, intercom["passwordHash"]));
  EXPECT_EQ(corvale::CONFIG["musicAccess"]["enabled"], true);
  EXPECT_EQ(corvale::CONFIG["newcomerAccess"]["enabled"], true);
  for (const char* section : {"musicAccess", "screenAccess", "newcomerAccess"})
    EXPECT_TRUE(corvale::Regex("[A-Za-z0-9]{8}").full_match(corvale::CONFIG[section]["password"].get<std::string>()));
  EXPECT_EQ(corvale::CONFIG["network"]["port"], 12000);
  EXPECT_EQ(corvale::CONFIG["network"]["lan"], false);
  EXPECT_EQ(corvale::CONFIG["network"]["displayLanPasswordless"], true);
  EXPECT_EQ(corvale::CONFIG["histLimit"], 10);
  EXPECT_EQ(corvale::CONFIG["theme"], "gray");
  // This port is text, unlike the number in the network section, and the comparison would fail if
  // the type changed.
  EXPECT_EQ(corvale::CONFIG["obsScene"]["port"], "4455");
  EXPECT_EQ(corvale::STORE["activeMeetingFlowId"], "flow1");
  EXPECT_EQ(corvale::STORE["meetingFlowOrder"], Json::array({"flow1", "flow2", "flow3"}));
  // The switch is absent and not false: it enters CONFIG only when the stored settings hold a
  // boolean for it.
  EXPECT_FALSE(corvale::CONFIG.contains("consoleLockEnabled"));
  EXPECT_FALSE(std::filesystem::exists(path()));  // loading never writes
}

TEST_F(SettingsFile, FirstSaveWritesTheFileInItsFixedShape) {
  ASSERT_TRUE(load_data());
  // The argument true makes a failed save throw, so a failure here cannot pass as a mere false
  // result.
  ASSERT_TRUE(save_data(true));
  std::string text = settings_text();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // fixes the indent of one space per level and empty lists written on one line.
  EXPECT_EQ(text.rfind("{\n \"favorites\": [],\n \"lyricsLockedNames\": [],\n \"meetingFlows\": {\n  \"flow1\": [],", 0), 0u)
      << text.substr(0, 120);
  EXPECT_NE(text.back(), '\n');
  Json file = settings_json();
  // The order is part of the check: a section added or moved in the writer must be added or moved
  // here too. consoleLockEnabled is missing because nothing has set it.
  EXPECT_EQ(keys_of(file),
            (std::vector<std::string>{
                "favorites", "lyricsLockedNames", "meetingFlows", "meetingFlowOrder", "meetingFlowNames",
                "meetingFlowDeleteLocks", "meetingFlowNotes", "meetingFlowMemos", "meetingNewcomers",
                "meetingFlowBackupTimes", "meetingFlowModifiedTimes", "activeMeetingFlowId", "autoOpen", "autoStart",
                "loadAssignedFlowsOnStartup", "windowsFullscreenEnabled", "windowsFullscreenMonitor",
                "autoSaveLyricsLibrary", "lyricsNewItemsFirst", "flowBackup", "obsScene", "display", "histLimit",
                "uiLanguage", "lyricsUiLanguage", "theme", "autoFav", "clearOnLoad", "clearHistOnLoad",
                "showFavoriteActions", "network", "intercom", "musicAccess", "screenAccess", "newcomerAccess",
                "adminSecurity"}));
  EXPECT_EQ(file["obsScene"], Json({{"enabled", false}, {"address", "ws://127.0.0.1"}, {"port", "4455"},
                                    {"password", ""}, {"scene", ""}, {"destination", "preview"},
                                    {"showSource", false}, {"source", ""}, {"sourceId", -1}}));
  // The plain intercom password goes into the file together with its digest, which is one reason
  // for the narrow file mode checked below.
  EXPECT_EQ(file["intercom"], corvale::CONFIG["intercom"]);
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // Only the owner may read or write the file, whatever access the umask would have allowed to
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file may stay beside the settings after a successful save.
  EXPECT_FALSE(std::filesystem::exists(path().string() + ".tmp"));

  // The next start reads its own passwords back and has nothing to repair.
  std::string music = corvale::CONFIG["musicAccess"]["password"];
  corvale::run_load_phase({});
  // False shows that the passwords made at the first start pass the load's own checks; otherwise
  // new ones would be made at each start.
  EXPECT_FALSE(load_data());
  EXPECT_EQ(corvale::CONFIG["musicAccess"]["password"], music);
}

TEST_F(SettingsFile, UnreadableFileStopsTheLoadAndEverySave) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* cause;
  };
  // An empty file is a failure, unlike a missing one, which is a first start. "[]" parses but is
  // no object, so it has a cause of its own. The byte E9 before a quote is not valid UTF-8, and
  // the byte-order mark is refused even though the "{}" after it is valid.
  for (const Case& c : std::vector<Case>{{"empty", "", "JSONDecodeError"},
                                         {"list", "[]", "ValueError"},
                                         {"Latin-1 text", "{\"theme\": \"caf\xE9\"}", "UnicodeDecodeError"},
                                         {"byte-order mark", "\xEF\xBB\xBF{}", "JSONDecodeError"},
                                         {"broken JSON", "{\"theme\": ", "JSONDecodeError"}}) {
    SCOPED_TRACE(c.name);
    corvale::run_load_phase({});
    // Cleared for each case, so the flag found true below comes from this case's load and not from
    // the one before.
    corvale::_SETTINGS_LOAD_FAILED = false;
    write_settings(c.bytes);
    Json before = corvale::CONFIG;
    try {
      load_data();
      ADD_FAILURE() << "loaded";
    } catch (const SettingsLoadError& error) {
      // The message names the file and the kind of cause only; the detail, such as the one for a
      // list, is read through cause_message.
      EXPECT_EQ(std::string(error.what()), "Unable to load settings: " + path().string() + " (" + c.cause +
                                               "). The original file was kept. Restore a valid settings file "
                                               "before restarting.");
      if (std::string(c.name) == "list") {
        EXPECT_EQ(error.cause_message(), "Settings must be a JSON object");
      }
    }
    EXPECT_TRUE(corvale::_SETTINGS_LOAD_FAILED);
    EXPECT_EQ(corvale::CONFIG["intercom"], before["intercom"]);  // nothing applied

    ::testing::internal::CaptureStdout();
    // Without the argument a refused save returns false and prints a warning; with true, below, it
    // throws. The output is captured both times, but only the first is compared.
    EXPECT_FALSE(save_data());
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr("[Warning] Failed to save favorites/settings (SettingsSaveRefused)."));
    ::testing::internal::CaptureStdout();
    try {
      save_data(true);
      ADD_FAILURE() << "saved";
    } catch (const SettingsSaveRefused& error) {
      EXPECT_STREQ(error.what(), "Settings loading failed; original file is protected");
    }
    ::testing::internal::GetCapturedStdout();
    // Compared as raw bytes, because the user may still repair the file by hand and neither save
    // may have touched it.
    EXPECT_EQ(settings_text(), c.bytes);
  }
  // A later successful load lifts the refusal.
  write_settings(steady_settings());
  EXPECT_FALSE(load_data());
  EXPECT_FALSE(corvale::_SETTINGS_LOAD_FAILED);
  EXPECT_TRUE(save_data());
}

TEST_F(SettingsFile, FolderInPlaceOfTheFileIsAReadFailure) {
  std::filesystem::create_directory(path());
  // A folder exists at the path, so this must not be taken for a first start, which would go on
  // with default settings.
  EXPECT_THROW(load_data(), SettingsLoadError);
  EXPECT_TRUE(corvale::_SETTINGS_LOAD_FAILED);
}

TEST_F(SettingsFile, CleaningOnLoad) {
  struct Case {
    const char* name;
    Json stored;
    std::function<void(const CleanedSettings&)> check;
  };
  std::vector<Case> cases{
      {"favourites keep objects only", {{"favorites", Json::array({1, {{"bcv", {{1, 1, 1}}}}, "x"})}},
       [](const CleanedSettings& s) { EXPECT_EQ(s.store["favorites"], Json::array({{{"bcv", {{1, 1, 1}}}}})); }},
      {"order and active slot",
       {{"meetingFlowOrder", {"flow2", "flow2", "flow99"}},
        {"activeMeetingFlowId", "flow1"},
        {"meetingFlows", {{"flow1", Json::array()}, {"flow2", Json::array()}}}},
       [](const CleanedSettings& s) {
         // The repeated flow2 is kept once and flow99 is dropped, which leaves one slot.
         EXPECT_EQ(s.store["meetingFlowOrder"], Json::array({"flow2"}));
         // flow1 has stored content but is not in the kept order, so it can be neither the active
         // slot nor keep its flow. The active id moves to flow2.
         EXPECT_EQ(s.store["activeMeetingFlowId"], "flow2");
         EXPECT_EQ(s.store["meetingFlows"], Json({{"flow2", Json::array()}}));
       }},
      {"delete locks", {{"meetingFlowDeleteLocks", {{"flow1", 1}, {"flow2", true}, {"flow9", true}}}},
       [](const CleanedSettings& s) { EXPECT_EQ(s.store["meetingFlowDeleteLocks"], Json({{"flow2", true}})); }},
      {"legacy new-items switch", {{"lyricsNewPlaylistsFirst", true}},
       [](const CleanedSettings& s) { EXPECT_EQ(s.config["lyricsNewItemsFirst"], true); }},
      {"stored null beats the legacy switch", {{"lyricsNewItemsFirst", nullptr}, {"lyricsNewPlaylistsFirst", true}},
       [](const CleanedSettings& s) { EXPECT_EQ(s.config["lyricsNewItemsFirst"], false); }},
      {"console lock from its older place", {{"adminSecurity", {{"consoleLockEnabled", true}}}},
       [](const CleanedSettings& s) {
         // The flag tells that a boolean was found in one of the two places; the next case shows
         // that "yes" and 1 do not count as one.
         EXPECT_TRUE(s.keep_console_lock);
         EXPECT_EQ(s.config["consoleLockEnabled"], true);
         // The switch moves to the top level and leaves its older place, so one copy remains in
         // the cleaned settings.
         EXPECT_FALSE(s.config["adminSecurity"].contains("consoleLockEnabled"));
       }},
      {"console lock that is no boolean", {{"consoleLockEnabled", "yes"}, {"adminSecurity", {{"consoleLockEnabled", 1}}}},
       [](const CleanedSettings& s) { EXPECT_FALSE(s.keep_console_lock); }},
      {"top-level console lock wins", {{"consoleLockEnabled", false}, {"adminSecurity", {{"consoleLockEnabled", true}}}},
       [](const CleanedSettings& s) { EXPECT_EQ(s.config["consoleLockEnabled"], false); }},
      {"as stored and truth", {{"theme", 5}, {"autoStart", "no"}, {"autoOpen", nullptr}, {"autoSaveLyricsLibrary", 0}},
       [](const CleanedSettings& s) {
         // These four are treated in two ways. theme and autoOpen keep what was stored, even a
         // number or null, while autoStart and autoSaveLyricsLibrary become booleans by truth: the
         // text "no" is not empty and so gives true, and 0 gives false.
         EXPECT_EQ(s.config["theme"], 5);
         EXPECT_EQ(s.config["autoStart"], true);
         EXPECT_TRUE(s.config["autoOpen"].is_null());
         EXPECT_EQ(s.config["autoSaveLyricsLibrary"], false);
       }},
      {"monitor text form", {{"windowsFullscreenMonitor", 2}, {"display", "x"}},
       [](const CleanedSettings& s) {
         EXPECT_EQ(s.config["windowsFullscreenMonitor"], "2");
         // A display value that is no object becomes an empty object, so code reading its fields
         // still finds an object.
         EXPECT_EQ(s.config["display"], Json::object());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is laid over settings that need no repair, so what the check sees comes from the
    // case's own members.
    c.check(clean_settings(with(steady_settings(), c.stored)));
  }
}

TEST_F(SettingsFile, ReasonsToSaveAtOnce) {
  struct Case {
    const char* name;
    Json changes;
    bool needs_save;
  };
  // Repairs to the password sections ask for a save, but ordinary cleaning does not: the
  // favourites list [1] loses its entry and the result stays false. For musicAccess a value of
  // another type or an extra key counts as a repair, a different member order does not.
  for (const Case& c : std::vector<Case>{
           {"nothing to repair", Json::object(), false},
           {"favourite dropped is no reason", {{"favorites", {1}}}, false},
           {"intercom digest does not verify",
            {{"intercom", {{"passwordHash", intercom_digest()}, {"password", "Another-1"}}}}, true},
           {"newcomer password invalid", {{"newcomerAccess", {{"enabled", true}, {"password", "short"}}}}, true},
           {"music enabled given as 1", {{"musicAccess", {{"enabled", 1}, {"password", "abcdefgh"}}}}, true},
           {"music with an extra key", {{"musicAccess", {{"enabled", true}, {"password", "abcdefgh"}, {"x", 1}}}}, true},
           {"music members in another order", {{"musicAccess", {{"password", "abcdefgh"}, {"enabled", true}}}}, false},
           {"screen section missing", {{"screenAccess", nullptr}}, true},
       }) {
    SCOPED_TRACE(c.name);
    CleanedSettings cleaned = clean_settings(with(steady_settings(), c.changes));
    EXPECT_EQ(cleaned.needs_save, c.needs_save);
  }
  CleanedSettings bad_copy = clean_settings(
      with(steady_settings(), {{"intercom", {{"passwordHash", intercom_digest()}, {"password", "Another-1"}}}}));
  // When the two disagree the digest wins: the plain copy is emptied and the digest stays, so the
  // password that works remains the one behind the digest.
  EXPECT_EQ(bad_copy.config["intercom"]["password"], "");
  EXPECT_EQ(bad_copy.config["intercom"]["passwordHash"], intercom_digest());
  CleanedSettings music = clean_settings(with(steady_settings(), {{"musicAccess", {{"enabled", 1}, {"password", "abcdefgh"}}}}));
  // The repair turns 1 into true and keeps the valid password; a new one here would lock out
  // everyone who uses the old one.
  EXPECT_EQ(music.config["musicAccess"], Json({{"enabled", true}, {"password", "abcdefgh"}}));
}

TEST_F(SettingsFile, LoadReplacesRecordContentsInPlace) {
  write_settings(with(steady_settings(), {{"histLimit", 50}, {"consoleLockEnabled", true}, {"unknown", 1}}));
  const Json* config = &corvale::CONFIG;
  // The unknown key is dropped without asking for a save, so it stays in the file until something
  // else causes one.
  EXPECT_FALSE(load_data());
  EXPECT_EQ(config, &corvale::CONFIG);
  std::vector<std::string> keys = keys_of(corvale::CONFIG);
  // The in-memory order stays that of the initial record; new keys come last.
  EXPECT_EQ(keys.front(), "intercom");
  EXPECT_EQ(keys[keys.size() - 2], "adminSecurity");
  EXPECT_EQ(keys.back(), "consoleLockEnabled");
  EXPECT_FALSE(corvale::CONFIG.contains("unknown"));
  EXPECT_EQ(corvale::CONFIG["histLimit"], 50);
  // The file holds no such key, so the load supplies this value of 16 characters. It lives in
  // memory only and is not written by a save.
  EXPECT_EQ(corvale::CONFIG["obsSceneRevision"].get<std::string>().size(), 16u);

  // A reload without the switch removes it again.
  write_settings(steady_settings());
  load_data();
  EXPECT_FALSE(corvale::CONFIG.contains("consoleLockEnabled"));
}

TEST_F(SettingsFile, RoundTripOfEverySection) {
  // Every known value here is already in its cleaned form, so it must come back unchanged. Several
  // differ from the first-start values, such as port 12010 for 12000 and theme "dark" for "gray",
  // so a section that fell back to its defaults would be noticed.
  Json stored = with(steady_settings(), {
      {"favorites", Json::array({{{"bcv", {{43, 3, 16}}}, {"locked", false}},
                                 {{"type", "divider"}, {"id", "divider-1"}, {"name", "晨祷"}, {"locked", true}}})},
      {"lyricsLockedNames", {"奇异恩典"}},
      {"meetingFlows", {{"flow3", Json::array()}, {"flow1", Json::array()}}},
      {"meetingFlowOrder", {"flow3", "flow1"}},
      {"meetingFlowNames", {{"flow3", "主日"}}},
      {"meetingFlowDeleteLocks", {{"flow1", true}}},
      {"meetingFlowNotes", {{"flow1", "note"}}},
      {"meetingFlowMemos", {{"flow3", " memo \n"}}},
      {"meetingNewcomers", {{"text", ""}, {"updatedAt", 0}, {"autoClear", false}}},
      {"meetingFlowBackupTimes", {{"flow1", 1700000000000}}},
      {"meetingFlowModifiedTimes", {{"flow3", 1700000000001}}},
      {"activeMeetingFlowId", "flow1"},
      {"autoOpen", false},
      {"autoStart", true},
      {"loadAssignedFlowsOnStartup", true},
      {"windowsFullscreenEnabled", true},
      {"windowsFullscreenMonitor", "DISPLAY2"},
      {"autoSaveLyricsLibrary", false},
      {"lyricsNewItemsFirst", true},
      {"flowBackup", {{"backupDirectories", Json::object()}, {"importDirectories", Json::object()}}},
      {"obsScene", {{"enabled", true}, {"address", "ws://10.0.0.2"}, {"port", "4456"}, {"password", "obs"},
                    {"scene", "S"}, {"destination", "program"}, {"showSource", true}, {"source", "src"},
                    {"sourceId", 3}}},
      {"display", {{"font", 120}, {"ver", "KJV"}}},
      {"histLimit", 20},
      {"uiLanguage", "en"},
      {"lyricsUiLanguage", "zh-Hant"},
      {"theme", "dark"},
      {"autoFav", false},
      {"clearOnLoad", true},
      {"clearHistOnLoad", true},
      {"showFavoriteActions", true},
      {"network", {{"port", 12010}, {"lan", true}, {"displayLanPasswordless", false}, {"passwordHash", ""},
                   {"displayPasswordHash", intercom_digest()}}},
      {"adminSecurity", {{"passwordHash", intercom_digest()}, {"settingsProtection", true}}},
      {"consoleLockEnabled", true},
      {"somethingOld", {1, 2}},
  });
  write_settings(stored);
  EXPECT_FALSE(load_data());
  ASSERT_TRUE(save_data(true));
  Json first = settings_json();
  for (auto& [key, value] : stored.items()) {
    SCOPED_TRACE(key);
    // A key the program does not know is lost at the first save; all the others must return with
    // equal values.
    if (key == "somethingOld") EXPECT_FALSE(first.contains(key));
    else EXPECT_EQ(first[key], value);
  }
  // The optional switch is written after the fixed list of sections, so files with and without it
  // share the same order before it.
  EXPECT_EQ(keys_of(first).back(), "consoleLockEnabled");
  EXPECT_FALSE(first.contains("obsSceneRevision"));
  std::string text = settings_text();
  EXPECT_THAT(text, HasSubstr("\"晨祷\""));  // written as UTF-8, not escapes

  corvale::run_load_phase({});
  EXPECT_FALSE(load_data());
  ASSERT_TRUE(save_data(true));
  // A second load and save must give the same bytes. A value that changed a little on each pass,
  // or an order that depended on memory, would show up here.
  EXPECT_EQ(settings_text(), text);
}

TEST_F(SettingsFile, BadValuesAnywhereNeverFailTheLoad) {
  // One value or more of each JSON kind, with extremes: a number beyond any integer type, digits
  // too long to convert, and a long text. The last two use the real slot id flow1, so they get
  // past checks that look at the id alone.
  const Json bad_values = Json::array({nullptr, true, false, -5, 0, 1e300, std::string(30, '9'), std::string(5000, 'x'),
                                       Json::array(), Json::object(), Json::array({1, "x", {{"a", 1}}}),
                                       Json{{"flow1", 5}}, "flow1"});
  const Json non_finite = Json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()});
  Json all_bad = bad_values;
  for (const Json& value : non_finite) all_bad.push_back(value);
  std::vector<std::string> keys;
  for (auto it = corvale::CONFIG.begin(); it != corvale::CONFIG.end(); ++it) keys.push_back(it.key());
  for (auto it = corvale::STORE.begin(); it != corvale::STORE.end(); ++it) keys.push_back(it.key());
  // lyricsNewPlaylistsFirst is a name for input only: cleaning turns it into lyricsNewItemsFirst.
  for (const char* extra : {"adminSecurity", "consoleLockEnabled", "lyricsNewPlaylistsFirst"}) keys.push_back(extra);
  for (const std::string& key : keys) {
    for (const Json& value : all_bad) {
      SCOPED_TRACE(key + " = " + corvale::json_dumps(value).substr(0, 40));
      // The value alone, and the value inside every field of a section.
      std::vector<Json> files{Json{{key, value}}};
      // A name found in neither record gives null here, which is no object, so such a key is tried
      // with the bare value only.
      const Json& initial = corvale::CONFIG.contains(key) ? corvale::CONFIG[key] : corvale::STORE[key];
      if (initial.is_object()) {
        Json nested = Json::object();
        // For a section with the fields enabled and password and the value -5, the file holds -5
        // in both. This reaches the checks of single fields, which a section that is no object
        // never gets to.
        for (auto it = initial.begin(); it != initial.end(); ++it) nested[it.key()] = value;
        files.push_back(Json{{key, nested}});
      }
      for (const Json& file : files) {
        // The other sections stay in order, so a failure points to the key and value named in the
        // trace.
        write_settings(with(steady_settings(), file));
        EXPECT_NO_THROW(load_data());
        EXPECT_TRUE(save_data(true));
        // What was written reads back (the intercom rows would only repeat the digest check).
        if (key != "intercom") {
          // Non-finite numbers that cleaning keeps are written as NaN or Infinity, so the reader
          // must accept the writer's own output, or the next start would fail and block every
          // save.
          EXPECT_NO_THROW(load_data());
        }
      }
    }
  }
}

TEST_F(SettingsFile, NonFiniteDisplayValuesStayAsStored) {
  // Written as raw text because NaN and Infinity are not standard JSON; the reader has to accept
  // these words.
  write_settings(std::string(R"({"display": {"font": NaN, "shadow": -Infinity}, "histLimit": Infinity})"));
  load_data();
  // NaN is not equal even to itself, so an equality check could never pass here.
  EXPECT_TRUE(std::isnan(corvale::CONFIG["display"]["font"].get<double>()));
  // histLimit is normalized and falls back to 10, while the members of display pass through as
  // stored. A finite replacement there would change the user's file at the next save.
  EXPECT_EQ(corvale::CONFIG["histLimit"], 10);
  ASSERT_TRUE(save_data(true));
  EXPECT_THAT(settings_text(), HasSubstr("\"font\": NaN"));
  EXPECT_THAT(settings_text(), HasSubstr("\"shadow\": -Infinity"));
}
