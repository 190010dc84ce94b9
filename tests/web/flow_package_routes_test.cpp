// Flow packages from outside: the real server on 127.0.0.1 with raw HTTP requests, a temporary
// HOME for the backup root, packages read back with the package reader and crafted with the
// handmade ZIP writer.
#include <filesystem>
#include <functional>

#include "common/safe_int.h"
#include "flow/flow_assigned_backups.h"
#include "lyrics/media_fixtures.h"
#include "lyrics/media_store.h"
#include "packages/zip_fixtures.h"
#include "projection/meeting_flow_view.h"
#include "support/json_keys.h"
#include "web/flow_package_routes.h"
#include "web/flow_routes.h"
#include "web/package_support.h"
#include "web/settings_fixture.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// The lines read "name 0", "name 1" and so on. Tests tell imported text from existing text by the
// number of lines, so the default of two matters.
Json text_song(const std::string& id, const std::string& name, int lines = 2) {
  Json text = Json::array();
  for (int i = 0; i < lines; ++i) text.push_back(name + " " + std::to_string(i));
  return Json{{"id", id}, {"name", name}, {"lines", text}};
}

// Carries no playlist name and no origin fields, so a test can see that the export adds them.
Json lyrics_entry(const std::string& id, const std::string& playlist, const std::string& song, const std::string& name) {
  return Json{{"id", id}, {"type", "lyrics"}, {"playlistId", playlist}, {"songId", song}, {"songName", name}};
}

// Refers to nothing in the library, so a slot holding only this entry needs neither dependencies
// nor images in its package.
const Json SCRIPTURE = {{"id", "S"}, {"type", "scripture"}, {"title", "约翰福音 3:16"}, {"bcv", {{43, 3, 16}}}};

// The manifest with the image entries of `images` (a package read back) and `more`.
std::string flow_zip(const Json& manifest, const ReadPackage& images = {}, std::vector<ZipEntry> more = {}) {
  // Writes the given manifest in place of the one that was read. The copy loop starts at 1 because
  // entry 0 of a package read back is its own manifest; with no package given the loop does not
  // run.
  std::vector<ZipEntry> entries{ZipEntry{"manifest.json", manifest.dump()}};
  for (std::size_t i = 1; i < images.entries.size(); ++i) entries.emplace_back(images.entries[i].first, images.entries[i].second);
  for (ZipEntry& entry : more) entries.push_back(std::move(entry));
  return zip_bytes(entries);
}

// Each test works on a slot and a library set directly in memory, calls the routes over HTTP, and
// compares the store and the library afterwards. Import tests first read a real export, then move
// to a second, empty instance.
class FlowPackageRoutes : public SettingsRoutes {
 protected:
  void SetUp() override {
    SettingsRoutes::SetUp();
    web::register_flow_routes();
    web::register_flow_package_routes();
    use_instance(env.folder.path());
  }

  // P1: lyrics item i1 and gallery g1 with two images; P2 one item. flow1: S, L1 -> i1, L2 -> g1, L3 -> i1.
  void seed() {
    // The pictures are of two kinds, so the package holds one .jpg and one .png. L1 and L3 name
    // the same item, which lets tests see that a shared item is exported and imported once.
    image_a = store_media(jpeg_picture(32, 24));
    image_b = store_media(transparent_png(20, 10));
    apply_library(library_document(
        {{{"id", "P1"}, {"name", "主日"}, {"locked", false},
          {"songs", {text_song("i1", "奇异恩典"), package_gallery_item("g1", "图集", {image_a, image_b})}}},
         {{"id", "P2"}, {"name", "晚祷"}, {"locked", false}, {"songs", {text_song("i2", "Other")}}}},
        "P1"));
    set_slot("flow1", {SCRIPTURE, lyrics_entry("L1", "P1", "i1", "奇异恩典"), lyrics_entry("L2", "P1", "g1", "图集"),
                       lyrics_entry("L3", "P1", "i1", "奇异恩典")});
  }
  // Writes to the store directly, past the routes, so neither the revision nor the modified time
  // moves. Tests that need a time set it themselves.
  void set_slot(const std::string& id, const Json& items) {
    std::lock_guard guard(STORE_LOCK);
    STORE["meetingFlows"][id] = items;
  }
  void set_store(const char* key, const std::string& id, const Json& value) {
    std::lock_guard guard(STORE_LOCK);
    STORE[key][id] = value;
  }
  // Returns a copy, so results can be compared after the lock is released and kept as a "before"
  // picture.
  Json store_value(const char* key) {
    std::lock_guard guard(STORE_LOCK);
    return member(STORE, key);
  }
  Json library() {
    std::lock_guard guard(LYRICS_LOCK);
    return LYRICS["playlists"];
  }
  // A fresh instance in a folder of its own, with one empty playlist.
  void fresh_instance() {
    // The order counts: the instance folder is switched first, an empty data file is written and
    // loaded from there, and the library is applied last, over whatever the load left.
    use_instance(other.path());
    write_file_atomic(DATA_PATH, "{}");
    store::load_data();
    apply_library(library_document({{{"id", "only"}, {"name", "Only"}, {"locked", false}, {"songs", Json::array()}}}, "only"));
  }
  // Returns the raw reply without checking the status, as many tests expect a refusal. Times,
  // revision and the force flag are passed as headers because the body is the ZIP itself.
  Reply import(const std::string& zip, std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/zip");
    return exchange(server->port(), request_text("POST", "/api/flow/import", std::move(headers), zip));
  }
  Json flow_view() { return parsed(get("/api/flow").body); }
  std::int64_t flow_revision() { return safe_int(flow_view()["revision"], 0); }
  // Lists the folder that TMPDIR points to, so an empty result means a request left no temporary
  // file there.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(tmp.path())) names.push_back(item.path().filename().string());
    return names;
  }
  // Keeps the package that was read in the fixture as well as returning its manifest. A test can
  // then alter the manifest and have flow_zip add the original images again.
  Json exported_manifest() {
    Reply reply = get("/api/flow/export");
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    exported = read_package(reply.body, scratch.path() / "read.zip");
    return exported.manifest;
  }
  // The member name chooses between the backup folder and the load folder; the two are set apart
  // from each other, so a slot can have one without the other.
  Reply set_folder(const char* member_name, const std::string& folder, const std::string& flow_id = "flow1") {
    return post("/api/config", Json{{"flowBackup", {{"flowId", flow_id}, {member_name, folder}}}}.dump());
  }
  fs::path root() const { return fs::path(FLOW_BACKUP_ROOT); }

  TempDir tmp, scratch, other;
  // Must stay below the temporary folders: members are initialized in the order of declaration,
  // and this one needs the path of tmp. It is also destroyed before tmp is.
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  std::string image_a, image_b;
  ReadPackage exported;  // the last package read by exported_manifest
};

}  // namespace

