// An import or restore that answered 200 is on disk: the real server, killed hard soon after the
// reply, comes back with everything the reply reported; and one that cannot write says so in
// words the operator can act on and leaves every file as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/json.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

// The source playlist ends up with these 60 songs plus one gallery, which counts as a song too, so
// the checks after an import expect SONGS + 1 = 61 entries.
constexpr int SONGS = 60;
constexpr int PICTURES = 3;
// The four errors of the full disk test share this ending, and they are compared whole, so a
// change of wording in the server has to be made here as well.
const std::string DISK_HINT = "，请检查磁盘空间和写入权限后重试";

// PNG stores its numbers with the highest byte first, hence the shifts from 24 down to 0: a width
// of 64 becomes 00 00 00 40.
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone while the checksum covers the type and the data, so the two are
// taken from different strings. `type` must have at least four characters, because exactly four
// are read. IEND, with no data, still gets a length of 0 and a checksum of its type.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A 64 x 48 picture of one colour, so each shade is a picture of its own after recompression.
std::string png_of_shade(int shade) {
  const int width = 64, height = 48;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with a filter byte, 0 for unfiltered. A row is therefore 1 + 64 * 3 = 193
    // bytes, and 48 rows make 9264; without that byte the rows would not line up with the header's
    // size.
    raw.push_back('\0');
    // The shade sets red and green: shade 2 gives 140 and 135. Blue depends on the column only and
    // runs from 0 to 252 at x = 63.
    for (int x = 0; x < width; ++x) raw += {static_cast<char>(shade * 70), static_cast<char>(255 - shade * 60), static_cast<char>((x * 4) & 0xFF)};
  }
  // `size` goes in as the room available, the worst case for this input, and comes back from
  // compress as the bytes written. The resize below cuts the unused tail, which would otherwise
  // end up in the IDAT chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  ::compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  std::string header;
  put32(header, width);
  put32(header, height);
  // Eight bits a channel, colour type 2 (RGB), then the standard compression and filter methods
  // and no interlacing. This has to agree with the three bytes a pixel written above.
  header += {8, 2, 0, 0, 0};
  std::string png = "\x89PNG\r\n\x1a\n";
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", packed);
  png_chunk(png, "IEND", "");
  return png;
}

// One server on its own port and HOME, with the requests a console page would make.
struct Instance {
  // The start is a void method of its own because a fatal ASSERT cannot be used in a constructor.
  // When it fails it leaves only `start`, so the constructor and the test carry on with the
  // failure recorded.
  explicit Instance(const fs::path& home_folder, int own_port = free_port()) : home(home_folder), port(own_port) { start(); }
  // Also the restart: the same HOME and port lead the new process to the data folder of the old
  // one. The new process is created before the old ServerProcess object is released, so the old
  // server must have exited by then or both would want the port.
  void start() {
    server = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-open", "--port", std::to_string(port)}, home);
    ASSERT_TRUE(server->wait_until_serving(port)) << server->output();
  }
  std::string base() const { return server_base_url(port); }
  fs::path data() const { return instance_data_folder(home, port); }
  HttpReply post_json(const std::string& path, const Json& body) const {
    return http_request("POST", base() + path, body.dump(), {"Origin: " + base(), "Content-Type: application/json"});
  }
  HttpReply upload(const std::string& path, const std::string& zip) const {
    return http_request("POST", base() + path, zip, {"Origin: " + base(), "Content-Type: application/zip"});
  }
  // A status other than 200 is recorded without ending the test, and a body that does not parse
  // comes back as a null Json.
  Json get(const std::string& path) const {
    HttpReply reply = http_request("GET", base() + path);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body.substr(0, 300);
    return json_parse(reply.body).value_or(Json());
  }
  // SIGKILL cannot be caught, so the server gets no chance to finish a pending write or tidy up.
  // Waiting for the exit frees the port for the next `start`.
  void kill_hard() {
    ::kill(server->pid(), SIGKILL);
    server->wait_for_exit();
  }
  void quit() {
    http_request("POST", base() + "/api/quit", "", {"Origin: " + base()});
    server->wait_for_exit();
  }

  fs::path home;
  int port;
  std::unique_ptr<ServerProcess> server;
};

