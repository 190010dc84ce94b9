// The gallery image store and its input path: data URLs, the display-form JPEG, storage by
// content id and the size cache.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/errors.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/media_input.h"
#include "lyrics/media_store.h"
#include "support/temp_dir.h"
#include "lyrics/media_fixtures.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// Catches ValueError alone, so another exception fails the test. The fallback text matches none of
// the expected messages, so a refusal that doesn't happen shows up as a mismatch.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ValueError& error) {
    return error.what();
  }
  return "(no error)";
}

// Gives each test an empty temporary store. The folder isn't created here, so tests that place
// files by hand must create it first.
class MediaStore : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    DATA_PATH = (dir_.path() / "corvale-store.json").string();
  }
  void TearDown() override { DATA_PATH.clear(); }
  fs::path folder() const { return dir_.path() / "lyrics-media" / "images"; }
  // Counts every entry, temporary files included, and throws if the folder doesn't exist.
  std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder()), {})); }
  TempDir dir_;
};

}  // namespace

TEST(MediaDataUrl, AcceptsOnlyStrictBase64OfTheThreeTypes) {
  const std::string png = "\x89PNG\r\n\x1A\n body";
  const std::string payload = base64_encode(png);
  EXPECT_EQ(_decode_image_data_url("data:image/png;base64," + payload, 100), png);
  EXPECT_EQ(_decode_image_data_url("data:image/webp;base64," + payload, 100), png);  // the type is not compared here
  struct Case { Json source; std::string message; };
  // Two kinds of refusal: a wrong prefix, an empty payload or a trailing blank gives the fixed
  // message about the picture types, while a payload that gets as far as decoding and fails there
  // gives the caller's own message. A line break inside the payload belongs to the second kind.
  for (const Case& c : std::vector<Case>{
           {"data:image/gif;base64," + payload, "只支持 JPG、PNG 或 WebP 图片"},
           {"DATA:image/png;base64," + payload, "只支持 JPG、PNG 或 WebP 图片"},
           {"data:image/PNG;base64," + payload, "只支持 JPG、PNG 或 WebP 图片"},
           {"data:image/png;charset=utf-8;base64," + payload, "只支持 JPG、PNG 或 WebP 图片"},
           {"data:image/png;base64,", "只支持 JPG、PNG 或 WebP 图片"},
           {"data:image/png;base64," + payload + " ", "只支持 JPG、PNG 或 WebP 图片"},
           {Json(5), "只支持 JPG、PNG 或 WebP 图片"},
           {nullptr, "只支持 JPG、PNG 或 WebP 图片"},
           {"data:image/png;base64," + payload.substr(0, 4) + "\r\n" + payload.substr(4), "坏数据"},
           {"data:image/png;base64,iVBORw0", "坏数据"},       // padding missing
           {"data:image/png;base64,iV=BORw0", "坏数据"},      // padding before the end
           {"data:image/png;base64,====", "坏数据"},
       }) {
    SCOPED_TRACE(c.source.dump());
    EXPECT_EQ(error_of([&] { _decode_image_data_url(c.source, 100, "坏数据"); }), c.message);
  }
}

TEST(MediaDataUrl, SizeLimitCountsDecodedBytes) {
  // Exactly 8 × 1024 × 1024 bytes. Base64 makes the text about a third longer, so a limit on the
  // text length would refuse this one.
  const std::string exact(8388608, 'a');
  const std::string url = "data:image/jpeg;base64," + base64_encode(exact);
  EXPECT_EQ(_decode_image_data_url(url, 8388608).size(), 8388608u);
  const std::string over = "data:image/jpeg;base64," + base64_encode(exact + "a");
  EXPECT_EQ(error_of([&] { _decode_image_data_url(over, 8388608); }), "图片不能超过 8 MB");
  // The caller can replace the size message separately from the one for bad data.
  EXPECT_EQ(error_of([&] { _decode_image_data_url(over, 8388608, "x", "背景图片不能超过 8 MB"); }), "背景图片不能超过 8 MB");
}