TEST_F(FlowPackageRoutes, ExportCarriesTheSlotItsItemsAndImages) {
  seed();
  Json slot_before = store_value("meetingFlows")["flow1"];
  Reply exported = get("/api/flow/export");
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 300);
  // The plain filename is a fixed ASCII fallback; the real name, here that of slot A, stands in
  // the UTF-8 form.
  EXPECT_EQ(exported.header("Content-Disposition"), "attachment; filename=download.zip; filename*=UTF-8''A.zip");
  ReadPackage package = read_package(exported.body, scratch.path() / "a.zip");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : package.entries) names.push_back(name);
  std::vector<std::string> ids{image_a, image_b};
  // Images are listed by id, not in gallery order, so the expected ids are sorted too.
  std::sort(ids.begin(), ids.end());
  auto image_name = [&](const std::string& id) { return "images/" + id + (id == image_b ? ".png" : ".jpg"); };
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", image_name(ids[0]), image_name(ids[1])}));
  // An export copies the stored image file byte for byte; filename() drops the "images/" prefix to
  // find it in the media folder.
  EXPECT_EQ(package.entries[1].second, read_file(fs::path(lyrics::lyrics_media_images_dir()) / fs::path(names[1]).filename()));

  const Json& manifest = package.manifest;
  EXPECT_EQ(keys_of(manifest), (std::vector<std::string>{"format", "version", "createdAt", "flow", "dependencies", "assets"}));
  EXPECT_EQ(manifest["format"], "corvale-flow-package");
  EXPECT_EQ(manifest["version"], 1);
  EXPECT_EQ(manifest["flow"]["name"], "A");
  EXPECT_EQ(manifest["flow"]["note"], "");
  EXPECT_EQ(manifest["flow"]["memo"], "");
  const Json& items = manifest["flow"]["items"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], slot_before[0]) << "scripture entries exactly as stored";
  // Entries 1 and 3 were seeded without these fields, so the export has filled them in from the
  // library.
  for (int i : {1, 3}) {
    EXPECT_EQ(items[i]["playlistName"], "主日");
    EXPECT_EQ(items[i]["originPlaylistId"], "P1");
    EXPECT_EQ(items[i]["originPlaylistName"], "主日");
    EXPECT_EQ(items[i]["originSongId"], "i1");
    EXPECT_EQ(items[i]["sermon"], false);
  }
  EXPECT_EQ(items[2]["gallery"], true);
  const Json& dependencies = manifest["dependencies"];
  EXPECT_EQ(keys_of(dependencies), (std::vector<std::string>{"format", "version", "performanceLocked", "songs"}));
  ASSERT_EQ(dependencies["songs"].size(), 2u) << "L1 and L3 share one dependency";
  const Json& first = dependencies["songs"][0];
  EXPECT_FALSE(first.contains("id"));
  std::vector<std::string> keys = keys_of(first);
  // Compares the last six keys only. The source and origin fields must follow the item's own
  // fields, in this order.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 6, keys.end()),
            (std::vector<std::string>{"sourcePlaylistId", "sourcePlaylistName", "sourceSongId", "originPlaylistId",
                                      "originPlaylistName", "originSongId"}));
  EXPECT_EQ(first["sourceSongId"], "i1");
  EXPECT_EQ(dependencies["songs"][1]["sourceSongId"], "g1");
  EXPECT_EQ(manifest["assets"]["lyricsMedia"], (Json{{ids[0], image_name(ids[0])}, {ids[1], image_name(ids[1])}}));
  // The fields added for the package must not be written back into the stored slot.
  EXPECT_EQ(store_value("meetingFlows")["flow1"], slot_before);
}

