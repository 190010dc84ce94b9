/*
 * Checks the codecs and the cache on their own first, then the loaders that hand out the embedded
 * pages, scripts and icons by name. The loader tests run against two tables: the real one, and a
 * broken one included into its own namespace so that its functions and its cache stay apart from
 * the real ones. Failures are compared by message and by whether a nested exception hangs below
 * them, which two small helpers extract. Both loaders keep a cache for the whole process, so a
 * name loaded in one test may already be cached in the next.
 */
#include "web/embedded_frontend.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "common/base85.h"
#include "common/digest.h"
#include "common/errors.h"
#include "common/lru_cache.h"
#include "common/zlib_stream.h"

// A table in the generated layout whose entries are broken on purpose, each in one way.
namespace broken_table {
#include "web/fixtures/broken_embedded_table.inc"
}

namespace corvale::web {
namespace {

// The icon test reads the expected size from these names: an icon name containing "-192." must be
// 192 pixels wide and high, and other .png names must be 512.
const char* const kResourceNames[] = {
    "control.html",           "lyrics.html",           "display.html",          "audio_player.js",
    "intercom.html",          "music.html",            "screen.html",           "standalone-sw.js",
    "intercom-icon-192.png",  "intercom-icon-512.png", "newcomers-icon-192.png", "newcomers-icon-512.png",
    "music-icon-192.png",     "music-icon-512.png"};

// Returns a marker text instead of failing when nothing is thrown, so the caller's EXPECT_EQ
// prints it beside the expected message.
std::string failure_message(const std::function<std::string()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no failure)";
}

// rethrow_if_nested throws only when the caught exception carries another one, so reaching the
// inner catch proves a cause. A call that succeeds and one that fails without a cause both give
// false.
bool has_cause(const std::function<std::string()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    try {
      std::rethrow_if_nested(error);
    } catch (...) {
      return true;
    }
  }
  return false;
}

// Needs at + 3 to lie inside the string. The unsigned char casts prevent sign extension: the bytes
// 00 00 00 C0 must give 192, while a signed C0 would fill the upper bits with ones.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
         (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
}

TEST(Base85, RoundTripsEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    bytes += static_cast<char>((i * 97 + 13) & 0xFF);
    std::string text = base85_encode(bytes);
    // Four bytes become five characters and a tail of n bytes becomes n + 1, which is the length
    // times 5/4 rounded up: 1 byte gives 2, 3 give 4, 4 give 5 and 5 give 7.
    EXPECT_EQ(text.size(), (bytes.size() * 5 + 3) / 4) << bytes.size();
    EXPECT_EQ(base85_decode(text), bytes) << bytes.size();
  }
  EXPECT_EQ(base85_encode(std::string(4, '\0')), "00000");
  // The largest group, 4294967295, has the base 85 digits 82, 23, 54, 12 and 0.
  EXPECT_EQ(base85_encode(std::string(4, '\xFF')), "|NsC0");
}

TEST(Base85, RefusesWhatIsNotBase85) {
  // The first three texts hold characters outside the alphabet. Five tildes are five digits of 84,
  // which exceeds 32 bits, and six zeros leave a single character over, too little for a byte.
  for (const char* text : {"ab\"de", "ab de", "abc,e", "~~~~~", "00000" "0"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(base85_decode(text), ValueError);
  }
}

TEST(ZlibStream, InflatesOnlyWholeStreams) {
  std::string text = "澄岚投屏 " + std::string(500, 'x');
  std::string stream = zlib_compress(text, 9);
  // These two bytes are the zlib header for a 32 KB window and the highest compression level.
  EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(stream[1]), 0xDA);
  EXPECT_EQ(zlib_inflate(stream), text);
  EXPECT_THROW(zlib_inflate(stream.substr(0, stream.size() - 1)), ValueError);
  std::string bad_check = stream;
  // Only the checksum at the end changes; the compressed data still inflates, so the refusal must
  // come from comparing the checksum.
  bad_check.back() ^= 1;
  EXPECT_THROW(zlib_inflate(bad_check), ValueError);
  EXPECT_THROW(zlib_inflate(stream + "x"), ValueError);
}

