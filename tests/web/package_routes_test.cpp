// The package routes from outside: the real server on 127.0.0.1 with raw HTTP requests, each
// instance a folder of its own, packages read back with the package reader and handmade ZIPs.
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "common/errors.h"
#include "common/safe_int.h"
#include "core/limits.h"
#include "core/state_access.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_file.h"
#include "lyrics/library_state.h"
#include "lyrics/library_views.h"
#include "lyrics/media_fixtures.h"
#include "packages/local_backup.h"
#include "packages/local_backup_restore.h"
#include "packages/zip_fixtures.h"
#include "projection/lyrics_console_view.h"
#include "security/password_digest.h"
#include "store/settings_save.h"
#include "web/backup_guard.h"
#include "web/package_routes.h"
#include "web/package_support.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// Takes STATE_LOCK because the server's handlers run in this same process and may change the state
// meanwhile. A counter that is absent reads as 0.
std::int64_t state_counter(const char* key) {
  std::lock_guard guard(STATE_LOCK);
  return safe_int(member(STATE, key), 0);
}

Json file_json(const fs::path& path) { return Json::parse(read_file(path)); }

// Walks the backup's own table of secret fields, section by section, and collects the string
// values under keys of the form section.field. Absent or non-string values are left out, so
// settings stripped of passwords give an empty object.
Json secrets_of(const Json& settings) {
  Json found = Json::object();
  for (const auto& [section, fields] : local_backup_secret_fields().items())
    for (const Json& field : fields)
      if (member(member(settings, section), field.get<std::string>()).is_string())
        found[section + "." + field.get<std::string>()] = member(member(settings, section), field.get<std::string>());
  return found;
}