TEST_F(FlowPackageRoutes, ExportRefusalsLeaveNoFile) {
  seed();
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string error;
  };
  // The cases share one instance and run in this order, each replacing flow1. The last one also
  // deletes an image file, so nothing after it may need that gallery.
  for (const Case& c : std::vector<Case>{
           {"empty slot", [&] { set_slot("flow1", Json::array()); }, "流程为空，无需备份"},
           {"item gone", [&] { set_slot("flow1", Json::array({lyrics_entry("X", "P9", "gone", "失落")})); }, "流程内容不存在：《失落》"},
           {"image gone", [&] {
              set_slot("flow1", Json::array({lyrics_entry("L2", "P1", "g1", "图集")}));
              fs::remove(fs::path(lyrics::lyrics_media_images_dir()) / (image_a + ".jpg"));
            },
            "图集图片 " + image_a + " 不存在"},
       }) {
    SCOPED_TRACE(c.name);
    c.change();
    Reply refused = get("/api/flow/export");
    EXPECT_EQ(refused.status, 400);
    Json body = parsed(refused.body);
    EXPECT_EQ(body["error"], c.error);
    EXPECT_TRUE(body.contains("revision"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  // The scripture entry still exports although an image is missing, because only items the slot
  // refers to are looked at.
  set_slot("flow1", Json::array({SCRIPTURE}));
  set_store("meetingFlowNames", "flow1", "a/b");
  Reply scripture_only = get("/api/flow/export");
  ASSERT_EQ(scripture_only.status, 200);
  // A slash cannot stand in a file name: "a/b" becomes "a_b" followed by a dash and a suffix. The
  // manifest keeps the name as it was typed.
  EXPECT_NE(scripture_only.header("Content-Disposition").find("a_b-"), std::string::npos);
  ReadPackage package = read_package(scripture_only.body, scratch.path() / "s.zip");
  EXPECT_EQ(package.entries.size(), 1u);
  EXPECT_EQ(package.manifest["flow"]["name"], "a/b");
  // With nothing to carry, the songs and the image map are present but empty. An importer refuses
  // a package in which they are absent.
  EXPECT_EQ(package.manifest["dependencies"]["songs"], Json::array());
  EXPECT_EQ(package.manifest["assets"]["lyricsMedia"], Json::object());
}

TEST_F(FlowPackageRoutes, RoundTripIntoAFreshInstanceThenUpdatesTheSameItems) {
  seed();
  set_store("meetingFlowNotes", "flow1", "早堂");
  // The two trailing spaces check that memos travel unchanged instead of being trimmed.
  set_store("meetingFlowMemos", "flow1", "备注  ");
  Reply exported = get("/api/flow/export");
  ASSERT_EQ(exported.status, 200);
  std::string zip = exported.body;

  fresh_instance();
  // Read after the switch to the new instance, so that the import must account for the whole
  // difference. Two items and four entries still raise it by one.
  std::int64_t revision = flow_revision();
  Reply loaded = import(zip, {"X-Corvale-Backup-Time: 1700000000000", "X-Corvale-Force-Older: 0"});
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  Json reply = parsed(loaded.body);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["importedSongCount"], 2);
  EXPECT_EQ(reply["updatedSongCount"], 0);
  EXPECT_EQ(reply["targetFlowId"], "flow1");
  EXPECT_EQ(reply["revision"], revision + 1);
  EXPECT_EQ(reply["flow"]["canUndo"], true);
  EXPECT_EQ(reply["flow"]["canRedo"], false);
  EXPECT_EQ(reply["flow"]["activeId"], "");

  Json songs = library()[0]["songs"];
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_NE(songs[0]["id"], "i1") << "imported items get fresh ids";
  Json slot = store_value("meetingFlows")["flow1"];
  ASSERT_EQ(slot.size(), 4u);
  EXPECT_EQ(slot[1]["playlistId"], "only");
  EXPECT_EQ(slot[1]["songId"], songs[0]["id"]);
  // Entries 1 and 3 named the same source item, so both must point at the single item made from
  // it.
  EXPECT_EQ(slot[3]["songId"], songs[0]["id"]);
  EXPECT_EQ(slot[2]["songId"], songs[1]["id"]);
  EXPECT_EQ(slot[1]["originPlaylistId"], "P1") << "the origin is the exporting library";
  EXPECT_EQ(store_value("meetingFlowNotes")["flow1"], "早堂");
  EXPECT_EQ(store_value("meetingFlowMemos")["flow1"], "备注  ");
  // The time claimed in the header becomes the slot's backup time, not the moment of the import.
  EXPECT_EQ(store_value("meetingFlowBackupTimes")["flow1"], 1700000000000);
  for (const Json& image : songs[1]["media"]["images"])
    EXPECT_TRUE(fs::exists(fs::path(lyrics::lyrics_media_images_dir()) / (image["mediaId"].get<std::string>() + ".jpg")) ||
                fs::exists(fs::path(lyrics::lyrics_media_images_dir()) / (image["mediaId"].get<std::string>() + ".png")));

  // The same package again finds the items made by the first import and updates them in place, so
  // the counts swap and the ids stay.
  Reply again = import(zip, {"X-Corvale-Force-Older: 1"});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(parsed(again.body)["importedSongCount"], 0);
  EXPECT_EQ(parsed(again.body)["updatedSongCount"], 2);
  Json after = library()[0]["songs"];
  ASSERT_EQ(after.size(), 2u) << "no duplicates";
  EXPECT_EQ(after[0]["id"], songs[0]["id"]);
}

TEST_F(FlowPackageRoutes, ImportRefusalsInCheckOrderChangeNothing) {
  seed();
  Json good = exported_manifest();
  fresh_instance();
  // The slot holds something, so a refusal that cleared or partly replaced it would show in the
  // comparison below.
  set_slot("flow1", Json::array({SCRIPTURE}));
  Json library_before = library();
  Json flows_before = store_value("meetingFlows");
  // Each case changes its own copy of a valid manifest, so a refusal can come only from that one
  // change.
  auto with = [&](const std::function<void(Json&)>& change) {
    Json manifest = good;
    change(manifest);
    return manifest;
  };
  // Each of the 201 entries is valid by itself, so only their number can be refused.
  Json items_201 = Json::array();
  for (int i = 0; i < 201; ++i) items_201.push_back(SCRIPTURE);
  struct Case {
    const char* name;
    std::string zip;
    std::string error;
  };
  // Each case breaks one thing, and the message shows which check refused it. For the version the
  // written form counts: the number 1.0 and the text "1.0" are both refused, although 1.0 equals 1
  // as a number.
  for (const Case& c : std::vector<Case>{
           {"no manifest", zip_bytes({{"other.txt", "x"}}), "ZIP 缺少有效的 manifest.json"},
           {"manifest not an object", zip_bytes({{"manifest.json", "[]"}}), "ZIP 清单无效"},
           {"version 1.0", flow_zip(with([](Json& m) { m["version"] = 1.0; })), "不是澄岚投屏流程 ZIP"},
           {"version text 1.0", flow_zip(with([](Json& m) { m["version"] = "1.0"; })), "不是澄岚投屏流程 ZIP"},
           {"format in other case", flow_zip(with([](Json& m) { m["format"] = "Corvale-Flow-Package"; })), "不是澄岚投屏流程 ZIP"},
           {"201 items", flow_zip(with([&](Json& m) { m["flow"]["items"] = items_201; })), "流程 ZIP 的流程数据无效"},
           {"item of another type", flow_zip(with([](Json& m) { m["flow"]["items"].push_back({{"type", "hymn"}}); })),
            "流程 ZIP 的流程数据无效"},
           {"41-character name", flow_zip(with([](Json& m) { m["flow"]["name"] = std::string(41, 'n'); })),
            "流程 ZIP 的名称或备注过长"},
           {"4001-character memo", flow_zip(with([](Json& m) { m["flow"]["memo"] = std::string(4001, 'm'); })),
            "流程 ZIP 的名称或备注过长"},
           {"no dependencies", flow_zip(with([](Json& m) { m.erase("dependencies"); })), "流程 ZIP 的引用内容无效"},
           {"repeated source key",
            flow_zip(with([](Json& m) { m["dependencies"]["songs"][1]["sourceSongId"] = "i1"; })), "流程 ZIP 的引用内容无效"},
           {"empty source song id", flow_zip(with([](Json& m) { m["dependencies"]["songs"][0]["sourceSongId"] = ""; })),
            "流程 ZIP 的引用内容无效"},
           {"dependency nobody references",
            flow_zip(with([](Json& m) {
              // A copy of a valid dependency under a new source id passes the checks on single
              // items. It is refused because no flow entry refers to it.
              Json extra = m["dependencies"]["songs"][0];
              extra["sourceSongId"] = "spare";
              extra["name"] = "Spare";
              m["dependencies"]["songs"].push_back(extra);
            })),
            "流程 ZIP 的引用内容不完整"},
           {"no assets", flow_zip(with([](Json& m) { m.erase("assets"); })), "流程 ZIP的图片清单无效"},
           {"GIF image",
            flow_zip(with([](Json& m) {
                       // The id, the asset map and the file in the ZIP agree with each other, so
                       // the image format alone is at fault. The error puts the inner reason after
                       // the outer one.
                       m["dependencies"]["songs"][1]["media"]["images"] = {{{"mediaId", std::string(32, 'a')}}};
                       m["assets"]["lyricsMedia"] = {{std::string(32, 'a'), "images/a.gif"}};
                     }),
                     {}, {{"images/a.gif", GIF_BYTES}}),
            "流程 ZIP包含无法压缩的图片：流程 ZIP包含无效图片格式"},
           {"not a ZIP", "plain text, not an archive", "流程 ZIP 无效或已损坏"},
       }) {
    SCOPED_TRACE(c.name);
    Reply refused = import(c.zip);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(parsed(refused.body)["error"], c.error);
    // Checked after each case, so a refusal that had already added items to the library would be
    // caught at the case that did it.
    EXPECT_EQ(library(), library_before);
    EXPECT_EQ(store_value("meetingFlows"), flows_before);
  }
  Reply empty = import("");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(parsed(empty.body)["error"], "流程 ZIP 为空或过大");
  // The package is valid here and in the next import, so the status can come only from the
  // revision, or from the performance lock below.
  Reply stale = import(flow_zip(good, exported), {"X-Corvale-Flow-Revision: 9999"});
  EXPECT_EQ(stale.status, 409);
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["performanceLocked"] = true;
  }
  Reply locked = import(flow_zip(good, exported));
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(parsed(locked.body)["error"], "演出保护已开启");
  EXPECT_EQ(store_value("meetingFlows"), flows_before);
}

