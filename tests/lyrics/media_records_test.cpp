// Gallery media records: the validator's refusals and cleaning, and the public form with sizes
// and addresses.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/atomic_file.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "lyrics/media_records.h"
#include "lyrics/media_store.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::lyrics;
namespace fs = std::filesystem;

namespace {

// 32 lower-case hex digits, the form an id has after cleaning.
const std::string ID = "0123456789abcdef0123456789abcdef";

Json gallery(Json images) { return Json{{"images", std::move(images)}}; }
// Starts from the smallest valid entry and lets the extra keys overwrite it, so a case can spoil a
// single field, the id included.
Json image(Json extra = Json::object()) {
  Json entry{{"mediaId", ID}};
  entry.update(extra);
  return entry;
}

}  // namespace

// A single bad entry refuses the whole gallery: the media is null and the message names the
// picture, counted from 1. The case with a wrong template and a wrong alignment gets the template
// message, which fixes the order of the checks.
TEST(MediaRecords, RefusalsInTestOrder) {
  // One more than the limit; the next test shows that 960 pass.
  Json too_many = Json::array();
  for (int i = 0; i < 961; ++i) too_many.push_back(image());
  struct Case { std::string name; Json raw; std::string message; };
  // Values are matched exactly: " full" isn't trimmed, and "Left" isn't lower-cased. A scale must
  // also have the right type, so 100.0, true and null are refused although 100 is valid.
  for (const Case& c : std::vector<Case>{
           {"list", Json::array(), "缺少图集设置"},
           {"null", nullptr, "缺少图集设置"},
           {"text", "x", "缺少图集设置"},
           {"no images", Json::object(), "至少需要一张图片"},
           {"empty images", gallery(Json::array()), "至少需要一张图片"},
           {"961", gallery(too_many), "最多只能包含 960 张图片"},
           {"entry", gallery({image(), 5}), "的第 2 张图片数据无效"},
           {"31 digits", gallery({image({{"mediaId", ID.substr(1)}})}), "的第 1 张图片 ID 无效"},
           {"33 digits", gallery({image({{"mediaId", ID + "0"}})}), "的第 1 张图片 ID 无效"},
           {"letter g", gallery({image({{"mediaId", "g" + ID.substr(1)}})}), "的第 1 张图片 ID 无效"},
           {"template", gallery({image({{"template", "Full"}})}), "的第 1 张图片版式无效"},
           {"template blank", gallery({image({{"template", " full"}})}), "的第 1 张图片版式无效"},
           {"template before align", gallery({image({{"template", "x"}, {"textAlign", "x"}})}), "的第 1 张图片版式无效"},
           {"align", gallery({image({{"textAlign", "Left"}})}), "的第 1 张图片文字对齐方式无效"},
           {"font", gallery({image({{"bodyFontFamily", "Comic"}})}), "的第 1 张图片字体无效"},
           {"scale 125", gallery({image({{"titleScale", 125}})}), "的第 1 张图片字号无效"},
           {"scale 190", gallery({image({{"bodyScale", 190}})}), "的第 1 张图片字号无效"},
           {"scale 50", gallery({image({{"bodyScale", 50}})}), "的第 1 张图片字号无效"},
           {"scale 100.0", gallery({image({{"titleScale", 100.0}})}), "的第 1 张图片字号无效"},
           {"scale true", gallery({image({{"titleScale", true}})}), "的第 1 张图片字号无效"},
           {"scale null", gallery({image({{"titleScale", nullptr}})}), "的第 1 张图片字号无效"},
       }) {
    SCOPED_TRACE(c.name);
    LyricsMediaCheck check = _normalize_lyrics_image_media(c.raw);
    EXPECT_TRUE(check.media.is_null());
    EXPECT_EQ(check.error, c.message);
  }
}