// The three packages are the export replies' bodies as received, ready to upload. The name is what
// the active playlist must be called after an import.
struct Packages {
  std::string flow, playlist, backup;
  std::string playlist_name;
};

// A source instance with 60 songs and a gallery of three pictures in its playlist and in its
// meeting flow, and the three packages it exports.
Packages export_from_source() {
  // Declared before the server, so that the folder outlives it: locals are destroyed in reverse
  // order.
  TempDir home;
  Instance source(home.path());
  Packages out;
  Json songs = Json::array();
  for (int i = 1; i <= SONGS; ++i)
    songs.push_back({{"name", "Song " + std::to_string(i)}, {"lines", {"Line one of " + std::to_string(i), "Line two"}}});
  EXPECT_EQ(source.post_json("/api/lyrics/load", Json{{"songs", songs}}).status, 200);
  Json pictures = Json::array();
  for (int shade = 0; shade < PICTURES; ++shade)
    pictures.push_back({{"data", "data:image/png;base64," + base64_encode(png_of_shade(shade))}, {"label", "p" + std::to_string(shade)}});
  HttpReply gallery = source.post_json("/api/lyrics/gallery", Json{{"name", "Pictures"}, {"imageItems", pictures}});
  EXPECT_EQ(gallery.status, 200) << gallery.body.substr(0, 300);
  Json lyrics = source.get("/api/lyrics");
  Json selections = Json::array();
  for (const Json& item : lyrics["songs"])
    selections.push_back({{"scope", "lyrics"}, {"playlistId", lyrics["activePlaylistId"]}, {"songId", item["id"]}});
  // 60 songs and the gallery give 61 selections; a gallery missing from the song list would show
  // up here, before any import is blamed for it.
  EXPECT_EQ(selections.size(), static_cast<std::size_t>(SONGS + 1));
  HttpReply added = source.post_json("/api/flow", Json{{"action", "toggle_selected"}, {"selections", selections}});
  EXPECT_EQ(added.status, 200) << added.body.substr(0, 300);
  for (const Json& playlist : lyrics["playlists"])
    if (playlist["id"] == lyrics["activePlaylistId"]) out.playlist_name = playlist["name"];
  for (auto [target, path] : {std::pair{&out.flow, "/api/flow/export"}, {&out.playlist, "/api/lyrics/playlist/export"},
                              {&out.backup, "/api/local-backup/export"}}) {
    HttpReply reply = http_request("GET", source.base() + path);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body.substr(0, 300);
    *target = reply.body;
  }
  source.quit();
  return out;
}

// The export runs once, at the first call, and every test in this process shares the result.
// Whichever test runs first pays for the source server.
const Packages& packages() {
  static const Packages exported = export_from_source();
  return exported;
}

// The media ids every playlist of the library file names.
std::set<std::string> pictures_named_on_disk(const fs::path& data) {
  std::set<std::string> ids;
  if (!fs::exists(data / "corvale-lyrics-library.json")) return ids;
  Json library = json_parse(read_file(data / "corvale-lyrics-library.json")).value_or(Json());
  for (const Json& playlist : library.value("playlists", Json::array()))
    for (const Json& song : playlist.value("songs", Json::array()))
      if (song.value("type", "") == "image")
        for (const Json& image : song["media"].value("images", Json::array())) ids.insert(image.value("mediaId", ""));
  return ids;
}

// A picture's stem is its media id, so the result can be compared with the ids the library names.
// A temporary file left in the folder adds an odd stem and breaks that equality as well. A missing
// folder sets `error` and gives an empty set.
std::set<std::string> stored_pictures(const fs::path& data) {
  std::set<std::string> stems;
  std::error_code error;
  for (fs::directory_iterator it(data / "lyrics-media" / "images", error), end; !error && it != end; it.increment(error))
    stems.insert(it->path().stem().string());
  return stems;
}

// What the restarted instance must show after each kind of import.
void expect_flow_resolves(const Instance& instance) {
  Json flow = instance.get("/api/flow");
  const Json& items = flow["items"];
  EXPECT_EQ(items.size(), static_cast<std::size_t>(SONGS + 1)) << "the imported flow is gone";
  std::size_t missing = 0;
  for (const Json& item : items) missing += item.value("missing", false) ? 1 : 0;
  EXPECT_EQ(missing, 0u) << "flow entries whose song the library lacks";
}