TEST_F(FlowPackageRoutes, AcceptedEdgesOfTheChecks) {
  seed();
  Json good = exported_manifest();
  fresh_instance();
  Json manifest = good;
  // A version given as text may have spaces around it, whereas "1.0" is refused.
  manifest["version"] = " 1 ";
  // The name is trimmed before it is measured: 44 characters with the spaces, 40 without, which
  // just fits.
  manifest["flow"]["name"] = "  " + std::string(40, 'n') + "  ";
  // The memo is measured with its spaces and reaches exactly 4000. It is stored with them, while
  // 4001 characters are refused.
  manifest["flow"]["memo"] = std::string(3998, 'm') + "  ";
  Reply loaded = import(flow_zip(manifest, exported));
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(store_value("meetingFlowMemos")["flow1"], std::string(3998, 'm') + "  ");
  EXPECT_EQ(store_value("meetingFlowNames")["flow1"], std::string(40, 'n'));
}

TEST_F(FlowPackageRoutes, TargetSlotAndNewerDataProtection) {
  seed();
  Json good = exported_manifest();
  fresh_instance();
  Json named_b = good;
  // The slot is chosen by the name in the package, so this one goes to flow2, which also becomes
  // the active slot.
  named_b["flow"]["name"] = "b";
  Reply into_b = import(flow_zip(named_b, exported));
  ASSERT_EQ(into_b.status, 200) << into_b.body;
  EXPECT_EQ(parsed(into_b.body)["targetFlowId"], "flow2");
  EXPECT_EQ(store_value("activeMeetingFlowId"), "flow2");

  Json unknown = good;
  unknown["flow"]["name"] = "Nobody";
  // No slot has this name, so the import falls back to the active slot. That is flow2 only because
  // of the import before it.
  EXPECT_EQ(parsed(import(flow_zip(unknown, exported)).body)["targetFlowId"], "flow2") << "the active slot";

  // flow1 holds entries changed after the package's time.
  set_store("meetingFlowModifiedTimes", "flow1", 1800000000000);
  Json before = store_value("meetingFlows")["flow1"];
  set_slot("flow1", Json::array({SCRIPTURE}));
  // The slot changed at 1800000000000 and the package claims 1700000000000, so it counts as older.
  // That is an answer with status 200, not an error, and the slot stays as it was.
  Reply older = import(flow_zip(good, exported), {"X-Corvale-Backup-Time: 1700000000000"});
  ASSERT_EQ(older.status, 200);
  EXPECT_EQ(parsed(older.body),
            (Json{{"ok", true}, {"older", true}, {"backupTime", 1700000000000}, {"targetFlowId", "flow1"}, {"revision", parsed(older.body)["revision"]}}));
  EXPECT_EQ(store_value("meetingFlows")["flow1"], Json::array({SCRIPTURE}));
  // Only "1" is taken as consent to replace newer data; "true" gets the same answer as no header.
  EXPECT_EQ(parsed(import(flow_zip(good, exported), {"X-Corvale-Backup-Time: 1700000000000", "X-Corvale-Force-Older: true"}).body)["older"],
            true);
  Reply forced = import(flow_zip(good, exported), {"X-Corvale-Backup-Time: 1700000000000", "X-Corvale-Force-Older: 1"});
  EXPECT_FALSE(parsed(forced.body).contains("older"));
  EXPECT_EQ(parsed(forced.body)["targetFlowId"], "flow1");
  // Without a claimed time the upload's own time is newer than any stored change.
  set_store("meetingFlowModifiedTimes", "flow1", 1700000000000);
  EXPECT_FALSE(parsed(import(flow_zip(good, exported)).body).contains("older"));
}

