// The library search index kept between searches, after every kind of change of the library made
// through the real code (the routes on a server on 127.0.0.1, the package and flow restores, the
// file's load): it must equal an index built afresh from the library, and bringing it up to date
// must read only the items the change added or changed.
#include <filesystem>
#include <functional>

#include "app/lyrics_output_wiring.h"
#include "common/atomic_file.h"
#include "core/revisions.h"
#include "flow/flow_package_restore.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_file.h"
#include "lyrics/library_search.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/media_fixtures.h"
#include "packages/local_backup.h"
#include "packages/local_backup_restore.h"
#include "packages/playlist_package_restore.h"
#include "packages/zip_fixtures.h"
#include "projection/lyrics_output_link.h"
#include "projection/snapshots.h"
#include "store/settings_save.h"
#include "web/gallery_routes.h"
#include "web/lyrics_library_routes.h"
#include "web/package_support.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// The two lines are made from the name, so two items with one name also have the same words: s1
// and t1, both "奇异恩典", differ by id alone.
Json text_item(const std::string& id, const std::string& name) {
  return Json{{"id", id}, {"name", name}, {"lines", {name + " 第一行", name + " 第二行"}}};
}

// Everything the index keeps, the folded keys as text.
Json described(const LyricsSearchIndex& index) {
  // Started as an array rather than left null, so an index without playlists reads as [] and
  // equals another empty one. Arrays keep their order, so playlists or items in a different order
  // make two descriptions unequal.
  Json playlists = Json::array();
  for (const LyricsSearchIndex::Playlist& playlist : index.playlists) {
    Json items = Json::array();
    // The key is compared by its text, and a missing key becomes null, which stays distinct from
    // an empty one.
    for (const LyricsSearchIndex::Item& item : playlist.items)
      items.push_back(Json{{"id", item.id}, {"name", item.name}, {"key", item.key ? Json(*item.key) : Json()},
                           {"gallery", item.gallery}, {"sermon", item.sermon}, {"jianpu", item.jianpu},
                           {"locked", item.locked}});
    playlists.push_back(Json{{"id", playlist.id}, {"name", playlist.name}, {"locked", playlist.locked}, {"items", items}});
  }
  return playlists;
}

// Run for its side effect: a search brings the kept index up to date with the library. What it
// finds for "a" is thrown away.
void search() { lyrics::lyrics_library_search("a"); }

// A running count held inside the index, so a reading means something only as a difference from an
// earlier one. Assigning a new index replaces the count too; the two readings must have no such
// reset between them.
std::uint64_t items_read() {
  std::lock_guard guard(LYRICS_LOCK);
  return LYRICS_SEARCH_INDEX.items_read;
}

// The index as it is kept, and then as a search builds it from nothing.
std::pair<Json, Json> kept_and_fresh() {
  Json kept;
  {
    // The kept index must be copied before it is emptied below. The block gives the lock back
    // before search() is called.
    std::lock_guard guard(LYRICS_LOCK);
    kept = described(LYRICS_SEARCH_INDEX);
    LYRICS_SEARCH_INDEX = {};
    // The contents and the revision are reset together: an emptied index still bearing the
    // library's current revision could pass for up to date.
    LYRICS_SEARCH_INDEX_REV = -1;
  }
  search();
  std::lock_guard guard(LYRICS_LOCK);
  return {kept, described(LYRICS_SEARCH_INDEX)};
}

// The manifest goes in as the first entry, ahead of whatever the caller passes. `more` is a copy,
// so the caller's list stays as it was.
std::string written_zip(const fs::path& path, const Json& manifest, std::vector<ZipEntry> more = {}) {
  more.insert(more.begin(), ZipEntry{"manifest.json", manifest.dump()});
  write_zip(path, more);
  return path.string();
}