// Runs the server inside the test process, so a test can mix HTTP requests with direct calls into
// the globals the handlers use. use_instance switches those globals between folder a, the source,
// and folder b, the target; one running server therefore plays both machines in turn. tmp serves
// as TMPDIR, which lets the tests see whether a request left a temporary file behind.
class PackageRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    web::register_package_routes();
    server = std::make_unique<TestServer>();
  }
  // The server goes first, so the hook and the connection rules are put back only after it is
  // gone. Both are globals: left set, they would carry over into the next test.
  void TearDown() override {
    server.reset();
    packages::LOCAL_BACKUP_RESTORE_STEP_HOOK = nullptr;
    web::CONNECTION_RULES = {};
  }
  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("GET", target, std::move(headers)));
  }
  Reply post(std::string_view target, const std::string& body, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("POST", target, std::move(headers), body));
  }

  // Instance A: passwords everywhere, settings of its own (theme, port), two playlists (3 + 1
  // items) whose two galleries share an image, a PNG among the gallery images, a background in
  // slot 2 and a sermon logo.
  void seed_source() {
    // Settings are written and loaded first, and the images are stored before the library is
    // built, because the gallery items refer to the ids that storing returns. The ids stay in the
    // fixture for later comparison.
    use_instance(a.path());
    Json settings = secret_settings("a");
    settings["favorites"] = Json::array();
    settings["theme"] = "dark";
    settings["clearOnLoad"] = true;
    settings["network"]["port"] = 12345;
    write_file_atomic(DATA_PATH, settings.dump());
    store::load_data();
    jpeg_id = store_media(jpeg_picture(64, 48));
    png_id = store_media(transparent_png(40, 30));
    apply_library(library_document(
        {{{"id", "p1"}, {"name", "主日崇拜"}, {"locked", false},
          {"songs", {package_text_item("s1", "奇异恩典"), package_gallery_item("g1", "图集一", {jpeg_id, png_id}), package_gallery_item("g2", "图集二", {png_id})}}},
         {{"id", "p2"}, {"name", "晚间"}, {"locked", false}, {"songs", {package_text_item("s2", "Amazing")}}}},
        "p1"));
    std::lock_guard guard(SAVE_IO_LOCK);
    lyrics::save_lyrics_background_image(2, transparent_png(16, 16));
    lyrics::save_sermon_logo(jpeg_picture(12, 12));
  }
  // Instance B: passwords of its own, a gallery image only its library uses, a slot-1 background.
  void seed_target(const std::function<Json()>& playlists = nullptr) {
    // Without a function the library is one playlist with one gallery. A test that needs name
    // clashes passes its own playlists; the function is called only after own_image is set, so it
    // can use that id. The id "only" is handed over in both cases, so such playlists must contain
    // it.
    use_instance(b.path());
    write_file_atomic(DATA_PATH, secret_settings("b").dump());
    store::load_data();
    own_image = store_media(jpeg_picture(20, 20));
    apply_library(library_document(
        !playlists ? Json{{{"id", "only"}, {"name", "Only"}, {"locked", false}, {"songs", {package_gallery_item("gb", "B", {own_image})}}}}
                   : playlists(),
        "only"));
    {
      // The lock covers just the background image; the block ends it before the two saves below.
      std::lock_guard guard(SAVE_IO_LOCK);
      lyrics::save_lyrics_background_image(1, jpeg_picture(10, 10));
    }
    // Settings and library are written out at once, since snapshot() compares files and needs the
    // library file to exist.
    store::save_data(true);
    lyrics::save_lyrics_library_file();
  }
  fs::path media(const TempDir& instance) const { return instance.path() / "lyrics-media" / "images"; }
  // Instance A with one gallery of `count` 16 MiB images. Loopback sockets here buffer up to 36
  // MiB between server and client, so a backup that its client does not read stops before its
  // third image.
  std::vector<std::string> seed_large_gallery(int count) {
    // The files are written straight into the media folder and are not real JPEGs: an export
    // passes their bytes on as they are. Ids are one digit repeated 32 times, "111…" for the first
    // and "666…" for the sixth, so count must stay below 10 to keep them digits.
    use_instance(a.path());
    std::vector<std::string> ids;
    std::string noise(16 * 1048576, 'n');
    fs::create_directories(media(a));
    for (int i = 1; i <= count; ++i) {
      std::string id(32, static_cast<char>('0' + i));
      write_file_atomic(media(a) / (id + ".jpg"), noise);
      ids.push_back(id);
    }
    apply_library(library_document({{{"id", "p"}, {"name", "P"}, {"locked", false}, {"songs", {package_gallery_item("g", "G", ids)}}}}, "p"));
    return ids;
  }
  void wait_for_backup_end() {
    // Polls 400 times at 50 ms, so it gives up after about 20 seconds; the expectation after the
    // loop then reports a backup that is still running instead of letting the test hang.
    for (int i = 0; i < 400 && web::local_backup_operation_active(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(web::local_backup_operation_active());
  }
  // Gallery images that came in a package: recompressed JPEGs stored on instance B under the
  // content ids of their new bytes, none keeping the id it had on instance A.
  void expect_restored_images(const Json& images, std::size_t count) {
    // An ASSERT in a helper ends only the helper, not the test that called it; here it keeps a
    // wrong image list from being walked.
    ASSERT_EQ(images.size(), count);
    for (const Json& image : images) {
      SCOPED_TRACE(image.dump());
      std::string id = image["mediaId"];
      EXPECT_NE(id, jpeg_id);
      EXPECT_NE(id, png_id);
      fs::path file = media(b) / (id + ".jpg");
      ASSERT_TRUE(fs::exists(file));
      // Computing the id again from the stored bytes shows that the file name belongs to the
      // recompressed content and was not taken over from the package.
      EXPECT_EQ(lyrics::lyrics_media_content_id(read_file(file)), id);
    }
  }
  fs::path appearance(const TempDir& instance) const { return instance.path() / "assets" / "appearance"; }
  fs::path library_file(const TempDir& instance) const { return instance.path() / "corvale-lyrics-library.json"; }

  // What a failed restore must leave exactly as it was.
  struct Snapshot {
    // Of the library file only the playlists are kept, so its other fields may differ between two
    // equal snapshots. The two maps hold file names with their bytes, which makes an added, lost
    // or altered image show up.
    Json settings, library;
    std::map<std::string, std::string> appearance, media;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot(const TempDir& instance) {
    Json library = file_json(library_file(instance));
    return {file_json(instance.path() / "corvale-store.json"), library["playlists"], folder_files(appearance(instance)),
            folder_files(media(instance))};
  }

  HandlerEnvironment env;
  // The order matters: members are built as declared, and tmpdir below reads the path of tmp.
  // Destruction runs the other way round, so the variable goes before the folder it names.
  TempDir tmp, a, b;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  std::unique_ptr<TestServer> server;
  std::string jpeg_id, png_id, own_image;
};

// A handmade package: the manifest with `change` applied, then the further entries.
std::string manifest_zip(Json manifest, const std::function<void(Json&)>& change, std::vector<ZipEntry> more) {
  // The change runs before the manifest is turned into text, and the manifest is put ahead of the
  // other entries. The function must be callable, since an empty std::function throws here;
  // callers with nothing to change pass a lambda that does nothing.
  change(manifest);
  more.insert(more.begin(), ZipEntry{"manifest.json", manifest.dump()});
  return zip_bytes(more);
}

// A local backup of one plain playlist.
std::string backup_zip(const std::function<void(Json&)>& change, std::vector<ZipEntry> more = {}) {
  // Valid as it stands, so a refusal comes from what the case changed. It holds one playlist with
  // one text item and no images, which is where the counts of 1 in an accepted import come from.
  return manifest_zip({{"format", "corvale-dock-local-backup"},
                       {"version", 3},
                       {"createdAt", "2026-01-01T00:00:00Z"},
                       {"settings", Json::object()},
                       {"lyricsLibrary", library_document({{{"id", "x"}, {"name", "X"}, {"locked", false}, {"songs", {package_text_item("x1", "X1")}}}}, "x")},
                       {"assets", {{"lyricsMedia", Json::object()}, {"appearance", Json::object()}}}},
                      change, std::move(more));
}

// A playlist package of one lyrics item.
std::string playlist_zip(const std::function<void(Json&)>& change, std::vector<ZipEntry> more = {}) {
  // The item carries a name and lines but no id, and the image map is empty but present, because a
  // package without it is refused. Unchanged, the package imports with status 200.
  return manifest_zip({{"format", "corvale-playlist-package"}, {"version", 1}, {"createdAt", "2026-01-01T00:00:00Z"},
                       {"playlist", {{"format", "corvale-playlist"}, {"version", 1}, {"performanceLocked", false},
                                     {"songs", {{{"name", "新歌"}, {"lines", {"一"}}}}}, {"name", "新歌单"}}},
                       {"assets", {{"lyricsMedia", Json::object()}}}},
                      change, std::move(more));
}

}  // namespace

TEST_F(PackageRoutes, LocalBackupMovesAnInstanceAndKeepsTheTargetsPasswords) {
  seed_source();
  Reply exported = get("/api/local-backup/export");
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 300);
  EXPECT_EQ(exported.header("Content-Type"), "application/zip");
  EXPECT_EQ(exported.header("Content-Length"), std::to_string(exported.body.size()));
  std::string disposition = exported.header("Content-Disposition");
  EXPECT_TRUE(disposition.rfind("attachment; filename=download.zip; filename*=UTF-8''CorvaleDock-backup-", 0) == 0) << disposition;
  // The timestamp varies from run to run, so the name is checked by its prefix and its total
  // length: the sample's 20260101-000000 stands for 15 characters of date and time.
  EXPECT_EQ(disposition.size(), std::string("attachment; filename=download.zip; filename*=UTF-8''CorvaleDock-backup-20260101-000000.zip").size());
  EXPECT_TRUE(temporary_files(tmp.path()).empty());

  ReadPackage package = read_package(exported.body, tmp.path() / "read.zip");
  std::vector<std::string> keys;
  for (const auto& [key, value] : package.manifest.items()) keys.push_back(key);
  // Compared as a list, so the order of the manifest's keys is part of the check, not just their
  // presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "createdAt", "settings", "lyricsLibrary", "assets"}));
  EXPECT_EQ(package.manifest["version"], 3);
  EXPECT_EQ(secrets_of(package.manifest["settings"]), Json::object());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : package.entries) names.push_back(name);
  // The image entries are expected in order of their ids, not in gallery order. Which id is
  // smaller depends on the picture bytes, so the test works it out. The PNG is used by both
  // galleries yet appears once, which makes five entries with the manifest and the two appearance
  // files.
  std::string first = std::min(jpeg_id, png_id), second = std::max(jpeg_id, png_id);
  auto ext = [&](const std::string& id) { return id == jpeg_id ? ".jpg" : ".png"; };
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "lyrics-media/" + first + ext(first),
                                             "lyrics-media/" + second + ext(second),
                                             "assets/appearance/lyrics-background-2.png", "assets/appearance/sermon-logo.jpg"}));
  EXPECT_NE(package.entries[0].second.find("主日崇拜"), std::string::npos);
  EXPECT_EQ(package.entries[0].second.back(), '\n');
  // The reader's working file lies in the folder that is later checked for leftovers, so it is
  // removed here.
  fs::remove(tmp.path() / "read.zip");

  seed_target();
  Json target_secrets = secrets_of(file_json(b.path() / "corvale-store.json"));
  // Guards the comparison after the import: with no passwords on the target, "unchanged" would
  // hold for two empty objects and prove nothing. The check that the two instances' settings
  // differ has the same purpose.
  ASSERT_FALSE(target_secrets.empty());
  // Both sides go through the filter the backup itself uses, so the passwords, which must stay
  // different, do not disturb the comparison of everything else.
  Json source_settings = packages::_local_backup_settings(file_json(a.path() / "corvale-store.json"));
  ASSERT_NE(packages::_local_backup_settings(file_json(b.path() / "corvale-store.json")), source_settings);
  // Read after seed_target, because seeding touches the same state. The restore may then raise
  // each of the three revisions by exactly one, however many parts it replaces.
  std::int64_t lyrics_rev = state_counter("lyricsRev"), store_rev = state_counter("storeRev"), flow_rev = state_counter("flowRev");

  Reply restored = post("/api/local-backup/import", exported.body);
  ASSERT_EQ(restored.status, 200) << restored.body;
  // Two playlists, 3 + 1 items, and two appearance files: the slot-2 background and the logo.
  EXPECT_EQ(restored.json(), (Json{{"ok", true}, {"playlistCount", 2}, {"songCount", 4}, {"appearanceCount", 2}}));
  EXPECT_EQ(secrets_of(file_json(b.path() / "corvale-store.json")), target_secrets);
  EXPECT_EQ(packages::_local_backup_settings(file_json(b.path() / "corvale-store.json")), source_settings);
  {
    std::lock_guard guard(CONFIG_LOCK);
    EXPECT_EQ(CONFIG["theme"], "dark");
    EXPECT_EQ(CONFIG["network"]["port"], 12345);
  }
  EXPECT_EQ(folder_files(appearance(b)), folder_files(appearance(a)));
  EXPECT_EQ(state_counter("lyricsRev"), lyrics_rev + 1);
  EXPECT_EQ(state_counter("storeRev"), store_rev + 1);
  EXPECT_EQ(state_counter("flowRev"), flow_rev + 1);
  {
    std::lock_guard guard(STATE_LOCK);
    // Slots count from 1 and the array from 0: index 1 is the background that came with the
    // backup. Index 0 is the one seed_target stored, and it must read 0 because the backup brought
    // no slot-1 image.
    EXPECT_NE(STATE["lyricsBgImages"][1], 0);
    EXPECT_EQ(STATE["lyricsBgImages"][0], 0);
  }

  Json playlists = file_json(library_file(b))["playlists"];
  ASSERT_EQ(playlists.size(), 2u);
  EXPECT_EQ(playlists[0]["name"], "主日崇拜");
  EXPECT_EQ(playlists[1]["name"], "晚间");
  std::vector<std::string> items;
  for (const Json& item : playlists[0]["songs"]) items.push_back(item["name"]);
  EXPECT_EQ(items, (std::vector<std::string>{"奇异恩典", "图集一", "图集二"}));
  const Json& first_gallery = playlists[0]["songs"][1]["media"]["images"];
  const Json& second_gallery = playlists[0]["songs"][2]["media"]["images"];
  // The PNG is second in the first gallery and first in the second one. Both must still point at
  // one stored image after the restore, which is why three references lead to only two files
  // below.
  EXPECT_EQ(first_gallery[1]["mediaId"], second_gallery[0]["mediaId"]);
  EXPECT_EQ(first_gallery[1]["revision"], second_gallery[0]["revision"]);
  std::set<std::string> stored;
  for (const auto& [name, bytes] : folder_files(media(b))) stored.insert(name);
  // Both files end in .jpg, the former PNG too, since the import recompresses gallery images. The
  // set is complete, so the target's own gallery image must have gone with its library.
  EXPECT_EQ(stored, (std::set<std::string>{first_gallery[0]["mediaId"].get<std::string>() + ".jpg",
                                           first_gallery[1]["mediaId"].get<std::string>() + ".jpg"}));
  EXPECT_FALSE(stored.count(own_image + ".jpg"));
  EXPECT_TRUE(temporary_files(tmp.path()).empty());
}