// The large picture shrinks by the factor 0.36, from 4000 x 3000 to 1440 x 1080. The smaller ones
// aren't enlarged, and orientation 6 swaps width and height.
TEST(MediaCompression, DisplayFormIsUprightOpaqueSmallJpegWithoutMetadata) {
  struct Case { std::string name; std::string input; int width, height; };
  for (const Case& c : std::vector<Case>{{"large jpeg", jpeg_picture(4000, 3000), 1440, 1080},
                                         {"exif 6", jpeg_picture(400, 200, 6), 200, 400},
                                         {"small png", transparent_png(1000, 800), 1000, 800},
                                         {"webp", webp_picture(640, 480), 640, 480}}) {
    SCOPED_TRACE(c.name);
    std::string jpeg = _compress_lyrics_media_image(c.input);
    ASSERT_EQ(detect_lyrics_background_image(jpeg)->first, ".jpg");
    vips::VImage image = decoded(jpeg);
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
    EXPECT_EQ(image.bands(), 3);
    // The library reports type 0 for a field that isn't there.
    EXPECT_EQ(image.get_typeof("exif-data"), 0u);
    EXPECT_EQ(image.get_typeof("icc-profile-data"), 0u);
    EXPECT_EQ(image.get_typeof("xmp-data"), 0u);
    EXPECT_EQ(image.get_int("interlaced"), 1);  // progressive
  }
  // The red quarter of the EXIF-6 picture (its top left as stored) is at the top right once turned.
  vips::VImage upright = decoded(_compress_lyrics_media_image(jpeg_picture(400, 200, 6)));
  // Red is 255 and the grey is 128 in the first band; the limits 200 and 160 leave room for JPEG
  // loss.
  EXPECT_GT(upright.getpoint(190, 10)[0], 200);
  EXPECT_LT(upright.getpoint(10, 10)[0], 160);
  // Transparent areas are white, opaque black stays black.
  vips::VImage flattened = decoded(_compress_lyrics_media_image(transparent_png(100, 50)));
  // The hidden colour under the transparent half is black, so just dropping the alpha band would
  // give black here.
  EXPECT_GT(flattened.getpoint(90, 25)[0], 245);
  EXPECT_LT(flattened.getpoint(10, 25)[0], 10);
  // Palette transparency is blended onto white too; a colour key of an RGB PNG keeps its colour.
  ASSERT_EQ(palette_png(100, 50)[25], 3);
  vips::VImage palette = decoded(_compress_lyrics_media_image(palette_png(100, 50)));
  EXPECT_GT(palette.getpoint(90, 25)[0], 245);
  EXPECT_LT(palette.getpoint(10, 25)[0], 10);
  ASSERT_EQ(decoded(colour_key_png(100, 50)).bands(), 4);  // the key decodes as transparency
  vips::VImage keyed = decoded(_compress_lyrics_media_image(colour_key_png(100, 50)));
  EXPECT_EQ(keyed.bands(), 3);
  // This point has the key colour and decodes as transparent, yet it must come out as grey 128 and
  // not as white. The tolerance allows for JPEG loss.
  EXPECT_NEAR(keyed.getpoint(90, 40)[0], 128, 8);
}

// The first two inputs aren't recognised as pictures. The cut JPEG and the PNG that declares 50000
// x 50000 pixels are recognised by their first bytes and fail later, with the other message.
TEST(MediaCompression, Refusals) {
  std::string jpeg = jpeg_picture(800, 600);
  struct Case { std::string name; std::string input; std::int64_t maximum; std::string message; };
  for (const Case& c : std::vector<Case>{
           {"gif", GIF_BYTES, MAX_LYRICS_MEDIA_IMAGE, "图片文件格式无效"},
           {"empty", "", MAX_LYRICS_MEDIA_IMAGE, "图片文件格式无效"},
           {"truncated", jpeg.substr(0, jpeg.size() / 2), MAX_LYRICS_MEDIA_IMAGE, "压缩图片失败，请确认图片可以正常打开"},
           {"pixel bomb", png_declaring(50000, 50000), MAX_LYRICS_MEDIA_IMAGE, "压缩图片失败，请确认图片可以正常打开"},
           {"result too large", jpeg, 100, "压缩后的图片不能超过 0 MB"},
       }) {
    SCOPED_TRACE(c.name);
    // The maximum applies to the compressed result. The message shows whole megabytes, so a limit
    // of 100 bytes reads as 0 MB.
    EXPECT_EQ(error_of([&] { _compress_lyrics_media_image(c.input, "图片文件格式无效", c.maximum); }), c.message);
  }
  // A data URL that declares PNG but carries GIF bytes decodes, then fails as no picture.
  EXPECT_EQ(error_of([&] { decode_lyrics_media_image("data:image/png;base64," + base64_encode(GIF_BYTES)); }),
            "图片文件格式无效");
  // Here the limit applies to the decoded upload, before compression.
  EXPECT_EQ(error_of([&] { decode_lyrics_media_image("data:image/png;base64," + base64_encode(jpeg), 1000); }),
            "图片不能超过 0 MB");
}