TEST_F(FlowPackageRoutes, LibraryLimitsAndMerge) {
  seed();
  Json good = exported_manifest();
  fresh_instance();
  // A matching unlocked item inside a locked playlist refuses; a locked item is pointed at as it is.
  apply_library(library_document(
      {{{"id", "only"}, {"name", "Only"}, {"locked", false}, {"songs", Json::array()}},
       {{"id", "L"}, {"name", "P"}, {"locked", true}, {"songs", {text_song("x1", "奇异恩典", 5)}}}},
      "only"));
  // The matching item sits in playlist "L", not in the active one, so the search covers other
  // playlists too. Updating it would change a locked playlist, and the error names that playlist
  // by its name, "P".
  Reply locked = import(flow_zip(good, exported));
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(parsed(locked.body)["error"], "歌单已锁定：P");

  Json filler = Json::array();
  // With 299 items in place, the package's two new items would make 301, over the limit of 300.
  for (int i = 0; i < 299; ++i) filler.push_back(text_song("f" + std::to_string(i), "F" + std::to_string(i), 1));
  apply_library(library_document({{{"id", "only"}, {"name", "Only"}, {"locked", false}, {"songs", filler}}}, "only"));
  Reply full = import(flow_zip(good, exported));
  EXPECT_EQ(full.status, 400);
  EXPECT_EQ(parsed(full.body)["error"], "当前歌单不能超过 300 项");

  Json long_song = text_song("big", "Big", 1000);
  Json many = Json::array();
  // Twenty songs of 1000 lines make exactly 20000. Each needs its own id and name.
  for (int i = 0; i < 20; ++i) {
    Json song = long_song;
    song["id"] = "b" + std::to_string(i);
    song["name"] = "Big" + std::to_string(i);
    many.push_back(song);
  }
  apply_library(library_document({{{"id", "only"}, {"name", "Only"}, {"locked", false}, {"songs", Json::array()}},
                                  {{"id", "full"}, {"name", "Full"}, {"locked", false}, {"songs", many}}},
                                 "only"));
  // This package adds no lines, so the library's own total decides: 20000 passes, and the one line
  // added below makes 20001, which is refused.
  Json scripture_only = good;
  scripture_only["flow"]["items"] = Json::array({SCRIPTURE});
  scripture_only["dependencies"]["songs"] = Json::array();
  scripture_only["assets"]["lyricsMedia"] = Json::object();
  EXPECT_EQ(import(flow_zip(scripture_only, exported)).status, 200) << "exactly 20000 lines pass";
  {
    // A library over the limit cannot be loaded from a file; it is made in place.
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["playlists"][1]["songs"].push_back(text_song("one", "One", 1));
  }
  Reply lines = import(flow_zip(scripture_only, exported), {"X-Corvale-Force-Older: 1"});
  EXPECT_EQ(lines.status, 400);
  EXPECT_EQ(parsed(lines.body)["error"], "歌单复制后的诗歌总行数不能超过 20000");

  // An existing unlocked item keeps its id and lock flag and takes the package's content; a
  // locked one is only pointed at.
  Json kept = text_song("mine", " 奇异恩典 ", 7);
  std::string own_image = store_media(jpeg_picture(8, 8));
  Json locked_gallery = package_gallery_item("mg", "图集", {own_image});
  locked_gallery["locked"] = true;
  apply_library(library_document({{{"id", "only"}, {"name", "Only"}, {"locked", false}, {"songs", {kept, locked_gallery}}}}, "only"));
  Json titled = good;
  // Gives a title to one of the two entries for the same song. Entry 1 must keep it, while entry 3
  // takes the item's name.
  titled["flow"]["items"][1]["title"] = "开场";
  Reply merged = import(flow_zip(titled, exported), {"X-Corvale-Force-Older: 1"});
  ASSERT_EQ(merged.status, 200) << merged.body;
  // Only the song counts as updated. The locked gallery is neither updated nor imported, yet entry
  // 2 points at it.
  EXPECT_EQ(parsed(merged.body)["updatedSongCount"], 1);
  EXPECT_EQ(parsed(merged.body)["importedSongCount"], 0);
  Json songs = library()[0]["songs"];
  EXPECT_EQ(songs[0]["id"], "mine");
  EXPECT_EQ(songs[0]["name"], "奇异恩典");
  EXPECT_EQ(songs[0]["lines"].size(), 2u);
  ASSERT_EQ(songs[1]["media"]["images"].size(), 1u) << "the locked gallery is unchanged";
  EXPECT_EQ(songs[1]["media"]["images"][0]["mediaId"], own_image);
  Json slot = store_value("meetingFlows")["flow1"];
  EXPECT_EQ(slot[1]["title"], "开场");
  EXPECT_EQ(slot[3]["title"], "奇异恩典");
  EXPECT_EQ(slot[2]["songId"], "mg");

  // A locked active playlist refuses only when something must be appended to it.
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["playlists"][0]["locked"] = true;
    // Now both matching items are locked, so the import just points at them and succeeds although
    // the playlist is locked.
    LYRICS["playlists"][0]["songs"][0]["locked"] = true;
  }
  EXPECT_EQ(import(flow_zip(titled, exported), {"X-Corvale-Force-Older: 1"}).status, 200);
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Without the song, the import would have to append it to the locked playlist, and that is
    // refused.
    LYRICS["playlists"][0]["songs"].erase(0);
  }
  Reply appending = import(flow_zip(titled, exported), {"X-Corvale-Force-Older: 1"});
  EXPECT_EQ(appending.status, 423);
  EXPECT_EQ(parsed(appending.body)["error"], "歌单已锁定：Only");
}

