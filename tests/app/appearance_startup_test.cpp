// The appearance images that lie in the data folder when the program starts: the consoles' lyrics
// settings name them from the first request on, without any upload in this run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "lyrics/media_fixtures.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;
namespace fs = std::filesystem;

TEST(AppearanceAtStart, TheImagesFoundAtStartReachTheLyricsSettings) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // in assets/appearance
    std::vector<bool> backgrounds;   // which of the three slots has an image
    int shown_slot;
    bool logo;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no images", {}, {false, false, false}, 0, false},
           {"the second background and the logo", {"lyrics-background-2.jpg", "sermon-logo.jpg"}, {false, true, false}, 2, true},
           {"the third background", {"lyrics-background-3.jpg"}, {false, false, true}, 3, false}}) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const int port = free_port();
    const fs::path appearance = instance_data_folder(home.path(), port) / "assets" / "appearance";
    fs::create_directories(appearance);
    for (const std::string& file : c.files) write_file_atomic(appearance / file, corvale::testing::jpeg_picture(16, 16));
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path());
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();

    const HttpReply reply = http_request("GET", server_base_url(port) + "/api/lyrics");
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    const Json settings = json_parse(reply.body).value_or(Json()).value("settings", Json::object());
    const Json images = settings.value("lyricsBgImages", Json());
    ASSERT_TRUE(images.is_array() && images.size() == 3) << settings.dump();
    for (std::size_t slot = 0; slot < 3; ++slot)
      EXPECT_EQ(images[slot].get<std::int64_t>() > 0, c.backgrounds[slot]) << "slot " << slot + 1 << ": " << images.dump();
    EXPECT_EQ(settings.value("lyricsBgImageSlot", -1), c.shown_slot);
    EXPECT_EQ(settings.value("sermonLogoRevision", std::int64_t{-1}) > 0, c.logo) << settings.dump();
  }
}