// A restore and the start-up load bring back a library that no console edited: they raise the
// revision, so consoles reload, but leave the change source as it was, so that a console told
// "flow" stays silent. A console's own change, here a playlist import, names itself.
TEST_F(PackageRoutes, ARestoreAndTheStartUpLoadKeepTheLyricsChangeSource) {
  seed_source();
  Reply exported = get("/api/local-backup/export");
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 300);
  seed_target();
  // The cases run in this order on one instance, so the start-up load reads the library file as
  // the restore before it saved it.
  struct Case { const char* change; std::function<void()> make; std::string source_after; };
  for (const Case& c : std::initializer_list<Case>{
           {"local backup restore",
            [&] {
              Reply restored = post("/api/local-backup/import", exported.body);
              EXPECT_EQ(restored.status, 200) << restored.body;
            },
            "flow"},
           {"start-up library load",
            [] {
              Json notices = Json::array();
              std::ostringstream out;
              // Calls the start-up step directly instead of starting a second server; a successful
              // load leaves exactly one notice.
              lyrics::load_lyrics_library_at_startup(notices, out);
              ASSERT_EQ(notices.size(), 1u) << out.str();
              EXPECT_EQ(notices[0]["type"], "lyricsLoaded") << notices.dump();
            },
            "flow"},
           {"playlist import",
            [&] {
              Reply imported = post("/api/lyrics/playlist/import", playlist_zip([](Json&) {}));
              EXPECT_EQ(imported.status, 200) << imported.body;
            },
            "client"}}) {
    SCOPED_TRACE(c.change);
    // Set anew before each case, because the case before may have changed it. Starting from "flow"
    // makes a source left alone distinguishable from one overwritten with "client".
    set_state_value("lyricsChangeSource", "flow");
    const std::int64_t revision = state_counter("lyricsRev");
    c.make();
    // Exactly one step: no raise would leave consoles with the old library, and a second would
    // announce a change that did not happen.
    EXPECT_EQ(state_counter("lyricsRev"), revision + 1);
    EXPECT_EQ(state_value("lyricsChangeSource"), c.source_after);
  }
}