TEST_F(FlowPackageRoutes, BackupWritesOneSameNamedFile) {
  seed();
  Reply without = post("/api/flow/backup", "{}");
  // A slot without a backup folder is not an error: the reply tells the page to download the
  // package instead.
  EXPECT_EQ(parsed(without.body)["download"], true);
  ASSERT_EQ(set_folder("backupDirectory", "sunday").status, 200);
  Reply first = post("/api/flow/backup", "{}");
  ASSERT_EQ(first.status, 200) << first.body;
  Reply second = post("/api/flow/backup", "{}");
  ASSERT_EQ(second.status, 200) << second.body;
  Json reply = parsed(second.body);
  EXPECT_EQ(reply["saved"], true);
  EXPECT_EQ(reply["filename"], "A.zip");
  fs::path file = root() / "sunday" / "A.zip";
  auto mtime = fs::last_write_time(file);
  // The reported backup time is the file's own modification time in milliseconds, so the file
  // clock is converted to the system clock before comparing.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
  EXPECT_EQ(reply["backupTime"], ms);
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(root() / "sunday")) names.push_back(item.path().filename().string());
  // The second backup replaces the first under the same name, and no temporary file stays beside
  // it.
  EXPECT_EQ(names, std::vector<std::string>{"A.zip"});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  Json flows = flow_view()["flows"];
  EXPECT_EQ(flows[0]["backupTime"], ms);

  // A name of dots alone cannot serve as a file name, so a substitute with a suffix is used.
  set_store("meetingFlowNames", "flow1", "...");
  Reply dotted = post("/api/flow/backup", "{}");
  EXPECT_EQ(parsed(dotted.body)["filename"], "A-ab5df625bc76.zip");

  // A directory standing where the file must go: the replace fails and nothing is left over.
  set_store("meetingFlowNames", "flow1", "Blocked");
  // A file cannot be renamed over a directory, so the backup fails at its last step, when the
  // temporary file already exists and has to be cleaned up.
  fs::create_directory(root() / "sunday" / "Blocked.zip");
  Reply blocked = post("/api/flow/backup", "{}");
  EXPECT_EQ(blocked.status, 400);
  EXPECT_TRUE(fs::is_directory(root() / "sunday" / "Blocked.zip"));
  for (const auto& item : fs::directory_iterator(root() / "sunday"))
    EXPECT_EQ(item.path().filename().string().find(".tmp-"), std::string::npos) << item.path();
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // The folder replaced by a link leading out of the root while the server runs.
  fs::remove_all(root() / "sunday");
  // The configured folder name still reads the same, but it now leads outside the root. The backup
  // is refused with the message for a slot that has no folder.
  fs::create_directory_symlink(scratch.path(), root() / "sunday");
  Reply outside = post("/api/flow/backup", "{}");
  EXPECT_EQ(outside.status, 400);
  EXPECT_EQ(parsed(outside.body)["error"], "请先指定当前流程的备份目录");
}

