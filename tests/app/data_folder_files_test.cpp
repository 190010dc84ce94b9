// The files the server sends out of its data folder (gallery pictures, the three lyrics
// backgrounds, the sermon logo, and the pictures its packages carry) are only regular files that
// lie inside the data folder: whatever someone put in their place (a link to the settings file or
// to any file the account can read, a folder, a FIFO, a device, a folder linked out of the data
// folder) answers as a missing file does. Real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/json.h"
#include "gallery/presentation_fixtures.h"
#include "lyrics/media_fixtures.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

const std::string OUTSIDE_TEXT = "a private file of this account, outside the data folder";

std::string jpeg_data_url(const std::string& jpeg) { return "data:image/jpeg;base64," + base64_encode(jpeg); }

// One instance whose data folder is `data`, either a folder of its own or a link to a folder
// elsewhere (a church that moved its data to another disk).
struct ServingInstance {
  ServingInstance(const fs::path& home_folder, bool data_linked) : home(home_folder), port(free_port()) {
    data = instance_data_folder(home, port);
    if (data_linked) {
      fs::create_directories(home / "other-disk" / "corvale");
      fs::create_directories(data.parent_path());
      fs::create_directory_symlink(home / "other-disk" / "corvale", data);
    }
    server = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-open", "--port", std::to_string(port)}, home, std::filesystem::path(), Start::first);
    EXPECT_TRUE(server->wait_until_serving(port)) << server->output();
    write_file_atomic(home / "private.txt", OUTSIDE_TEXT);
  }
  std::string base() const { return server_base_url(port); }
  HttpReply get(const std::string& path) const { return http_request("GET", base() + path); }
  HttpReply post(const std::string& path, const Json& body) const {
    return http_request("POST", base() + path, body.dump(), {"Origin: " + base(), "Content-Type: application/json"});
  }
  fs::path settings() const { return data / "corvale-store.json"; }
  // The access password's digest, which no reply of a display may ever carry.
  std::string digest() const {
    return json_parse(read_file(settings())).value_or(Json()).value("/network/passwordHash"_json_pointer, "");
  }
  // A gallery of one picture; its item id and the picture's content id.
  std::pair<std::string, std::string> add_gallery() const {
    Json picture = {{"data", jpeg_data_url(corvale::testing::jpeg_picture(64, 48))}};
    HttpReply made = post("/api/lyrics/gallery", Json{{"name", "Pictures"}, {"imageItems", Json::array({picture})}});
    EXPECT_EQ(made.status, 200) << made.body.substr(0, 300);
    Json lyrics = json_parse(get("/api/lyrics").body).value_or(Json());
    for (const Json& item : lyrics.value("songs", Json::array()))
      if (item.value("type", "") == "image") return {item["id"], item["media"]["images"][0]["mediaId"]};
    ADD_FAILURE() << "no gallery in " << lyrics.dump().substr(0, 300);
    return {};
  }

  fs::path home;
  int port;
  fs::path data;
  std::unique_ptr<ServerProcess> server;
};

// A route that sends a file of the data folder, and where that file lies.
struct ServedFile {
  std::string what;
  std::string url;
  fs::path file;       // inside the data folder
  fs::path subfolder;  // the data folder's own subfolder that holds it
};

// What stands in a file's place: it puts itself there and gives back how to take itself away.
using Undo = std::function<void()>;
struct StandIn {
  const char* what;
  std::function<Undo(const ServingInstance&, const ServedFile&)> put;
};

Undo remove_file(const fs::path& file) {
  return [file] { fs::remove(file); };
}