TEST_F(PackageRoutes, LocalBackupRefusalsChangeNothing) {
  seed_target();
  Snapshot before = snapshot(b);
  std::string gif_gallery_id(32, 'c');
  std::string jpeg = jpeg_picture(8, 8), png = transparent_png(8, 8);
  // Replaces the whole appearance map with a single logo entry, so the refusal can only concern
  // that logo.
  auto logo = [](Json& m, const Json& name) { m["assets"]["appearance"] = {{"sermon-logo", name}}; };
  struct Case { std::string what; std::string body; std::string error; std::vector<std::string> headers = {}; };
  // The size cases pad a valid JPEG with zero bytes, so its beginning stays right and only the
  // length is wrong: 2097153 is one byte more than 2 × 1048576. The version cases show that the
  // type counts, not just the value: 3.0 is refused as a number and as text, while the text " 3 "
  // passes at the end of the test.
  for (const Case& c : std::vector<Case>{
           {"empty body", "", "本机备份为空或过大"},
           {"version 3.0", backup_zip([](Json& m) { m["version"] = 3.0; }), "不是 CorvaleDock 本机备份"},
           {"version \"3.0\"", backup_zip([](Json& m) { m["version"] = "3.0"; }), "不是 CorvaleDock 本机备份"},
           {"version true", backup_zip([](Json& m) { m["version"] = true; }), "不是 CorvaleDock 本机备份"},
           {"settings a list", backup_zip([](Json& m) { m["settings"] = Json::array(); }), "本机备份清单无效"},
           {"a library without playlists", backup_zip([](Json& m) { m["lyricsLibrary"]["playlists"] = Json::array(); }),
            "歌单库文件无效"},
           {"a library of 21 playlists",
            backup_zip([](Json& m) {
              // Copies the first playlist until there are 21, one above the limit of 20.
              Json& playlists = m["lyricsLibrary"]["playlists"];
              while (playlists.size() < 21) playlists.push_back(playlists[0]);
            }),
            "歌单数量不能超过 20 个"},
           {"no lyricsMedia", backup_zip([](Json& m) { m["assets"].erase("lyricsMedia"); }), "本机备份的图片清单无效"},
           {"an extra media key", backup_zip([&](Json& m) { m["assets"]["lyricsMedia"][gif_gallery_id] = "lyrics-media/x.jpg"; }),
            "本机备份的图片清单不完整"},
           {"a GIF gallery image",
            backup_zip([&](Json& m) {
              // The gallery item and the map entry name the same id, so the image list is complete
              // and the refusal must come from the image's format.
              m["lyricsLibrary"]["playlists"][0]["songs"].push_back(package_gallery_item("g", "G", {gif_gallery_id}));
              m["assets"]["lyricsMedia"][gif_gallery_id] = "lyrics-media/" + gif_gallery_id + ".jpg";
            }, {{"lyrics-media/" + gif_gallery_id + ".jpg", GIF_BYTES}}),
            "本机备份包含无法压缩的图片：本机备份包含无效图片格式"},
           {"appearance a list", backup_zip([](Json& m) { m["assets"]["appearance"] = Json::array(); }), "本机备份的外观资源清单无效"},
           {"a fourth background", backup_zip([](Json& m) { m["assets"]["appearance"] = {{"lyrics-background-4", "x"}}; }),
            "本机备份包含未知外观资源"},
           {"upper-case extension", backup_zip([&](Json& m) { logo(m, "assets/appearance/sermon-logo.JPG"); },
                                               {{"assets/appearance/sermon-logo.JPG", jpeg}}),
            "本机备份包含无效外观资源"},
           {".jpeg", backup_zip([&](Json& m) { logo(m, "assets/appearance/sermon-logo.jpeg"); }, {{"assets/appearance/sermon-logo.jpeg", jpeg}}),
            "本机备份包含无效外观资源"},
           {"another stem's name", backup_zip([&](Json& m) { logo(m, "assets/appearance/lyrics-background.jpg"); },
                                              {{"assets/appearance/lyrics-background.jpg", jpeg}}),
            "本机备份包含无效外观资源"},
           {"a logo above 2 MiB", backup_zip([&](Json& m) { logo(m, "assets/appearance/sermon-logo.jpg"); },
                                            {{"assets/appearance/sermon-logo.jpg", jpeg + std::string(2097153 - jpeg.size(), '\0')}}),
            "本机备份包含无效外观资源"},
           {"an empty logo", backup_zip([&](Json& m) { logo(m, "assets/appearance/sermon-logo.jpg"); }, {{"assets/appearance/sermon-logo.jpg", ""}}),
            "本机备份包含无效外观资源"},
           {"PNG bytes named .jpg", backup_zip([&](Json& m) { logo(m, "assets/appearance/sermon-logo.jpg"); },
                                               {{"assets/appearance/sermon-logo.jpg", png}}),
            "本机备份包含无效外观图片"},
           {"a damaged manifest", zip_bytes({{"manifest.json", "{}", 1}}), "ZIP 清单无效"},
       }) {
    SCOPED_TRACE(c.what);
    Reply reply = post("/api/local-backup/import", c.body, c.headers);
    EXPECT_EQ(reply.status, 400) << reply.body;
    // The whole reply is compared, so a refusal may carry no field besides ok and error.
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", c.error}}));
  }
  Reply not_zip = post("/api/local-backup/import", "plain text, no archive");
  EXPECT_EQ(not_zip.status, 400);
  EXPECT_EQ(not_zip.json(), (Json{{"ok", false}, {"error", "ZIP 文件无效"}}));
  // The request comes from loopback, but its header says that a page of another site caused it,
  // and that is enough to refuse it.
  EXPECT_EQ(get("/api/local-backup/export", {"Sec-Fetch-Site: cross-site"}).json(),
            (Json{{"ok", false}, {"error", "仅限本机操作"}}));
  // Through the proxy even a console login is not enough; without one the gate answers first.
  ACCESS_PASSWORD_HASH = security::_password_hash("console-pw");
  // With the right key the access gate lets the proxied request through and the local-only rule
  // answers 403; without a key the gate answers 401 before that rule is reached. Export and import
  // must agree in both cases.
  struct Proxied { std::vector<std::string> headers; int status; Json reply; };
  for (const Proxied& c : std::vector<Proxied>{
           {proxied({"X-Access-Key: console-pw"}), 403, {{"ok", false}, {"error", "仅限本机操作"}}},
           {proxied(), 401, {{"ok", false}, {"error", "unauthorized"}}}}) {
    SCOPED_TRACE(c.status);
    Reply exported = get("/api/local-backup/export", c.headers);
    EXPECT_EQ(exported.status, c.status);
    EXPECT_EQ(exported.json(), c.reply);
    Reply imported = post("/api/local-backup/import", backup_zip([](Json&) {}), c.headers);
    EXPECT_EQ(imported.status, c.status);
    EXPECT_EQ(imported.json(), c.reply);
  }
  // The password is cleared because the accepted import below sends no key.
  ACCESS_PASSWORD_HASH.clear();
  // One comparison after the whole series is enough, since a change made by one of the refused
  // requests would still show here. It has to come before the accepted import, which does alter
  // the instance.
  EXPECT_TRUE(snapshot(b) == before);
  EXPECT_TRUE(temporary_files(tmp.path()).empty());

  // The edges that pass: a version written as text, a logo of exactly 2 MiB.
  Reply accepted = post("/api/local-backup/import",
                        backup_zip([&](Json& m) { m["version"] = " 3 "; logo(m, "assets/appearance/sermon-logo.jpg"); },
                                   {{"assets/appearance/sermon-logo.jpg", jpeg + std::string(2097152 - jpeg.size(), '\0')}}));
  EXPECT_EQ(accepted.json(), (Json{{"ok", true}, {"playlistCount", 1}, {"songCount", 1}, {"appearanceCount", 1}}));
  // Restoring replaces the appearance folder rather than adding to it: the backup brought only a
  // logo, so the slot-1 background from seed_target is gone.
  EXPECT_EQ(folder_files(appearance(b)).count("lyrics-background.jpg"), 0u);
}