// The server runs inside the test's own process, so a request to a route and a direct call to a
// restore change the same global library, and the test can read LYRICS_SEARCH_INDEX itself. SetUp
// prepares the process once; reset() then gives each case its starting library and index.
class LibrarySearchIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the settings and library files of all later steps belong to this test's
    // own folder.
    use_instance(env.folder.path());
    {
      std::lock_guard guard(CONFIG_LOCK);
      // With autosave off, a case that needs the library's file on disk writes it itself, as "the
      // library file read again" does.
      CONFIG["autoSaveLyricsLibrary"] = false;
    }
    install_lyrics_output_wiring();
    projection::install_broadcast_snapshots();
    web::register_lyrics_library_routes();
    web::register_gallery_routes();
    // Started last, when the wiring and the routes it serves are in place.
    server = std::make_unique<TestServer>();
  }
  void TearDown() override {
    // The server goes before the hooks and sources below are withdrawn, so no request is served
    // halfway through that. The settings are flushed while `env` and its folder still exist, since
    // members are destroyed after TearDown.
    server.reset();
    store::flush_save();
    // The restore case clears this hook too; doing it here covers a case left early by an
    // exception.
    packages::LOCAL_BACKUP_RESTORE_STEP_HOOK = nullptr;
    projection::set_lyrics_output_sync(nullptr);
    set_snapshot_source({});
  }

  // "主日" (active): text items, a jianpu score, a divider, a sermon, a locked item and a gallery;
  // "晚间" with an item of the same name as the first; "备用". Twelve items the search lists.
  Json library() const {
    Json score = text_item("s3", "Score");
    score["lines"] = {"@music 1=C 4/4", "", "N: 1", "L: la"};
    Json talk = text_item("s4", "Talk");
    talk["lines"] = {"@sermon", "", "P: first point"};
    Json locked = text_item("s5", "Locked");
    locked["locked"] = true;
    // The twelve: p1 has eight entries, of which the divider d1 is not counted, so seven, then
    // three in p2 and two in p3. "p1" is the active playlist, the one a request works on when it
    // names none.
    return library_document(
        {{{"id", "p1"}, {"name", "主日"}, {"locked", false},
          {"songs", {text_item("s1", "奇异恩典"), text_item("s2", "Amazing Grace"), score,
                     {{"id", "d1"}, {"type", "divider"}, {"name", "Break"}}, talk, locked,
                     package_gallery_item("g1", "图集", pictures), text_item("s6", "Sixth")}}},
         {{"id", "p2"}, {"name", "晚间"}, {"locked", false},
          {"songs", {text_item("t1", "奇异恩典"), text_item("t2", "Evening"), text_item("t3", "Night")}}},
         {{"id", "p3"}, {"name", "备用"}, {"locked", false}, {"songs", {text_item("u1", "Spare one"), text_item("u2", "Spare two")}}}},
        "p1");
  }
  // The library as above, and an index built from it.
  void reset() {
    // A restore keeps only the pictures its library names.
    pictures = {store_media(jpeg_picture(16, 12)), store_media(jpeg_picture(12, 16))};
    // The document passes the same check as a library file before it is applied, so a mistake in
    // library() shows here and not as a wrong count later.
    lyrics::CheckedJson checked = lyrics::norm_lyrics_library_file(library());
    ASSERT_TRUE(checked.ok()) << checked.error;
    lyrics::raise_restored_lyrics_rev(lyrics::_apply_lyrics_library(*checked.value));
    {
      std::lock_guard guard(LYRICS_LOCK);
      // Emptied so that the search below builds the index from this library alone, with nothing
      // left from the case before.
      LYRICS_SEARCH_INDEX = {};
      LYRICS_SEARCH_INDEX_REV = -1;
    }
    search();
  }

  Reply post(std::string_view path, const Json& body) {
    return exchange(server->port(), request_text("POST", path, {}, body.dump()));
  }
  // A failed ASSERT ends this helper, not the case that called it: the case goes on to its search
  // and its counts, which may then fail as well.
  void ok(std::string_view path, const Json& body) {
    Reply reply = post(path, body);
    ASSERT_EQ(reply.status, 200) << path << " " << reply.body;
    // A match on the raw text, space after the colon included, so it depends on how the server
    // prints its JSON.
    ASSERT_NE(reply.body.find("\"ok\": true"), std::string::npos) << path << " " << reply.body;
  }

  // A playlist package of `songs` named `name`.
  std::string playlist_package(const std::string& name, const Json& songs) {
    return written_zip(env.folder.path() / "playlist.zip",
                       {{"format", "corvale-playlist-package"}, {"version", 1}, {"createdAt", "2026-01-01T00:00:00Z"},
                        {"playlist", {{"format", "corvale-playlist"}, {"version", 1}, {"performanceLocked", false},
                                      {"songs", songs}, {"name", name}}},
                        {"assets", {{"lyricsMedia", Json::object()}}}});
  }
  // A flow package whose slot shows two songs: one the library holds by name ("奇异恩典", new words
  // for it), one it lacks.
  std::string flow_package() {
    Json items = Json::array(), songs = Json::array();
    for (const char* name : {"奇异恩典", "Brand new"}) {
      // The id takes the number of items so far, before this one is added: "src-0" for "奇异恩典",
      // "src-1" for "Brand new". The same id goes into the item's songId and the song's
      // sourceSongId, which ties the slot's item to its words.
      const std::string id = std::string("src-") + std::to_string(items.size());
      items.push_back(Json{{"id", "L" + id}, {"type", "lyrics"}, {"playlistId", "source"}, {"songId", id}, {"songName", name}});
      songs.push_back(Json{{"sourcePlaylistId", "source"}, {"sourceSongId", id}, {"name", name}, {"lines", {"新的词"}}});
    }
    return written_zip(env.folder.path() / "flow.zip",
                       {{"format", "corvale-flow-package"}, {"version", 1},
                        {"flow", {{"name", "主日流程"}, {"items", items}}},
                        {"dependencies", {{"format", "corvale-playlist"}, {"version", 1}, {"songs", songs}}},
                        {"assets", {{"lyricsMedia", Json::object()}}}});
  }
  // A local backup of the library as it is, with the first item's words changed and a fourth
  // playlist of one item.
  std::string local_backup() {
    // The backup is collected in memory, piece by piece, then unpacked so that its manifest can be
    // edited and the package written again.
    std::string bytes;
    packages::build_local_backup_package({[](std::uint64_t) {}, [&](std::string_view part) { bytes.append(part); }});
    ReadPackage package = read_package(bytes, env.folder.path() / "read.zip");
    Json& playlists = package.manifest["lyricsLibrary"]["playlists"];
    playlists[0]["songs"][0]["lines"] = {"换过的词"};
    playlists.push_back(Json{{"id", "p4"}, {"name", "新歌单"}, {"locked", false}, {"songs", {text_item("v1", "From backup")}}});
    std::vector<ZipEntry> more;
    // Starts at 1 because written_zip puts the edited manifest in the first place; the other
    // entries are carried over as they are.
    for (std::size_t i = 1; i < package.entries.size(); ++i) more.emplace_back(package.entries[i].first, package.entries[i].second);
    return written_zip(env.folder.path() / "backup.zip", package.manifest, more);
  }

  // Declared before the server and so destroyed after it.
  HandlerEnvironment env;
  std::unique_ptr<TestServer> server;
  // Filled by reset(), which must run before library() uses it for the gallery g1.
  std::vector<std::string> pictures;
};

}  // namespace