TEST_F(MediaStore, StoresOncePerContentId) {
  EXPECT_EQ(error_of([&] { save_lyrics_media_image(GIF_BYTES); }), "只支持 JPG、PNG 或 WebP 图片");
  EXPECT_FALSE(fs::exists(folder()));  // a refused picture creates nothing

  std::string jpeg = _compress_lyrics_media_image(jpeg_picture(4000, 3000));
  StoredLyricsMedia first = save_lyrics_media_image(jpeg);
  // The id is the first 32 hex digits of the SHA-256 of the stored bytes, so equal bytes share one
  // file and need no further comparison.
  EXPECT_EQ(first.id, sha256_hex(jpeg).substr(0, 32));
  EXPECT_EQ(first.content_type, "image/jpeg");
  EXPECT_EQ(read_file(folder() / (first.id + ".jpg")), jpeg);
  StoredLyricsMedia again = save_lyrics_media_image(jpeg);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.revision, first.revision);
  EXPECT_EQ(files(), 1u);  // nothing written, no temporary file left
}

// Saving has two paths: if the file for this id and type is missing, it is written and the id's
// other types are removed; if it is there, it is reused and the folder stays as it was.
TEST_F(MediaStore, OtherExtensionsOfTheId) {
  std::string jpeg = jpeg_picture(64, 64);
  std::string id = lyrics_media_content_id(jpeg);
  fs::create_directories(folder());
  write_file_atomic(folder() / (id + ".png"), "outside");
  save_lyrics_media_image(jpeg);
  EXPECT_TRUE(fs::exists(folder() / (id + ".jpg")));
  EXPECT_FALSE(fs::exists(folder() / (id + ".png")));  // a write removes the id's other types
  write_file_atomic(folder() / (id + ".png"), "outside");
  save_lyrics_media_image(jpeg);
  EXPECT_TRUE(fs::exists(folder() / (id + ".png")));  // a reuse writes and removes nothing
}

TEST_F(MediaStore, LookupTrimsAndLowerCasesTheId) {
  std::string jpeg = jpeg_picture(32, 32);
  std::string id = save_lyrics_media_image(jpeg).id;
  // A second type under the same id, so the lookup has to choose between two files.
  write_file_atomic(folder() / (id + ".webp"), "RIFF1234WEBP");
  std::string upper = id;
  // The cast is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto found = lyrics_media_image_info(" " + upper + "\t");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, (folder() / (id + ".jpg")).string());  // ".jpg" first in table order
  // One digit short, one too long, a letter that isn't hex, and null: none of them is an id, and
  // the lookup answers with nothing instead of an error.
  for (Json bad : {Json(id.substr(1)), Json(id + "0"), Json("g" + id.substr(1)), Json(nullptr)})
    EXPECT_FALSE(lyrics_media_image_info(bad)) << bad.dump();
  fs::create_directories(folder() / (std::string(32, 'a') + ".jpg"));
  EXPECT_FALSE(lyrics_media_image_info(std::string(32, 'a')));  // a folder is no image
}

TEST_F(MediaStore, SizeCacheKeysAndLifetime) {
  std::string jpeg = jpeg_picture(48, 48);
  std::string id = lyrics_media_content_id(jpeg);
  drop_lyrics_media_sizes(id);  // the size cache is process-wide: an earlier run may have filled it
  // The miss must not be remembered: the same id and revision give the real size as soon as the
  // file exists.
  EXPECT_EQ(lyrics_media_image_size(id, 7), 0);  // nothing cached for a missing file
  fs::create_directories(folder());
  write_file_atomic(folder() / (id + ".jpg"), jpeg);
  EXPECT_EQ(lyrics_media_image_size(id, 7), static_cast<std::int64_t>(jpeg.size()));
  fs::remove(folder() / (id + ".jpg"));
  // The text "7" and the number 7 reach the same entry.
  EXPECT_EQ(lyrics_media_image_size(id, "7"), static_cast<std::int64_t>(jpeg.size()));  // kept after a removal by hand
  // Another revision has its own entry, so this call looks at the disk and finds no file.
  EXPECT_EQ(lyrics_media_image_size(id, 8), 0);
  write_file_atomic(folder() / (id + ".jpg"), "x");
  EXPECT_EQ(lyrics_media_image_size(id, -5), 1);
  EXPECT_EQ(lyrics_media_image_size(id, "abc"), 1);  // -5, "abc" and 0 share one entry
  write_file_atomic(folder() / (id + ".jpg"), "xy");
  // The file now has 2 bytes, but the entry for revision 0 still answers 1: a cached size isn't
  // checked against the disk.
  EXPECT_EQ(lyrics_media_image_size(id, 0), 1);
  // Drops the sizes of all revisions of the id, so both 0 and 7 are read anew as 2. Code that
  // deletes or replaces a file has to call this.
  drop_lyrics_media_sizes(id);
  EXPECT_EQ(lyrics_media_image_size(id, 0), 2);
  EXPECT_EQ(lyrics_media_image_size(id, 7), 2);
}