// Both package readers judge the image entries alike, each under its own folder and label, and
// refuse before a single image is stored.
TEST_F(PackageRoutes, InvalidPackageImagesAreRefusedBeforeAnythingIsStored) {
  seed_target();
  Snapshot before = snapshot(b);
  const std::string id(32, 'e');
  const std::string jpeg = jpeg_picture(8, 8);
  using Package = std::function<std::string(const Json& entry_name, std::vector<ZipEntry> entries)>;
  // Ties a route to its image folder, to the label its messages begin with and to a builder. The
  // builders add one gallery item and one map entry for the same id, so the image list is complete
  // and only the entry itself can be at fault.
  struct Kind { std::string route, folder, label; Package package; };
  const std::vector<Kind> kinds{
      {"/api/local-backup/import", "lyrics-media", "本机备份",
       [&](const Json& entry_name, std::vector<ZipEntry> entries) {
         return backup_zip([&](Json& m) {
           m["lyricsLibrary"]["playlists"][0]["songs"].push_back(package_gallery_item("g", "G", {id}));
           m["assets"]["lyricsMedia"][id] = entry_name;
         }, std::move(entries));
       }},
      {"/api/lyrics/playlist/import", "images", "歌单 ZIP",
       [&](const Json& entry_name, std::vector<ZipEntry> entries) {
         return playlist_zip([&](Json& m) {
           m["playlist"]["songs"].push_back(package_gallery_item("g", "G", {id}));
           m["assets"]["lyricsMedia"][id] = entry_name;
         }, std::move(entries));
       }}};
  // Each case: the media map's value and the entries, for the folder of the package kind.
  struct Case { std::string what; std::function<std::pair<Json, std::vector<ZipEntry>>(const std::string& folder)> image; };
  auto named = [&](const std::string& name, std::vector<ZipEntry> entries) { return std::pair{Json(name), std::move(entries)}; };
  // Cases are functions of the folder name, since the two kinds keep images in different folders.
  // A ZipEntry's third value is the size it declares: the 32 MiB case declares 33554433 bytes, one
  // above 32 × 1048576, over a tiny JPEG, so no large body has to be sent. "lyrics-media-more/"
  // begins like the right folder but is another one, so comparing without the slash would let it
  // pass.
  const std::vector<Case> cases{
      {"outside the folder", [&](const std::string&) { return named("other/" + id + ".jpg", {{"other/" + id + ".jpg", jpeg}}); }},
      {"the folder's name as a prefix only",
       [&](const std::string& f) { return named(f + "-more/" + id + ".jpg", {{f + "-more/" + id + ".jpg", jpeg}}); }},
      {"a .. part", [&](const std::string& f) {
         std::string name = f + "/../" + f + "/" + id + ".jpg";
         return named(name, {{name, jpeg}});
       }},
      {"a missing entry", [&](const std::string& f) { return named(f + "/" + id + ".jpg", {}); }},
      {"a folder entry", [&](const std::string& f) { return named(f + "/" + id + "/", {{f + "/" + id + "/", "", 10}}); }},
      {"an empty entry", [&](const std::string& f) { return named(f + "/" + id + ".jpg", {{f + "/" + id + ".jpg", ""}}); }},
      {"32 MiB + 1 declared", [&](const std::string& f) { return named(f + "/" + id + ".jpg", {{f + "/" + id + ".jpg", jpeg, 33554433}}); }},
      {"a name that is no text", [&](const std::string& f) { return std::pair{Json(7), std::vector<ZipEntry>{{f + "/7", jpeg}}}; }},
  };
  for (const Kind& kind : kinds)
    for (const Case& c : cases) {
      SCOPED_TRACE(kind.label + ": " + c.what);
      // The case is built afresh for each kind, so its entries can be moved into the package
      // without emptying them for the next round.
      auto [entry_name, entries] = c.image(kind.folder);
      Reply reply = post(kind.route, kind.package(entry_name, std::move(entries)));
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.json()["ok"], false);
      EXPECT_EQ(reply.json()["error"], kind.label + "包含无效图片");
      // Compared after each request, so a stored image is blamed on the case that caused it.
      EXPECT_TRUE(snapshot(b) == before);
      EXPECT_TRUE(temporary_files(tmp.path()).empty());
    }
  // The largest image entry that may be declared passes.
  std::string largest = jpeg + std::string(33554432 - jpeg.size(), '\0');
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label);
    std::string name = kind.folder + "/" + id + ".jpg";
    Reply reply = post(kind.route, kind.package(name, {{name, largest}}));
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    EXPECT_EQ(reply.json()["ok"], true);
  }
}

// An export whose gallery image went missing names it, holds nothing and leaves nothing behind.
TEST_F(PackageRoutes, AMissingGalleryImageRefusesEveryExport) {
  seed_target();
  // Only the file goes; the library still refers to the image, so an export finds the gap when it
  // looks for its sources.
  fs::remove(media(b) / (own_image + ".jpg"));
  Snapshot before = snapshot(b);
  Json library = lyrics::lyrics_library_document();
  // The first two targets reach the image through the whole library and the current playlist, the
  // third through the gallery's id from seed_target.
  for (const char* target : {"/api/local-backup/export", "/api/lyrics/playlist/export", "/api/lyrics/gallery/export?songId=gb"}) {
    SCOPED_TRACE(target);
    Reply reply = get(target);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json()["ok"], false);
    EXPECT_EQ(reply.json()["error"], "图集图片 " + own_image + " 不存在");
    EXPECT_TRUE(temporary_files(tmp.path()).empty());
    EXPECT_TRUE(snapshot(b) == before);
    // The snapshot covers files only, so the library in memory is compared separately.
    EXPECT_EQ(lyrics::lyrics_library_document(), library);
    // A refused export has to give up its claim on the instance, or later writes would be answered
    // as busy.
    EXPECT_FALSE(web::local_backup_operation_active());
  }
}