// If no playlist has the active id, `active` stays empty and the name check reports it.
void expect_playlist_holds_all(const Instance& instance) {
  Json lyrics = instance.get("/api/lyrics");
  std::string active;
  for (const Json& playlist : lyrics["playlists"])
    if (playlist["id"] == lyrics["activePlaylistId"]) active = playlist["name"];
  EXPECT_EQ(active, packages().playlist_name);
  EXPECT_EQ(lyrics["songs"].size(), static_cast<std::size_t>(SONGS + 1)) << "songs of the imported playlist lost";
}

// `package` is a pointer to a member, so the table picks a package without copying its bytes.
// `expect` is a plain function pointer, which a lambda fits only if it captures nothing.
struct KillRound {
  const char* label;
  const char* route;
  const std::string Packages::*package;
  void (*expect)(const Instance&);
};

}  // namespace

// Kill -9 from 0.2 s to 0.6 s after the 200: the restart finds the whole import, and no picture
// that nothing names.
TEST(DurableImport, AHardKillAfterTheReplyLosesNothing) {
  const KillRound rounds[] = {
      {"flow package", "/api/flow/import", &Packages::flow, expect_flow_resolves},
      {"playlist package", "/api/lyrics/playlist/import", &Packages::playlist, expect_playlist_holds_all},
      {"local backup", "/api/local-backup/import", &Packages::backup,
       [](const Instance& instance) {
         expect_flow_resolves(instance);
         expect_playlist_holds_all(instance);
       }},
  };
  ASSERT_FALSE(packages().flow.empty());
  for (const KillRound& round : rounds) {
    // Five delays, 200 to 600 ms, for three packages make 15 rounds, each with a fresh HOME so
    // that nothing from an earlier import can hide a loss.
    for (int tenths = 2; tenths <= 6; ++tenths) {
      SCOPED_TRACE(std::string(round.label) + ", kill after 0." + std::to_string(tenths) + " s");
      TempDir home;
      Instance target(home.path());
      HttpReply imported = target.upload(round.route, packages().*round.package);
      ASSERT_EQ(imported.status, 200) << imported.body.substr(0, 300);
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * tenths));
      target.kill_hard();
      target.start();
      round.expect(target);
      std::set<std::string> named = pictures_named_on_disk(target.data());
      EXPECT_EQ(named.size(), static_cast<std::size_t>(PICTURES));
      // Equality checks both directions: a named picture without its file fails, and so does a
      // file without a name.
      EXPECT_EQ(stored_pictures(target.data()), named) << "pictures nothing names";
      target.quit();
    }
  }
}

// What a crash left in the data folder goes at the next start: the temporary files of the atomic
// writes and the pictures stored after the library was last written that nothing names. A
// picture the library names, and files that only look alike, stay.
TEST(DurableImport, TheStartRemovesWhatACrashLeft) {
  TempDir home;
  Instance instance(home.path());
  ASSERT_EQ(instance.upload("/api/lyrics/playlist/import", packages().playlist).status, 200);
  // The server stops before the files are planted, so they are newer than its last write of the
  // library, and only the next start can deal with them.
  instance.quit();
  const fs::path data = instance.data();
  const fs::path images = data / "lyrics-media" / "images";
  const std::set<std::string> kept = stored_pictures(data);
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(PICTURES));
  const std::string orphan = std::string(32, 'a');
  // The flag tells whether the file must still exist after the start. Dereferencing `kept.begin()`
  // relies on the size check above.
  std::map<fs::path, bool> files = {
      {data / "corvale-store.json.tmp", false},
      {data / ".corvale-lyrics-library.json.0123456789abcdef.tmp", false},
      {images / (orphan + ".jpg"), false},
      {images / ("." + *kept.begin() + ".jpg.fedcba9876543210.tmp"), false},
      {data / "corvale-store.json.bak", true},
      {data / ".corvale-lyrics-library.json.not-random.tmp", true},
      {images / "notes.txt", true},
  };
  for (const auto& [path, stays] : files) write_file_atomic(path, "left by a crash");
  instance.start();
  for (const auto& [path, stays] : files) EXPECT_EQ(fs::exists(path), stays) << path;
  for (const std::string& stem : kept) EXPECT_TRUE(fs::exists(images / (stem + ".jpg"))) << stem;
  expect_playlist_holds_all(instance);
  instance.quit();
}