TEST(LruCache, DropsTheLeastRecentlyUsedAndNeverKeepsFailures) {
  LruCache cache(2);
  int loads = 0;
  // The value is captured by copy because the parameter is gone once the loader has been returned;
  // the counter is shared by reference.
  auto loader = [&](std::string value) { return [&, value] { ++loads; return value; }; };
  EXPECT_EQ(cache.get("a", loader("A")), "A");
  EXPECT_EQ(cache.get("b", loader("B")), "B");
  EXPECT_EQ(cache.get("a", loader("other")), "A");  // a becomes the most recent
  cache.get("c", loader("C"));
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  // A, B and C were loaded once each. The loader for "other" did not run because "a" was still
  // cached.
  EXPECT_EQ(loads, 3);
  EXPECT_THROW(cache.get("d", [] () -> std::string { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_FALSE(cache.contains("d"));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(EmbeddedFrontend, EveryResourceLoadsAndIsCached) {
  for (const char* name : kResourceNames) {
    SCOPED_TRACE(name);
    std::string first = embedded_frontend::load_frontend_resource(name);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.find('\r'), std::string::npos);
    EXPECT_EQ(embedded_frontend::load_frontend_resource(name), first);
  }
}

TEST(EmbeddedFrontend, IconsAreBase64PngsOfTheirSize) {
  for (const char* name : kResourceNames) {
    std::string text = embedded_frontend::load_frontend_resource(name);
    std::string_view view(name);
    if (!view.ends_with(".png")) continue;
    SCOPED_TRACE(name);
    EXPECT_TRUE(text.starts_with("iVBORw0KGgo"));
    auto bytes = base64_decode(text);
    ASSERT_TRUE(bytes);
    std::uint32_t size = view.find("-192.") != std::string_view::npos ? 192 : 512;
    // A PNG starts with 8 signature bytes and a 4-byte chunk length, so the chunk type is at 12,
    // the width at 16 and the height at 20.
    EXPECT_EQ(bytes->substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(*bytes, 16), size);
    EXPECT_EQ(big_endian(*bytes, 20), size);
  }
}

TEST(EmbeddedFrontend, PagesKeepRunTimePlaceholdersOnly) {
  std::string display = embedded_frontend::load_frontend_resource("display.html");
  // These placeholders must already be filled in the embedded page, while the base path is left
  // for the server to fill at run time.
  for (const char* built : {"__CORE_I18N_DISPLAY__", "__SCREEN_SHARE_JS__", "__UI_LANGUAGE_JS__", "__MOBILE_WAKE_LOCK_JS__"})
    EXPECT_EQ(display.find(built), std::string::npos) << built;
  EXPECT_NE(display.find("__BASE_PATH_JS__"), std::string::npos);
  std::string lyrics = embedded_frontend::load_frontend_resource("lyrics.html");
  EXPECT_NE(lyrics.find("__AUDIO_PLAYER_JS__"), std::string::npos);
  EXPECT_EQ(lyrics.find("__CORE_I18N_LYRICS_EN__"), std::string::npos);
  EXPECT_NE(lyrics.find("\"澄岚投屏 · 诗歌\":\"Corvale Dock · Hymns\""), std::string::npos);
}

TEST(EmbeddedFrontend, UnknownNamesFailWithTheirName) {
  for (const char* name : {"favicon.ico", "", "Control.html", "i18n.json"}) {
    SCOPED_TRACE(name);
    auto call = [&] { return embedded_frontend::load_frontend_resource(name); };
    EXPECT_EQ(failure_message(call), std::string("Unable to load embedded frontend resource: ") + name);
    EXPECT_TRUE(has_cause(call));
  }
}

TEST(EmbeddedFrontend, BrokenEntriesFailAndAreTriedAgain) {
  struct Case {
    const char* name;
    const char* message;
    // Tells the two kinds of failure apart: a validation failure stands alone, a decoding failure
    // wraps the error that caused it.
    bool cause;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"bad-digest.html", "Embedded frontend resource validation failed: bad-digest.html", false},
           {"swapped.html", "Embedded frontend resource validation failed: swapped.html", false},
           {"bad-char.html", "Unable to load embedded frontend resource: bad-char.html", true},
           {"bad-zlib.html", "Unable to load embedded frontend resource: bad-zlib.html", true},
           {"short-group.html", "Unable to load embedded frontend resource: short-group.html", true},
           {"overflow.html", "Unable to load embedded frontend resource: overflow.html", true},
       }) {
    SCOPED_TRACE(c.name);
    auto call = [&] { return broken_table::load_frontend_resource(c.name); };
    EXPECT_EQ(failure_message(call), c.message);
    EXPECT_EQ(has_cause(call), c.cause);
    // A failed load must leave no entry behind, so the second call below goes through the load
    // again and reports the same message.
    EXPECT_FALSE(broken_table::cache_.contains(c.name));
    EXPECT_EQ(failure_message(call), c.message);
  }
  EXPECT_EQ(broken_table::load_frontend_resource("good.html"), "<!DOCTYPE html>\n<p>好</p>\n");
  EXPECT_TRUE(broken_table::cache_.contains("good.html"));
}

}  // namespace
}  // namespace corvale::web