TEST_F(PackageRoutes, AFailedReplacementPutsEverythingBack) {
  seed_source();
  Reply exported = get("/api/local-backup/export");
  ASSERT_EQ(exported.status, 200);
  seed_target();
  Snapshot before = snapshot(b);
  // The names must match those the restore passes to its hook. A name that never comes up would
  // inject nothing, the import would succeed, and the check for status 500 would fail.
  for (const std::string step : {"store images", "write settings", "replace appearance", "reload settings", "sync appearance",
                                 "apply library", "raise revision", "resume autosave", "save library", "save settings"}) {
    SCOPED_TRACE(step);
    // The handler runs on a server thread after this statement, so the step is captured by value.
    // Comparing the full name keeps the fault out of the rollback, whose steps carry the prefix
    // "rollback: ".
    packages::LOCAL_BACKUP_RESTORE_STEP_HOOK = [step](const std::string& now) {
      if (now == step) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "injected");
    };
    Reply reply = post("/api/local-backup/import", exported.body);
    EXPECT_EQ(reply.status, 500);
    // A system error is answered with this general text, whereas the ValueError further down
    // reaches the client in its own words.
    EXPECT_EQ(reply.json()["error"], "恢复本机备份失败，请检查磁盘空间和写入权限后重试") << reply.body;
    // The one snapshot serves the whole loop, because a round that rolled back properly leaves the
    // starting point for the next.
    EXPECT_TRUE(snapshot(b) == before);
  }
  packages::LOCAL_BACKUP_RESTORE_STEP_HOOK = nullptr;
  // A real fault: a regular file where the gallery folder must be.
  std::string own_file = read_file(media(b) / (own_image + ".jpg"));
  fs::remove_all(media(b));
  write_file_atomic(media(b), "not a folder");
  // Taken again because the fault itself changed the instance; the restore has to leave even this
  // odd state as it found it.
  Snapshot blocked = snapshot(b);
  EXPECT_EQ(post("/api/local-backup/import", exported.body).status, 500);
  EXPECT_TRUE(snapshot(b) == blocked);
  // Rebuilds the image folder with its one file, since the last part compares it with the first
  // snapshot.
  fs::remove(media(b));
  fs::create_directories(media(b));
  write_file_atomic(media(b) / (own_image + ".jpg"), own_file);
  // A rollback step that fails reports its own failure; the images the restore stored still go.
  packages::LOCAL_BACKUP_RESTORE_STEP_HOOK = [](const std::string& now) {
    // Failing at a late step means images are already stored and there is much to undo; the second
    // throw then interrupts the undoing.
    if (now == "save settings") throw ValueError("first failure");
    if (now == "rollback: reload settings") throw ValueError("rollback failure");
  };
  Reply reply = post("/api/local-backup/import", exported.body);
  EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", "rollback failure"}}));
  // Only the images are compared: with the rollback broken off, settings and library need not
  // match the first snapshot.
  EXPECT_EQ(folder_files(media(b)), before.media);
  packages::LOCAL_BACKUP_RESTORE_STEP_HOOK = nullptr;

  EXPECT_TRUE(temporary_files(tmp.path()).empty());
}

TEST_F(PackageRoutes, AStreamingBackupHoldsWritesUntilItEndsOrStalls) {
  seed_large_gallery(3);
  // Shortens the time a client may leave its download unread, so the stalled backup ends within
  // the test's patience.
  web::CONNECTION_RULES.download_stall = 2;

  RawClient stalled(server->port());
  stalled.send(request_text("GET", "/api/local-backup/export"));
  // Reads up to the end of the head and then stops. The three images come to 48 MiB, more than the
  // 36 MiB the sockets can take in, so the server is left waiting in the middle of the backup
  // while the requests below arrive.
  stalled.read_until("\r\n\r\n", 30);
  ASSERT_NE(stalled.received.find("200 OK"), std::string::npos) << stalled.received.substr(0, 200);
  Json busy = {{"ok", false}, {"error", "本机备份或恢复正在进行，请稍候"}};
  EXPECT_EQ(get("/api/local-backup/export").json(), busy);
  // An ordinary console write and even a logout are turned away with the same answer as a second
  // backup. The import's body is no ZIP, yet it gets the busy answer too, so that check comes
  // before the package is read.
  EXPECT_EQ(post("/api/show", "{}").json(), busy);
  EXPECT_EQ(post("/api/logout", "{}").json(), busy);
  EXPECT_EQ(post("/api/local-backup/import", "x").json(), busy);
  // Locking the console is the exception and must go through while a backup runs; 423 would mean
  // it was held back as well.
  EXPECT_NE(post("/api/console-lock", "{}").status, 423);

  // The stalled client stays connected and reads nothing more, so only the stall rule can end this
  // backup. A complete export afterwards shows that the instance is free again.
  wait_for_backup_end();
  EXPECT_TRUE(temporary_files(tmp.path()).empty());
  Reply whole = get("/api/local-backup/export");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(whole.body.size()));
  EXPECT_TRUE(temporary_files(tmp.path()).empty());
}

// The backup leaves as it is built, with no copy of it on disk; a stream that ends early, because
// the client went away or an image vanished under it, is cut short and frees the instance.
TEST_F(PackageRoutes, AStreamedBackupLeavesNoCopyAndFreesTheInstanceWhenCutShort) {
  // The image that vanishes is the sixth: the server cannot reach it before the client reads.
  std::vector<std::string> ids = seed_large_gallery(6);
  struct Case { const char* what; bool client_leaves; };
  // The client that leaves comes first, because the other case deletes an image for good and later
  // exports are refused from then on.
  for (const Case& c : {Case{"the client goes away", true}, Case{"an image vanishes meanwhile", false}}) {
    SCOPED_TRACE(c.what);
    RawClient client(server->port());
    client.send(request_text("GET", "/api/local-backup/export"));
    Reply head = parse_reply(client.read_until("\r\n\r\n", 30));
    ASSERT_EQ(head.status, 200) << head.raw.substr(0, 200);
    std::uint64_t announced = std::stoull(head.header("Content-Length"));
    // The length is announced before the images are sent and must exceed their 6 × 16 MiB, as the
    // manifest and the ZIP's own records come on top.
    EXPECT_GT(announced, 6u * 16 * 1048576);
    // Checked while the backup is still under way, when a copy on disk would have to exist.
    EXPECT_TRUE(temporary_files(tmp.path()).empty());
    if (c.client_leaves) {
      client.close();
    } else {
      // The first image's bytes come only after every source was opened: then one vanishes.
      client.read_until(std::string(64, 'n'), 30);
      // Five images, 80 MiB, lie ahead of this one, far more than the sockets buffer, so the
      // server cannot have sent it yet.
      fs::remove(media(a) / (ids[5] + ".jpg"));
      Reply cut = parse_reply(client.read_all(120));
      EXPECT_TRUE(client.closed_by_peer);
      // A body shorter than the announced length is how the client can tell that the backup is
      // incomplete. More than 32 MiB must have arrived, so the stream went on beyond its first two
      // images before it was cut.
      EXPECT_LT(cut.body.size(), announced);
      EXPECT_GT(cut.body.size(), 2u * 16 * 1048576);
    }
    wait_for_backup_end();
    // An ordinary write must no longer be held back once the cut stream has ended.
    EXPECT_NE(post("/api/show", "{}").status, 423);
    EXPECT_TRUE(temporary_files(tmp.path()).empty());
  }
  // Now the missing image refuses the next backup before its first byte.
  Reply refused = get("/api/local-backup/export");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), (Json{{"ok", false}, {"error", "图集图片 " + ids[5] + " 不存在"}}));
  EXPECT_FALSE(web::local_backup_operation_active());
}