// A full disk: every import, restore and export says what failed and what to check, names no
// path, leaves every file byte for byte as it was, and the server goes on serving.
TEST(DurableImport, AFullDiskChangesNoFile) {
  TempDir home;
  // The port is chosen before the server exists because the data folder depends on it, and the
  // small disk must be mounted there before the first write.
  const int port = free_port();
  const fs::path data = instance_data_folder(home.path(), port);
  fs::create_directories(data);
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=20m,mode=0700") != 0)
    GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << std::strerror(errno) << "); run as root to test a full disk";
  // Created only once the mount has succeeded, so a skipped test unmounts nothing. It is destroyed
  // after the Instance and before the TempDir, also when an ASSERT returns early, and MNT_DETACH
  // works even if the folder is still in use.
  struct Unmount {
    fs::path folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{data};

  Instance instance(home.path(), port);
  HttpReply seeded = instance.post_json("/api/lyrics/load", Json{{"songs", {{{"name", "Kept"}, {"lines", {"one", "two"}}}}}});
  ASSERT_EQ(seeded.status, 200);
  ASSERT_TRUE(wait_until([&] { return fs::exists(data / "corvale-lyrics-library.json"); }, 30));
  {
    int filler = ::open((data / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(1 << 16, 'x');
    // Blocks of 64 KiB run until a write fails, then single bytes use up what a whole block could
    // not, so no room is left for even a small file.
    for (std::size_t size : {block.size(), std::size_t{1}})
      while (::write(filler, block.data(), size) > 0) {
      }
    ::close(filler);
  }
  std::map<fs::path, std::string> before;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data))
    if (entry.is_regular_file() && entry.path().filename() != "filler") before[entry.path()] = read_file(entry.path());
  const Json lyrics_before = instance.get("/api/lyrics")["songs"];

  struct Case {
    const char* method;
    const char* route;
    const std::string* package;
    std::string error;
  };
  const Case cases[] = {
      {"POST", "/api/flow/import", &packages().flow, "保存流程图片失败" + DISK_HINT},
      {"POST", "/api/lyrics/playlist/import", &packages().playlist, "保存歌单图片失败" + DISK_HINT},
      {"POST", "/api/local-backup/import", &packages().backup, "恢复本机备份失败" + DISK_HINT},
      {"GET", "/api/local-backup/export", nullptr, "生成本机备份失败" + DISK_HINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Without a package the case is a plain request with its own method; `upload` always sends a
    // POST.
    HttpReply reply = c.package ? instance.upload(c.route, *c.package) : http_request(c.method, instance.base() + c.route);
    EXPECT_EQ(reply.status, 500);
    // A reply that is not JSON becomes an empty object, whose `ok` defaults to true below, so it
    // fails the check and does not pass unnoticed.
    Json answer = json_parse(reply.body).value_or(Json::object());
    EXPECT_EQ(answer.value("ok", true), false) << reply.body;
    EXPECT_EQ(answer.value("error", ""), c.error) << reply.body;
    std::map<fs::path, std::string> after;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data))
      if (entry.is_regular_file() && entry.path().filename() != "filler") after[entry.path()] = read_file(entry.path());
    EXPECT_TRUE(after == before) << "a file changed or appeared";
    EXPECT_EQ(instance.get("/api/lyrics")["songs"], lyrics_before) << "the library in memory kept part of the import";
    EXPECT_EQ(http_request("GET", instance.base() + "/health").status, 200);
  }
  // The same server, not restarted, must accept the import once there is room, so the earlier
  // failures may not leave it stuck.
  fs::remove(data / "filler");
  HttpReply retried = instance.upload("/api/lyrics/playlist/import", packages().playlist);
  EXPECT_EQ(retried.status, 200) << "with room again the same import goes through: " << retried.body.substr(0, 300);
  instance.quit();
}
