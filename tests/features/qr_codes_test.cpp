// The QR images of the links the consoles hand to phones: which addresses are drawn, the cache of
// the latest arguments, and a PNG that a reader decodes back to the address.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/errors.h"
#include "features/qr_codes.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::features;

TEST(QrCode, RefusedAddresses) {
  // The prefix has 20 characters, so 493 more make 513, one above the accepted length.
  std::string long_address = "https://example.org/" + std::string(493, 'a');
  ASSERT_EQ(long_address.size(), 513u);
  for (const Json& value : {Json(), Json(""), Json("   "), Json(long_address), Json("https://user@example.org"),
                            Json("https://user:pw@example.org/x"), Json("ftp://x"), Json("https://"),
                            Json("https:///path"), Json("javascript:alert(1)"), Json("example.org"), Json("http://:80/")}) {
    SCOPED_TRACE(value.dump());
    try {
      qr_png(value);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "二维码地址无效");
    }
  }
  // The same address cut to 512 characters passes, which proves that length was the reason above.
  EXPECT_NO_THROW(qr_png(Json(long_address.substr(0, 512))));
  // Only a named user or password is refused; an empty user part before "@" is not.
  for (const char* accepted : {"HTTPS://X", "http://@h/", "http://:@h/", "https://h:8080/a@b"}) {
    SCOPED_TRACE(accepted);
    EXPECT_NO_THROW(qr_png(Json(accepted)));
  }
  // A password is refused even when the user name before it is empty.
  for (const char* refused : {"http://u@h/", "http://:p@h/", "http://u:p@h/", "mailto:a@b", "http:/path"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(qr_png(Json(refused)), ValueError);
  }
}

TEST(QrCode, CacheKeepsTheEightLatestArgumentsAsPassed) {
  auto address = [](int i) { return Json("https://cache.example/" + std::to_string(i)); };
  qr_png(address(0));
  // The counter is compared with this reading and not with a fixed number, because other tests in
  // the same process may have drawn codes already.
  std::size_t drawn = qr_draw_count_for_tests();
  qr_png(address(0));
  EXPECT_EQ(qr_draw_count_for_tests(), drawn) << "a repeat is answered from the cache";
  std::string spaced = qr_png(Json("  https://cache.example/0 "));
  EXPECT_EQ(qr_draw_count_for_tests(), drawn + 1) << "the untrimmed argument is an entry of its own";
  EXPECT_EQ(spaced, qr_png(address(0)));
  // Eight different addresses fill the eight places, so both earlier entries for address 0, plain
  // and spaced, are gone.
  for (int i = 1; i <= 8; ++i) qr_png(address(i));
  drawn = qr_draw_count_for_tests();
  qr_png(address(0));
  EXPECT_EQ(qr_draw_count_for_tests(), drawn + 1) << "eight newer arguments pushed the first one out";
}

TEST(QrCode, PngDecodesToTheAddress) {
  std::string png = qr_png(Json("  https://example.org/newcomers  "));
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG stores its integers with the high byte first. The casts matter where char is signed: a
  // byte of 0x80 or more would otherwise spread its sign bit over the higher bytes.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // Version 3 (29 modules) is the smallest that holds these 29 bytes at level M; 2 border modules.
  EXPECT_EQ(be32(16), static_cast<unsigned>((29 + 2 * QR_BORDER_MODULES) * QR_MODULE_PIXELS));
  // The width starts at byte 16, after the 8-byte signature and the 4-byte length and 4-byte type
  // of the first chunk. The height follows at byte 20, and a QR image is square.
  EXPECT_EQ(be32(20), be32(16));
  EXPECT_EQ(qr_png(Json("https://example.org/newcomers")), png) << "the same bytes on repeat";

  // The skip comes after the checks that need no external reader, so those still run on a machine
  // without it.
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  corvale::TempDir folder;
  std::string file = (folder.path() / "code.png").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader opens it.
  std::ofstream(file, std::ios::binary) << png;
  FILE* pipe = ::popen(("zbarimg --quiet --raw '" + file + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) decoded += buffer;
  EXPECT_EQ(::pclose(pipe), 0);
  // The reader ends its result with a newline. An exact match also shows that the surrounding
  // spaces were not drawn.
  EXPECT_EQ(decoded, "https://example.org/newcomers\n");
}