// The 512 MB limit is judged on the exact length before the first byte: a backup of exactly the
// limit is sent, one byte more is refused with the limit's message. The image files are sparse,
// and the client leaves once it has read the head.
TEST_F(PackageRoutes, TheBackupLimitIsJudgedBeforeTheFirstByte) {
  use_instance(a.path());
  const std::string id(32, 'a');
  fs::create_directories(media(a));
  fs::path image = media(a) / (id + ".jpg");
  // One byte is enough to measure the rest of the archive, as the next lines do.
  write_file_atomic(image, "x");
  apply_library(library_document({{{"id", "p"}, {"name", "P"}, {"locked", false}, {"songs", {package_gallery_item("g", "G", {id})}}}}, "p"));
  Reply small = get("/api/local-backup/export");
  ASSERT_EQ(small.status, 200);
  const std::uint64_t limit = static_cast<std::uint64_t>(MAX_TRANSFER_ZIP_BODY);
  // Everything in the archive except the image: a reply of 1000 bytes around the one-byte image
  // would give 999. An image of limit - 999 bytes then makes exactly the limit. This holds because
  // the image is stored uncompressed and the rest keeps its length when the image grows.
  const std::uint64_t around_image = small.body.size() - 1;
  struct Case { std::uint64_t image_size; int status; };
  for (const Case& c : {Case{limit - around_image, 200}, Case{limit - around_image + 1, 400}}) {
    SCOPED_TRACE(c.image_size);
    // Growing the file fills it with zero bytes, so no half gigabyte has to be written.
    fs::resize_file(image, c.image_size);
    RawClient client(server->port());
    client.send(request_text("GET", "/api/local-backup/export"));
    Reply head = parse_reply(client.read_until("\r\n\r\n", 30));
    ASSERT_EQ(head.status, c.status) << head.raw.substr(0, 300);
    if (c.status == 200) {
      EXPECT_EQ(head.header("Content-Length"), std::to_string(limit));
    } else {
      // The refusal is short and is read to its end for the message; of the accepted backup only
      // the head is read.
      head = parse_reply(client.read_all(30));
      EXPECT_EQ(head.json(), (Json{{"ok", false}, {"error", "本机备份超过 512 MB，无法导出"}}));
    }
    // Closing ends the accepted backup early, and waiting for that keeps the next case from
    // getting the busy answer.
    client.close();
    wait_for_backup_end();
    EXPECT_TRUE(temporary_files(tmp.path()).empty());
  }
}

TEST_F(PackageRoutes, PlaylistPackagesTravelUnderEachPolicy) {
  seed_source();
  Reply exported = get("/api/lyrics/playlist/export");
  ASSERT_EQ(exported.status, 200) << exported.body;
  // The name is the playlist's, as percent-encoded UTF-8: four characters of three bytes each.
  EXPECT_EQ(exported.header("Content-Disposition"),
            "attachment; filename=download.zip; filename*=UTF-8''%E4%B8%BB%E6%97%A5%E5%B4%87%E6%8B%9C.zip");
  ReadPackage package = read_package(exported.body, tmp.path() / "read.zip");
  fs::remove(tmp.path() / "read.zip");
  std::vector<std::string> keys;
  for (const auto& [key, value] : package.manifest["playlist"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "performanceLocked", "songs", "name"}));
  // Three references but two different images, so the package holds two image entries beside its
  // manifest.
  EXPECT_EQ(package.manifest["assets"]["lyricsMedia"].size(), 2u);
  EXPECT_EQ(package.entries.size(), 3u);
  EXPECT_EQ(package.entries[1].first.substr(0, 7), "images/");

  Reply gallery_package = get("/api/lyrics/gallery/export?songId=g1");
  ASSERT_EQ(gallery_package.status, 200);
  ReadPackage one = read_package(gallery_package.body, tmp.path() / "one.zip");
  fs::remove(tmp.path() / "one.zip");
  EXPECT_EQ(one.manifest["playlist"]["name"], "图集一");
  EXPECT_EQ(one.manifest["playlist"]["performanceLocked"], false);
  EXPECT_EQ(one.manifest["playlist"]["songs"].size(), 1u);
  // A request without a song id and one naming a text item get the same refusal, because neither
  // points to a gallery.
  for (const char* target : {"/api/lyrics/gallery/export", "/api/lyrics/gallery/export?songId=s1"}) {
    Reply refused = get(target);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "找不到要导出的图集");
    EXPECT_TRUE(refused.json().contains("lyricsRev"));
  }

  // The target's playlist has the same name and the same three item names as the package, so all
  // three items clash.
  seed_target([&] {
    return Json{{{"id", "only"}, {"name", "主日崇拜"}, {"locked", false},
                 {"songs", {package_text_item("t1", "奇异恩典"), package_gallery_item("t2", "图集一", {own_image}),
                            package_gallery_item("t3", "图集二", {own_image})}}}};
  });
  // An empty policy sends no header at all, which is the case where the server has to ask.
  auto import = [&](const std::string& policy) {
    std::vector<std::string> headers;
    if (!policy.empty()) headers.push_back("X-Corvale-Conflict-Policy: " + policy);
    return post("/api/lyrics/playlist/import", exported.body, headers).json();
  };
  std::map<std::string, std::string> untouched = folder_files(media(b));
  // The choice and a skip of every clash store nothing; then a replace, a rename and a mixed
  // policy merge.
  // A merge that takes nothing answers with the console's lyrics view as it stands.
  struct Step { std::string policy; Json expected; bool stores; bool answers_view = false; };
  // The steps build on one another. The replace leaves 3 items, the rename adds three ending in
  // (2), and "mixed:nss" has one letter per clash, n for a new name and s for skip. It adds only
  // the first item, as (3) because the plain name and (2) are taken. That makes 3 + 3 + 1 = 7.
  for (const Step& step : std::vector<Step>{
           {"", {{"requiresChoice", true}, {"duplicateCount", 3}, {"targetName", "主日崇拜"}}, false},
           {"skip", {{"songCount", 0}, {"importedCount", 0}, {"skippedCount", 3}}, false, true},
           {"replace", {{"ok", true}, {"replacedCount", 3}, {"playlistName", "主日崇拜"}}, true},
           {"rename", {{"importedCount", 3}, {"renamedCount", 3}, {"replacedCount", 0}, {"skippedCount", 0}}, true},
           {"mixed:nss", {{"renamedCount", 1}, {"skippedCount", 2}}, true}}) {
    SCOPED_TRACE(step.policy);
    Json reply = import(step.policy);
    // Only the fields listed for a step are compared; the reply may hold more.
    for (const auto& [key, value] : step.expected.items()) EXPECT_EQ(reply[key], value) << key;
    if (step.answers_view) {
      // Compared as text, so the order of the keys counts as well.
      EXPECT_EQ(reply["lyrics"].dump(), projection::lyrics_view().dump());
      EXPECT_TRUE(reply["lyrics"].contains("playlists")) << reply["lyrics"].dump().substr(0, 300);
    }
    if (!step.stores) {
      // Valid because the two steps that store nothing come first; after the replace the folder no
      // longer matches.
      EXPECT_EQ(folder_files(media(b)), untouched);
    }
    EXPECT_TRUE(temporary_files(tmp.path()).empty());
  }
  Json now = lyrics::lyrics_playlist_view();
  std::vector<std::string> names;
  for (const Json& song : now["songs"]) names.push_back(song["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"奇异恩典", "图集一", "图集二", "奇异恩典 (2)", "图集一 (2)", "图集二 (2)",
                                             "奇异恩典 (3)"}));
  ASSERT_EQ(now["songs"].size(), 7u);
  // The renamed copy came from a separate import of the same package, yet has the same images:
  // recompressing equal bytes gives equal content ids.
  EXPECT_EQ(now["songs"][4]["media"]["images"], now["songs"][1]["media"]["images"]);
  expect_restored_images(now["songs"][1]["media"]["images"], 2);

  // A gallery package becomes a playlist of its own on the other instance.
  Json gallery = post("/api/lyrics/playlist/import", gallery_package.body).json();
  // Sent without a policy: no playlist here has the gallery's name, so there is no clash to decide
  // and a new playlist is made.
  EXPECT_EQ(gallery["ok"], true) << gallery.dump();
  EXPECT_EQ(gallery["playlistName"], "图集一");
  EXPECT_EQ(gallery["importedCount"], 1);
  Json library = lyrics::lyrics_library_document();
  // Points into the library document above, which therefore has to stay in place until the last
  // check.
  const Json* imported = nullptr;
  for (const Json& playlist : library["playlists"])
    if (playlist["name"] == "图集一") imported = &playlist;
  ASSERT_NE(imported, nullptr) << library.dump();
  ASSERT_EQ((*imported)["songs"].size(), 1u);
  EXPECT_EQ((*imported)["songs"][0]["name"], "图集一");
  expect_restored_images((*imported)["songs"][0]["media"]["images"], 2);
  EXPECT_TRUE(temporary_files(tmp.path()).empty());
}

