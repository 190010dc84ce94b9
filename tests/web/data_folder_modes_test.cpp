// What the real program writes into a fresh data folder is its owner's alone: every folder 0700,
// every file 0600, whatever the process's file-creation mask would have given them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/json.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

// The permission bits in octal, as ls would show them.
std::string mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

TEST(DataFolderModes, EverythingARunWritesIsPrivate) {
  TempDir home;
  const int port = free_port();
  const fs::path data = home.path() / ".local" / "share" / "Corvale Dock";
  const fs::path instance = instance_data_folder(home.path(), port);
  const std::string base = server_base_url(port);
  auto post = [&](const std::string& path, const Json& body, std::vector<std::string> headers = {}) {
    headers.push_back("Origin: " + base);
    HttpReply reply = http_request("POST", base + path, body.dump(), headers);
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
    return reply;
  };
  {
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    // A library file that this run did not load is kept beside the new one at the first write.
    fs::path library = instance / "corvale-lyrics-library.json";
    write_file_atomic(library, R"({"playlists": []})", SHARED_FILE_MODE);
    post("/api/lyrics/load", Json{{"songs", {{{"name", "Amazing Grace"}, {"lines", {"Amazing grace", "How sweet"}}}}}});
    post("/api/lyrics/library", Json{{"action", "create"}, {"name", "Sunday"}});
    // Images: an appearance background and a gallery picture.
    std::string png = http_request("GET", base + "/music-icon-192.png").body;
    ASSERT_EQ(png.substr(1, 3), "PNG");
    std::string png_url = "data:image/png;base64," + base64_encode(png);
    post("/api/lyrics/background-image", Json{{"slot", 1}, {"data", png_url}});
    post("/api/lyrics/gallery", Json{{"name", "Pictures"}, {"imageItems", {{{"data", png_url}, {"label", "one"}}}}});
    // Settings and newcomers, then a browser session of a LAN console.
    post("/newcomers/api/save", Json{{"text", "Li Na"}, {"updatedAt", 0}});
    std::string access = printed_password(server.output(), "Access password (consoles)");
    post("/api/login", Json{{"key", access}}, {"X-Real-IP: 198.51.100.7", "X-Forwarded-Proto: https"});
    EXPECT_EQ(http_request("POST", base + "/api/quit", "", {"Origin: " + base}).status, 200);
    EXPECT_EQ(server.wait_for_exit(60), 0) << server.output();
  }
  // The run wrote each kind of file this test asked for.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data))
    names.push_back(fs::relative(entry.path(), data).string());
  for (const std::string& expected :
       {"instances/" + std::to_string(port) + "/corvale-store.json",
        "instances/" + std::to_string(port) + "/corvale-store.sessions.json",
        "instances/" + std::to_string(port) + "/corvale-lyrics-library.json",
        "instances/" + std::to_string(port) + "/assets/appearance", "instances/" + std::to_string(port) + "/lyrics-media/images"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  EXPECT_NE(std::find_if(names.begin(), names.end(), [](const std::string& name) { return name.find(".kept-") != std::string::npos; }),
            names.end());

  EXPECT_EQ(mode_of(data), "0700");
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data)) {
    SCOPED_TRACE(fs::relative(entry.path(), data).string());
    if (entry.is_symlink()) ADD_FAILURE() << "a link in the data folder";
    else if (entry.is_directory()) EXPECT_EQ(mode_of(entry.path()), "0700");
    else EXPECT_EQ(mode_of(entry.path()), "0600");
  }
}

}  // namespace