TEST_F(FlowPackageRoutes, RestoreRepliesCarryTheFlowViewAfterOk) {
  seed();
  ASSERT_EQ(set_folder("backupDirectory", "sunday").status, 200);
  ASSERT_EQ(post("/api/flow/backup", "{}").status, 200);
  ASSERT_EQ(set_folder("importDirectory", "sunday").status, 200);
  Reply exported = get("/api/flow/export");
  ASSERT_EQ(exported.status, 200);
  struct Case { const char* name; std::function<Reply()> restore; std::vector<std::string> keys; };
  // The cases differ in one key: the assigned folder also reports the file it loaded, placed
  // before the revision.
  for (const Case& c : std::vector<Case>{
           {"upload", [&] { return import(exported.body, {"X-Corvale-Force-Older: 1"}); },
            {"ok", "flow", "importedSongCount", "updatedSongCount", "targetFlowId", "revision"}},
           {"assigned folder", [&] { return post("/api/flow/load-assigned", Json{{"forceOlder", true}}.dump()); },
            {"ok", "flow", "importedSongCount", "updatedSongCount", "targetFlowId", "filename", "revision"}},
       }) {
    SCOPED_TRACE(c.name);
    Reply restored = c.restore();
    ASSERT_EQ(restored.status, 200) << restored.body;
    Json reply = parsed(restored.body);
    EXPECT_EQ(keys_of(reply), c.keys);
    // The view is the slot as restored, the same the flow route answers with now.
    EXPECT_EQ(reply["flow"].dump(), projection::meeting_flow_view().dump());
    EXPECT_EQ(reply["flow"]["items"].size(), 4u);
  }
}