TEST_F(PackageRoutes, PlaylistImportRefusals) {
  seed_target();
  std::string gif_id(32, 'd');
  std::map<std::string, std::string> untouched = folder_files(media(b));
  struct Case { std::string what; std::string body; int status; std::string error; std::vector<std::string> headers = {}; };
  for (const Case& c : std::vector<Case>{
           {"empty body", "", 400, "歌单 ZIP 为空或过大"},
           {"not a ZIP", "plain text", 400, "歌单 ZIP 无效或已损坏"},
           {"version \"1.0\"", playlist_zip([](Json& m) { m["version"] = "1.0"; }), 400, "不是澄岚投屏歌单 ZIP"},
           {"no assets", playlist_zip([](Json& m) { m.erase("assets"); }), 400, "歌单 ZIP的图片清单无效"},
           {"an extra key", playlist_zip([&](Json& m) { m["assets"]["lyricsMedia"][gif_id] = "images/x.jpg"; }), 400,
            "歌单 ZIP的图片清单不完整"},
           {"a GIF image",
            playlist_zip([&](Json& m) {
              // Gives the item only an image id; together with the map entry below, the list is
              // complete and the GIF's format is what gets refused.
              m["playlist"]["songs"].push_back({{"type", "image"}, {"name", "图"}, {"media", {{"images", {{{"mediaId", gif_id}}}}}}});
              m["assets"]["lyricsMedia"][gif_id] = "images/" + gif_id + ".jpg";
            }, {{"images/" + gif_id + ".jpg", GIF_BYTES}}),
            400, "歌单 ZIP包含无法压缩的图片：歌单 ZIP包含无效图片格式"},
       }) {
    SCOPED_TRACE(c.what);
    Reply reply = post("/api/lyrics/playlist/import", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json()["error"], c.error);
    // Unlike the local backup's refusals, these also carry the lyrics revision.
    EXPECT_TRUE(reply.json().contains("lyricsRev"));
  }
  // A revision the server does not have, here 5 ahead, counts as a conflict just as an old one
  // would: the package is valid, so 409 can only come from the header.
  std::string stale = "X-Corvale-Lyrics-Revision: " + std::to_string(state_counter("lyricsRev") + 5);
  EXPECT_EQ(post("/api/lyrics/playlist/import", playlist_zip([](Json&) {}), {stale}).status, 409);
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Sets the protection directly in the shared state, under its lock. The same valid package is
    // sent without a revision this time, so the refusal is due to the protection alone.
    LYRICS["performanceLocked"] = true;
  }
  Reply locked = post("/api/lyrics/playlist/import", playlist_zip([](Json&) {}));
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(locked.json()["error"], "演出保护已开启");
  EXPECT_EQ(folder_files(media(b)), untouched);
  EXPECT_TRUE(temporary_files(tmp.path()).empty());
}

TEST_F(PackageRoutes, ALibraryFileThatFailedToLoadIsNeverLost) {
  seed_source();
  Reply exported = get("/api/local-backup/export");
  ASSERT_EQ(exported.status, 200);

  use_instance(b.path());
  write_file_atomic(DATA_PATH, secret_settings("b").dump());
  store::load_data();
  // JSON that breaks off after its first field, so it cannot be parsed; the exact text is what the
  // later comparisons look for.
  const std::string unreadable = "{\"format\": \"corvale-lyrics-library\", broken";
  write_file_atomic(library_file(b), unreadable);
  apply_library(library_document({{{"id", "e"}, {"name", "E"}, {"locked", false}, {"songs", Json::array()}}}, "e"));
  // Puts the instance in the state after a failed load: a library in memory and another,
  // unreadable one on disk that must not be overwritten by it.
  lyrics::_lyrics_library_load_error("歌单库文件无效");
  // The export works from the library in memory and so succeeds, but must not save that library
  // over the damaged file on the way.
  Reply own = get("/api/local-backup/export");
  EXPECT_EQ(own.status, 200) << own.body.substr(0, 200);
  EXPECT_EQ(read_file(library_file(b)), unreadable);

  fs::create_directories(media(b).parent_path());
  // A regular file where the image folder belongs makes the restore fail as soon as it stores its
  // images.
  write_file_atomic(media(b), "not a folder");
  EXPECT_EQ(post("/api/local-backup/import", exported.body).status, 500);
  // The restore failed before it replaced anything, so the file stays where it is, untouched.
  std::vector<std::string> kept;
  // Looks for copies set aside under the library file's name with ".kept-" and a suffix. There
  // must be none, as the original itself was not moved.
  for (const auto& item : fs::directory_iterator(b.path()))
    if (item.path().filename().string().rfind("corvale-lyrics-library.json.kept-", 0) == 0) kept.push_back(read_file(item.path()));
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(read_file(library_file(b)), unreadable);
  // Tests may share one process, so autosave is turned on again before the next one begins.
  lyrics::resume_lyrics_library_autosave();
}