// Each case runs reset, the optional lead-up, the change and one search, then checks two things:
// how many items that search read, and whether the kept index equals one built from nothing. The
// count alone would pass an index that missed a change, and the comparison alone one that reads
// the whole library each time.
TEST_F(LibrarySearchIndex, EveryKindOfChangeKeepsTheIndexOfAFreshOneReadingOnlyWhatItTouched) {
  struct Case {
    const char* change;
    std::function<void()> before;  // what leads up to the change, its search included
    std::function<void()> apply;
    std::uint64_t reads;  // items the search after the change reads from the library
  };
  // In the expected counts an item costs one read when it is new to its playlist or its own data
  // changed, a lock included. Removing items, reordering them within a playlist, dividers and
  // changes to a playlist's own name, lock or place cost none. So moving two items to p3 costs 2,
  // and duplicating p2 costs its 3.
  const std::vector<Case> cases{
      {"a song added from outside", nullptr,
       [&] { ok("/api/lyrics/load", {{"songs", {{{"name", "新歌"}, {"lines", {"一"}}}}}, {"append", true}}); }, 1},
      {"songs added, one replacing the item of its name", nullptr,
       [&] {
         // "amazing grace" is meant to meet s2, "Amazing Grace", despite the lower case; that item
         // and the new "Other" make the two reads.
         ok("/api/lyrics/load", {{"songs", {{{"name", "amazing grace"}, {"lines", {"新"}}}, {{"name", "Other"}, {"lines", {"二"}}}}},
                                 {"append", true}, {"resolveConflicts", true}, {"conflictPolicy", "replace"}});
       },
       2},
      {"the playlist's items replaced by an import", [&] { ok("/api/lyrics/lock", {{"songIds", {"s5"}}, {"locked", false}}); },
       [&] { ok("/api/lyrics/load", {{"songs", {{{"name", "Only one"}, {"lines", {"一"}}}}}, {"append", false}}); }, 1},
      {"two items removed", nullptr, [&] { ok("/api/lyrics/remove", {{"songIds", {"s1", "g1"}}}); }, 0},
      {"an item moved within the playlist", nullptr, [&] { ok("/api/lyrics/reorder", {{"fromIndex", 0}, {"toIndex", 6}}); }, 0},
      {"the playlist put in a new order",
       nullptr,
       [&] { ok("/api/lyrics/reorder", {{"songIds", {"s6", "s2", "s1", "d1", "s3", "s5", "g1", "s4"}}}); }, 0},
      {"two items locked", nullptr, [&] { ok("/api/lyrics/lock", {{"songIds", {"s1", "s2"}}, {"locked", true}}); }, 2},
      {"the playlist cleared but for its locked item", nullptr, [&] { ok("/api/lyrics/clear", Json::object()); }, 0},
      {"an edit that makes a score under a new name", nullptr,
       [&] { ok("/api/lyrics/edit", {{"songId", "s1"}, {"name", "Now a score"}, {"lines", {"@music 1=D 3/4", "", "N: 1", "L: a"}}}); },
       1},
      {"a rename", nullptr, [&] { ok("/api/lyrics/rename", {{"songId", "s2"}, {"name", "Wondrous Love"}}); }, 1},
      {"a find and replace across two songs", nullptr,
       [&] {
         ok("/api/lyrics/bulk-edit", {{"changes", {{{"songId", "s1"}, {"lines", {"甲"}}}, {{"songId", "s6"}, {"lines", {"乙"}}}}}});
       },
       2},
      {"a divider added", nullptr, [&] { ok("/api/lyrics/divider", {{"action", "add"}, {"index", 1}}); }, 0},
      {"a gallery's pictures reordered", nullptr,
       [&] { ok("/api/lyrics/gallery/action", {{"songId", "g1"}, {"action", "next"}, {"imageIndex", 0}}); }, 1},
      {"two items moved to another playlist", nullptr,
       [&] { ok("/api/lyrics/transfer", {{"songIds", {"s2", "s6"}}, {"targetPlaylistId", "p3"}, {"action", "move"}}); }, 2},
      {"an item copied over the item of its name in another playlist", nullptr,
       [&] {
         // s1 and t1 in p2 share a name, so the copy takes t1's place: one item read in p2, none
         // in p1, which did not change.
         ok("/api/lyrics/transfer",
            {{"songIds", {"s1"}}, {"targetPlaylistId", "p2"}, {"action", "copy"}, {"conflictPolicy", "replace"}});
       },
       1},
      {"a removal undone", [&] { ok("/api/lyrics/remove", {{"songIds", {"s2"}}}); },
       [&] { ok("/api/lyrics/undo", Json::object()); }, 1},
      {"a removal undone and redone",
       [&] {
         ok("/api/lyrics/remove", {{"songIds", {"s2"}}});
         // Lets the index see the removal, so that the undo brings s2 back as an item to be read.
         // The redo then takes it out again, which reads nothing.
         search();
         ok("/api/lyrics/undo", Json::object());
       },
       [&] { ok("/api/lyrics/redo", Json::object()); }, 0},
      {"a rename undone", [&] { ok("/api/lyrics/rename", {{"songId", "s4"}, {"name", "Sermon"}}); },
       [&] { ok("/api/lyrics/undo", Json::object()); }, 1},
      {"a lock undone", [&] { ok("/api/lyrics/lock", {{"songIds", {"s1"}}, {"locked", true}}); },
       [&] { ok("/api/lyrics/undo", Json::object()); }, 1},
      {"playlists created, renamed, locked and moved", nullptr,
       [&] {
         ok("/api/lyrics/library", {{"action", "create"}, {"name", "空的"}});
         ok("/api/lyrics/library", {{"action", "switch"}, {"playlistId", "p2"}});
         // No playlistId here: the rename goes to the active playlist, hence the switch to p2
         // before it. All five changes are met by a single search.
         ok("/api/lyrics/library", {{"action", "rename"}, {"name", "晚祷"}});
         ok("/api/lyrics/library", {{"action", "lock"}, {"playlistId", "p3"}, {"locked", true}});
         ok("/api/lyrics/library", {{"action", "move"}, {"playlistId", "p2"}, {"direction", -1}});
       },
       0},
      {"a playlist deleted", [&] { ok("/api/lyrics/library", {{"action", "switch"}, {"playlistId", "p2"}}); },
       [&] { ok("/api/lyrics/library", {{"action", "delete"}}); }, 0},
      {"a playlist duplicated", [&] { ok("/api/lyrics/library", {{"action", "switch"}, {"playlistId", "p2"}}); },
       [&] { ok("/api/lyrics/library", {{"action", "duplicate"}, {"name", "晚间二"}}); }, 3},
      {"a playlist package restored into the playlist of its name", nullptr,
       [&] {
         // p2 already holds an "Evening", which the package replaces, and "Morning" is new: two
         // reads, while the other two items of p2 are not read again.
         const std::string package =
             playlist_package("晚间", {{{"name", "Evening"}, {"lines", {"新"}}}, {{"name", "Morning"}, {"lines", {"晨"}}}});
         EXPECT_TRUE(packages::restore_playlist_package(package, "replace").error.empty());
       },
       2},
      {"a playlist package restored as a new playlist", nullptr,
       [&] {
         const std::string package = playlist_package("外来", {{{"name", "A"}, {"lines", {"一"}}}, {{"name", "B"}, {"lines", {"二"}}}});
         EXPECT_TRUE(packages::restore_playlist_package(package, "").error.empty());
       },
       2},
      {"a playlist package put back when its settings could not be written", nullptr,
       [&] {
         const std::string package = playlist_package("晚间", {{{"name", "Morning"}, {"lines", {"晨"}}}});
         // A folder with something in it now stands where the settings file belongs, so a file
         // cannot be put in its place and the write fails.
         fs::remove(DATA_PATH);
         fs::create_directories(fs::path(DATA_PATH) / "blocked");
         EXPECT_FALSE(packages::restore_playlist_package(package, "").error.empty());
         // Clears the way again for the settings saves of later cases and of TearDown.
         fs::remove_all(DATA_PATH);
       },
       0},
      {"a flow package restored, one song merged and one added", nullptr,
       [&] {
         // New words for the "奇异恩典" the library holds and the added "Brand new": two reads.
         flow::FlowRestoreResult restored = flow::restore_flow_package(flow_package());
         EXPECT_TRUE(restored.error.empty()) << restored.error;
       },
       2},
      // The gallery counts too: the restore stores its pictures anew, and the item names them.
      {"a local backup restored", nullptr,
       [&] {
         const std::string backup = local_backup();
         packages::restore_local_backup_package(backup);
       },
       3},
      {"a local backup restore rolled back after a search saw it", nullptr,
       [&] {
         const std::string backup = local_backup();
         // The hook is called with the name of each step. The search at "resume autosave" reads
         // the restored library; the throw at "save library" then makes the restore roll back.
         packages::LOCAL_BACKUP_RESTORE_STEP_HOOK = [](const std::string& step) {
           if (step == "resume autosave") search();
           if (step == "save library") throw std::runtime_error("injected");
         };
         // The expected 3 + 2 are the three reads of the search inside the hook (s1 with its
         // changed words, the gallery g1, the new v1) and two after the rollback, when s1 and g1
         // return to what they were. v1 is simply gone and costs nothing.
         EXPECT_THROW(packages::restore_local_backup_package(backup), std::runtime_error);
         packages::LOCAL_BACKUP_RESTORE_STEP_HOOK = nullptr;
       },
       3 + 2},
      {"the library file read again", nullptr,
       [&] {
         // Puts the current library on disk first, so that the file differs from memory in the two
         // edits below alone.
         lyrics::save_lyrics_library_file();
         Json document = Json::parse(read_file(lyrics::lyrics_library_path()));
         // The third item of p2, t3 "Night", gets other words and p3 gains u3. The load replaces
         // the whole library, yet the ten or so untouched items must be recognised as the same and
         // not read again.
         document["playlists"][1]["songs"][2]["lines"] = {"改过"};
         document["playlists"][2]["songs"].push_back(text_item("u3", "Spare three"));
         write_file_atomic(lyrics::lyrics_library_path(), document.dump());
         EXPECT_FALSE(lyrics::load_lyrics_library_file().error);
       },
       2},
      {"a change that raised the revision without saying what it touched", nullptr,
       [&] {
         {
           std::lock_guard guard(LYRICS_LOCK);
           LYRICS["playlists"][2]["songs"][0]["name"] = "Changed in place";
         }
         // The revision rises with no word of which items changed, so the index cannot trust any
         // of them: one name was altered, and all twelve are read.
         raise_revision(LYRICS_REVISION, ChangeSource::kept());
       },
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    reset();
    if (c.before) {
      c.before();
      // Takes in the lead-up, so that its reads fall before the first reading of the counter and
      // are not charged to the change.
      search();
    }
    const std::uint64_t read_before = items_read();
    c.apply();
    search();
    EXPECT_EQ(items_read() - read_before, c.reads);
    // Has to come after the count is checked, because it empties the index and the counter with
    // it.
    auto [kept, fresh] = kept_and_fresh();
    EXPECT_EQ(kept, fresh);
  }
}