TEST(MediaRecords, CleanedRecordHasThirteenKeysInOrder) {
  Json many = Json::array();
  for (int i = 0; i < 960; ++i) many.push_back(image());
  EXPECT_EQ(_normalize_lyrics_image_media(gallery(many)).media["images"].size(), 960u);

  // Blanks around the id and capital letters are accepted on input and cleaned away.
  std::string upper_id = " 0123456789ABCDEF0123456789ABCDEF ";
  // Mixes values to be repaired with fileSize, url and available, which don't belong in a stored
  // record and must be dropped.
  Json raw = image({{"mediaId", upper_id}, {"revision", -5}, {"label", "  " + std::string(170, 'l') + " "},
                    {"template", nullptr}, {"textAlign", ""}, {"titleScale", "120"}, {"bgColor", "#ABCDEF"},
                    {"textColor", "red"}, {"body", std::string(2005, 'b')}, {"fileSize", 9}, {"url", "x"},
                    {"available", true}, {"titleFontFamily", std::string(DEFAULT_SANS_FONT)}});
  LyricsMediaCheck check = _normalize_lyrics_image_media(gallery({raw, image({{"revision", "7"}, {"bgColor", "#abc"}})}));
  ASSERT_TRUE(check.error.empty()) << check.error;
  const Json& first = check.media["images"][0];
  // The keys are gathered in iteration order, so this checks their sequence as well as their
  // presence. It holds although the input has another order and lacks some keys.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mediaId", "revision", "label", "template", "title", "body", "textAlign",
                                            "titleFontFamily", "bodyFontFamily", "titleScale", "bodyScale", "bgColor",
                                            "textColor"}));
  EXPECT_EQ(first["mediaId"], ID);
  // A negative revision becomes 0, while the text "7" in the second entry becomes the number 7.
  EXPECT_EQ(first["revision"], 0);
  // The label is trimmed first and then cut from 170 to 160 characters; the body is cut from 2005
  // to 2000.
  EXPECT_EQ(first["label"], std::string(160, 'l'));
  EXPECT_EQ(first["body"].get<std::string>().size(), 2000u);
  // A null template and an empty alignment count as not given and take the defaults, unlike a null
  // scale, which is refused.
  EXPECT_EQ(first["template"], "full");
  EXPECT_EQ(first["textAlign"], "center");
  // A scale may arrive as text and is stored as a number; the missing one becomes 100.
  EXPECT_EQ(first["titleScale"], 120);
  EXPECT_EQ(first["bodyScale"], 100);
  // A six-digit colour is kept in lower case. "red" and the short form "#abc" aren't accepted and
  // fall back to the default of their field, white for text and black for the background.
  EXPECT_EQ(first["bgColor"], "#abcdef");
  EXPECT_EQ(first["textColor"], "#ffffff");
  const Json& second = check.media["images"][1];
  EXPECT_EQ(second["revision"], 7);
  EXPECT_EQ(second["bgColor"], "#000000");
  EXPECT_EQ(check.media.size(), 1u);
}

// The data path leads into a temporary folder, so the pictures saved here and their address
// lookups stay within the test.
class PublicMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    DATA_PATH = (dir_.path() / "corvale-store.json").string();
  }
  void TearDown() override { DATA_PATH.clear(); }
  TempDir dir_;
};

TEST_F(PublicMedia, SizesAvailabilityAndAddresses) {
  // A missing record still gives an empty image list, and unrelated keys of an existing record are
  // kept beside it.
  EXPECT_EQ(_lyrics_public_media(nullptr), (Json{{"images", Json::array()}}));
  EXPECT_EQ(_lyrics_public_media(Json{{"other", 1}}), (Json{{"other", 1}, {"images", Json::array()}}));

  // Three leading JPEG bytes are enough for the store, which doesn't decode the picture. With "
  // kept" they make 8 bytes, the file size expected below.
  StoredLyricsMedia kept = save_lyrics_media_image("\xFF\xD8\xFF kept");
  StoredLyricsMedia gone = save_lyrics_media_image("\xFF\xD8\xFF gone for good");
  fs::remove(fs::path(lyrics_media_images_dir()) / (gone.id + ".jpg"));
  // A cached size outlives a file deleted by hand, so without this call an earlier entry could
  // still show the picture as available.
  drop_lyrics_media_sizes(gone.id);  // as the cleanup does
  Json stored = gallery({Json{{"mediaId", kept.id}, {"revision", kept.revision}, {"label", "A"}},
                         Json{{"mediaId", gone.id}, {"revision", gone.revision}},
                         Json{{"mediaId", kept.id}}});
  const Json before = stored;
  Json media = _lyrics_public_media(stored);
  // The public form is a new value; the stored record must not gain the derived keys.
  EXPECT_EQ(stored, before);
  const Json& images = media["images"];
  EXPECT_EQ(images[0]["label"], "A");
  EXPECT_EQ(images[0]["fileSize"], 8);
  EXPECT_EQ(images[0]["available"], true);
  // The address carries the revision, so it changes when the revision does. An entry without a
  // revision gets v=0.
  EXPECT_EQ(images[0]["url"], "/api/lyrics/media-image?id=" + kept.id + "&v=" + std::to_string(kept.revision));
  EXPECT_EQ(images[1]["fileSize"], 0);
  // A missing file is no error: the entry stays in the list with size 0 and no address.
  EXPECT_EQ(images[1]["available"], false);
  EXPECT_EQ(images[1]["url"], "");
  EXPECT_EQ(images[2]["url"], "/api/lyrics/media-image?id=" + kept.id + "&v=0");

  // A record that carries public keys already has them replaced where they stand, the others
  // kept in their order, so the text sent is the same however the record was stored.
  Json carried = gallery(Json::array({Json{{"url", "stale"}, {"mediaId", kept.id}, {"available", false}, {"revision", kept.revision},
                               {"fileSize", 99}, {"label", "B"}}}));
  // Compared as text because the order of the keys matters too: "url" stays first although its
  // value is replaced.
  EXPECT_EQ(json_dumps(_lyrics_public_media(carried)["images"][0]),
            json_dumps(Json{{"url", "/api/lyrics/media-image?id=" + kept.id + "&v=" + std::to_string(kept.revision)},
                            {"mediaId", kept.id},
                            {"available", true},
                            {"revision", kept.revision},
                            {"fileSize", 8},
                            {"label", "B"}}));
}