TEST_F(FlowPackageRoutes, DeleteAndLoadAssignedBackups) {
  seed();
  ASSERT_EQ(set_folder("backupDirectory", "sunday").status, 200);
  // Deleting a backup is allowed only while the slot is empty, so entries cannot lose their saved
  // copy by this route.
  Reply with_entries = post("/api/flow/delete-backup", "{}");
  EXPECT_EQ(with_entries.status, 400);
  EXPECT_EQ(parsed(with_entries.body)["error"], "请先手动清空当前流程");
  ASSERT_EQ(post("/api/flow/backup", "{}").status, 200);
  Json backup_time = store_value("meetingFlowBackupTimes")["flow1"];

  // The backup folder set above does not serve for loading; the load folder has to be assigned
  // separately.
  Reply no_load = post("/api/flow/load-assigned", "{}");
  EXPECT_EQ(no_load.status, 400);
  EXPECT_EQ(parsed(no_load.body)["error"], "当前流程未指定载入目录");
  ASSERT_EQ(set_folder("importDirectory", "sunday").status, 200);
  set_slot("flow1", Json::array({SCRIPTURE}));
  set_store("meetingFlowModifiedTimes", "flow1", 9000000000000);
  // The JSON body needs a real true: the number 1 does not force, unlike the text "1" in the
  // upload's header. The slot's time lies far ahead, so the backup counts as older.
  Reply older = post("/api/flow/load-assigned", Json{{"forceOlder", 1}}.dump());
  ASSERT_EQ(older.status, 200) << older.body;
  EXPECT_EQ(parsed(older.body)["older"], true);
  EXPECT_EQ(parsed(older.body)["filename"], "A.zip");
  Reply loaded = post("/api/flow/load-assigned", Json{{"forceOlder", true}}.dump());
  ASSERT_EQ(loaded.status, 200) << loaded.body;
  EXPECT_EQ(parsed(loaded.body)["filename"], "A.zip");
  EXPECT_EQ(store_value("meetingFlows")["flow1"].size(), 4u);

  set_store("meetingFlowNames", "flow1", "Renamed");
  // The file is looked up under the slot's current name, so after the rename A.zip no longer
  // matches. A missing file gives 404, a missing folder 400.
  Reply renamed = post("/api/flow/load-assigned", "{}");
  EXPECT_EQ(renamed.status, 404);
  EXPECT_EQ(parsed(renamed.body)["error"], "指定载入目录中没有同名流程备份");
  fs::remove_all(root() / "sunday");
  Reply gone = post("/api/flow/load-assigned", "{}");
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(parsed(gone.body)["error"], "流程载入目录不存在：" + (root() / "sunday").string());

  // Deleting: a missing file keeps the time; success removes it and raises no revision.
  set_store("meetingFlowNames", "flow1", "A");
  // Emptying the slot gets past the first check, so the missing file is what the next call
  // reports.
  set_slot("flow1", Json::array());
  fs::create_directories(root() / "sunday");
  Reply missing = post("/api/flow/delete-backup", "{}");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(parsed(missing.body)["error"], "未找到备份文件");
  EXPECT_EQ(store_value("meetingFlowBackupTimes")["flow1"], backup_time);
  // The content is no archive: deleting goes by the name and does not need a readable package.
  write_file_atomic(root() / "sunday" / "A.zip", "zip");
  std::int64_t revision = flow_revision();
  Reply deleted = post("/api/flow/delete-backup", "{}");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(parsed(deleted.body)["filename"], "A.zip");
  EXPECT_FALSE(fs::exists(root() / "sunday" / "A.zip"));
  EXPECT_FALSE(store_value("meetingFlowBackupTimes").contains("flow1"));
  EXPECT_EQ(flow_revision(), revision);

  std::string lan = lan_cookie("access-pw-1");
  for (const char* path : {"/api/flow/delete-backup", "/api/flow/load-assigned"}) {
    SCOPED_TRACE(path);
    // A signed-in request through the proxy is still refused, as these routes are for the local
    // machine. Without the cookie the sign-in check answers first, with 401.
    Reply remote = post(path, "{}", proxied({lan}));
    EXPECT_EQ(remote.status, 403);
    EXPECT_EQ(parsed(remote.body)["error"], "Local access required");
    EXPECT_EQ(post(path, "{}", proxied()).status, 401);
  }
}

TEST_F(FlowPackageRoutes, StartupLoadReplacesAssignedSlotsAndReports) {
  seed();
  set_store("meetingFlowNames", "flow2", "C-not");
  set_slot("flow2", Json::array({SCRIPTURE}));
  ASSERT_EQ(set_folder("backupDirectory", "one").status, 200);
  ASSERT_EQ(post("/api/flow/backup", "{}").status, 200);
  fs::create_directories(root() / "three");
  fs::create_directories(root() / "two");
  // Each slot stands for one outcome: flow1 has a backup, flow2 loses its folder afterwards, and
  // flow3 has an empty folder.
  for (const auto& [slot, folder] : {std::pair{"flow1", "one"}, std::pair{"flow2", "two"}, std::pair{"flow3", "three"}})
    ASSERT_EQ(set_folder("importDirectory", folder, slot).status, 200);
  fs::remove_all(root() / "two");
  {
    std::lock_guard guard(STORE_LOCK);
    STORE["activeMeetingFlowId"] = "flow3";
    STORE["meetingFlowModifiedTimes"]["flow1"] = 9000000000000;
    STORE["meetingFlows"]["flow1"] = Json::array({SCRIPTURE});
  }
  flow::StartupFlowLoad load = flow::load_assigned_flow_backups_on_startup();
  EXPECT_EQ(load.loaded, 1);
  // Only the missing folder is an error. The empty folder of flow3 is passed over without a
  // report.
  EXPECT_EQ(load.errors, std::vector<std::string>{"流程载入目录不存在：" + (root() / "two").string()});
  EXPECT_EQ(store_value("meetingFlows")["flow1"].size(), 4u) << "replaced even though newer";
  // A startup load leaves the active slot alone, whereas an uploaded package makes its target
  // active.
  EXPECT_EQ(store_value("activeMeetingFlowId"), "flow3");

  write_file_atomic(root() / "one" / "A.zip", "damaged");
  load = flow::load_assigned_flow_backups_on_startup();
  EXPECT_EQ(load.loaded, 0);
  // A damaged package is reported with its file name in front. It comes first because flow1 is
  // handled before flow2, whose folder is still missing.
  EXPECT_EQ(load.errors.front(), "A.zip：流程 ZIP 无效或已损坏");
}