std::vector<StandIn> stand_ins() {
  std::vector<StandIn> out = {
      {"a link to the settings file",
       [](const ServingInstance& at, const ServedFile& served) {
         fs::create_symlink(at.settings(), served.file);
         return remove_file(served.file);
       }},
      {"a link to a file outside the data folder",
       [](const ServingInstance& at, const ServedFile& served) {
         fs::create_symlink(at.home / "private.txt", served.file);
         return remove_file(served.file);
       }},
      {"a folder",
       [](const ServingInstance&, const ServedFile& served) {
         fs::create_directory(served.file);
         return remove_file(served.file);
       }},
      {"a FIFO",
       [](const ServingInstance&, const ServedFile& served) {
         EXPECT_EQ(::mkfifo(served.file.c_str(), 0600), 0);
         return remove_file(served.file);
       }},
      // A picture that is a real one, but in a folder outside the data folder that a link brings in.
      {"its folder a link out of the data folder",
       [](const ServingInstance& at, const ServedFile& served) {
         const fs::path subfolder = at.data / served.subfolder, kept = at.data / (served.subfolder.string() + ".kept");
         const fs::path outside = at.home / "elsewhere", elsewhere = outside / served.subfolder;
         fs::path placed = outside / served.file.lexically_relative(at.data);
         fs::create_directories(placed.parent_path());
         write_file_atomic(placed, corvale::testing::jpeg_picture(8, 8));
         bool existed = fs::exists(subfolder);
         if (existed) fs::rename(subfolder, kept);
         fs::create_directory_symlink(elsewhere, subfolder);
         return Undo([subfolder, kept, outside, existed] {
           fs::remove(subfolder);
           if (existed) fs::rename(kept, subfolder);
           fs::remove_all(outside);
         });
       }},
  };
  // Device nodes need the right to make them; CI runs as root.
  TempDir probe;
  if (::mknod((probe.path() / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    out.push_back({"a device", [](const ServingInstance&, const ServedFile& served) {
                     EXPECT_EQ(::mknod(served.file.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                     return remove_file(served.file);
                   }});
  else
    ::testing::Test::RecordProperty("device", "not tried: this account may not create device nodes");
  return out;
}

void expect_same_reply(const HttpReply& reply, const HttpReply& missing) {
  EXPECT_EQ(reply.status, missing.status);
  EXPECT_EQ(reply.body, missing.body);
  EXPECT_EQ(reply.headers.count("content-type") ? reply.headers.at("content-type") : "",
            missing.headers.count("content-type") ? missing.headers.at("content-type") : "");
}

}  // namespace

TEST(DataFolderFiles, OnlyRegularFilesInsideTheDataFolderAreServed) {
  const std::string planted_id = "0123456789abcdef0123456789abcdef";
  for (bool data_linked : {false, true}) {
    SCOPED_TRACE(data_linked ? "a data folder that is a link to another disk" : "a data folder of its own");
    TempDir home;
    ServingInstance instance(home.path(), data_linked);
    ASSERT_FALSE(instance.digest().empty()) << "the first start stores a password digest";
    const std::string stored_id = instance.add_gallery().second;
    ASSERT_EQ(stored_id.size(), 32u);
    const fs::path images = instance.data / "lyrics-media" / "images", appearance = instance.data / "assets" / "appearance";
    const std::vector<ServedFile> routes = {
        {"a gallery picture", "/api/lyrics/media-image?id=" + planted_id + "&v=1", images / (planted_id + ".jpg"), "lyrics-media"},
        {"background slot 1", "/api/lyrics/background-image?slot=1&v=1", appearance / "lyrics-background.jpg", "assets"},
        {"background slot 2", "/api/lyrics/background-image?slot=2", appearance / "lyrics-background-2.jpg", "assets"},
        {"background slot 3", "/api/lyrics/background-image?slot=3", appearance / "lyrics-background-3.jpg", "assets"},
        {"the sermon logo", "/api/lyrics/sermon-logo?v=1", appearance / "sermon-logo.jpg", "assets"},
    };
    fs::create_directories(appearance);
    const std::vector<StandIn> planted = stand_ins();
    for (const ServedFile& served : routes) {
      const HttpReply missing = instance.get(served.url);
      ASSERT_EQ(missing.status, 404) << served.what;
      for (const StandIn& plant : planted) {
        SCOPED_TRACE(served.what + ", " + plant.what);
        Undo undo = plant.put(instance, served);
        HttpReply reply = instance.get(served.url);
        expect_same_reply(reply, missing);
        EXPECT_EQ(reply.body.find(instance.digest()), std::string::npos) << "the settings file was served";
        EXPECT_EQ(reply.body.find(OUTSIDE_TEXT), std::string::npos) << "a file outside the data folder was served";
        undo();
      }
    }

    // What the server stored itself is served, byte for byte.
    const std::string background = corvale::testing::jpeg_picture(40, 30), logo = corvale::testing::jpeg_picture(20, 20);
    for (int slot = 1; slot <= 3; ++slot)
      ASSERT_EQ(instance.post("/api/lyrics/background-image", {{"action", "upload"}, {"slot", slot}, {"data", jpeg_data_url(background)}}).status,
                200);
    ASSERT_EQ(instance.post("/api/lyrics/sermon-logo", {{"action", "upload"}, {"data", jpeg_data_url(logo)}}).status, 200);
    const std::vector<std::pair<std::string, fs::path>> stored = {
        {"/api/lyrics/media-image?id=" + stored_id + "&v=1", images / (stored_id + ".jpg")},
        {"/api/lyrics/background-image?slot=1", appearance / "lyrics-background.jpg"},
        {"/api/lyrics/background-image?slot=2", appearance / "lyrics-background-2.jpg"},
        {"/api/lyrics/background-image?slot=3", appearance / "lyrics-background-3.jpg"},
        {"/api/lyrics/sermon-logo", appearance / "sermon-logo.jpg"},
    };
    for (const auto& [url, file] : stored) {
      SCOPED_TRACE(url);
      HttpReply reply = instance.get(url);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.headers["content-type"], "image/jpeg");
      EXPECT_EQ(reply.body, read_file(file));
    }
  }
}

// A package carries the pictures of the data folder; a link in a picture's place never brings
// the file it points at into a package: every export answers as it does for a missing picture.
TEST(DataFolderFiles, ExportsCarryNoFileALinkPointsAt) {
  TempDir home;
  ServingInstance instance(home.path(), false);
  const std::string digest = instance.digest();
  ASSERT_FALSE(digest.empty());
  const auto [gallery, picture] = instance.add_gallery();
  ASSERT_FALSE(picture.empty());
  Json lyrics = json_parse(instance.get("/api/lyrics").body).value_or(Json());
  HttpReply flow = instance.post("/api/flow", {{"action", "toggle_selected"},
                                              {"selections", {{{"scope", "lyrics"}, {"playlistId", lyrics["activePlaylistId"]},
                                                               {"songId", gallery}}}}});
  ASSERT_EQ(flow.status, 200) << flow.body.substr(0, 300);
  const fs::path stored = instance.data / "lyrics-media" / "images" / (picture + ".jpg");
  const fs::path kept = instance.home / "kept.jpg";
  const std::vector<std::string> exports = {"/api/local-backup/export", "/api/lyrics/playlist/export",
                                            "/api/lyrics/gallery/export?songId=" + gallery, "/api/flow/export"};
  for (const std::string& path : exports) ASSERT_EQ(instance.get(path).status, 200) << path;

  fs::rename(stored, kept);
  std::vector<HttpReply> missing;
  for (const std::string& path : exports) missing.push_back(instance.get(path));
  for (const auto& [what, target] : {std::pair{"a link to the settings file", instance.settings()},
                                     std::pair{"a link to a file outside the data folder", instance.home / "private.txt"}}) {
    fs::create_symlink(target, stored);
    for (std::size_t i = 0; i < exports.size(); ++i) {
      SCOPED_TRACE(std::string(what) + ", " + exports[i]);
      HttpReply reply = instance.get(exports[i]);
      EXPECT_EQ(reply.status, missing[i].status);
      EXPECT_EQ(reply.body, missing[i].body);
      EXPECT_EQ(reply.body.find(digest), std::string::npos) << "the package carries the settings file";
      EXPECT_EQ(reply.body.find(OUTSIDE_TEXT), std::string::npos) << "the package carries a file outside the data folder";
    }
    fs::remove(stored);
  }
  fs::rename(kept, stored);

  // The local backup carries the appearance images: a link in the logo's place is no logo.
  const fs::path logo = instance.data / "assets" / "appearance" / "sermon-logo.jpg";
  fs::create_directories(logo.parent_path());
  fs::create_symlink(instance.settings(), logo);
  HttpReply backup = instance.get("/api/local-backup/export");
  EXPECT_EQ(backup.status, 200);
  EXPECT_EQ(backup.body.find(digest), std::string::npos) << "the backup carries the settings file as its logo";
  EXPECT_EQ(backup.body.find("assets/appearance/sermon-logo"), std::string::npos) << "the backup names a logo";
}

// A church moves one folder of its data (the hymn pictures, the appearance images) to another
// disk and leaves a link in its place. The start names the link, and every save that would go
// through it is refused by name and writes nothing there. (A data folder that is itself a link
// saves and serves as before: the test above.)
TEST(DataFolderFiles, ASubfolderMovedByALinkIsNamedAtStartAndNoSaveGoesThroughIt) {
  TempDir home;
  const int port = free_port();
  const fs::path data = instance_data_folder(home.path(), port), other_disk = home.path() / "other-disk";
  for (const char* moved : {"lyrics-media", "assets"}) {
    fs::create_directories(other_disk / moved);
    fs::create_directories(data);
    fs::create_directory_symlink(other_disk / moved, data / moved);
  }
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  for (const char* moved : {"lyrics-media", "assets"})
    EXPECT_NE(server.output().find("\"" + std::string(moved) + "\" in the settings folder is a link"), std::string::npos)
        << moved << "\n" << server.output();

  const std::string base = server_base_url(port);
  const std::string picture = jpeg_data_url(corvale::testing::jpeg_picture(64, 48));
  struct Save {
    const char* what;
    std::string path;
    std::string body;
    const char* link;
  };
  for (const Save& save : std::initializer_list<Save>{
           {"a picture gallery", "/api/lyrics/gallery",
            Json{{"name", "Pictures"}, {"imageItems", Json::array({{{"data", picture}}})}}.dump(), "lyrics-media"},
           {"a PDF gallery", "/api/lyrics/pdf?name=Easter", corvale::testing::pdf_bytes({{{"He is risen"}}, {{"Alleluia"}}}),
            "lyrics-media"},
           {"a lyrics background", "/api/lyrics/background-image",
            Json{{"action", "upload"}, {"slot", 1}, {"data", picture}}.dump(), "assets"},
       }) {
    SCOPED_TRACE(save.what);
    HttpReply reply = http_request("POST", base + save.path, save.body, {"Origin: " + base, "Content-Type: application/json"});
    EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 300);
    const std::string error = json_parse(reply.body).value_or(Json()).value("error", "");
    EXPECT_NE(error.find("“" + std::string(save.link) + "”"), std::string::npos) << error;
    EXPECT_NE(error.find("移动整个数据文件夹"), std::string::npos) << error;
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(other_disk / save.link), {}), 0) << "written through the link";
  }
}
