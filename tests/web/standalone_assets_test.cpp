// The phone apps' install assets from outside: public, no-store, no cookie, languages chosen by
// "lang" before the request's own, and only the twelve exact paths.
#include <mutex>

#include "core/records.h"
#include "security/password_digest.h"
#include "web/routes.h"
#include "web/scripture_server_support.h"
#include "web/standalone_assets.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Reads four bytes as a big-endian number, the order PNG uses for lengths and dimensions: 00 00 02
// 00 gives 512. Each byte passes through unsigned char because a plain char of 0x80 or more may be
// negative and would spread its sign over the higher bits. The caller must see that at + 3 lies
// inside the string.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The chunk types of a PNG file, in order.
std::vector<std::string> png_chunks(const std::string& png) {
  std::vector<std::string> types;
  // Chunks begin after the 8-byte signature; the bound keeps a chunk's length and type fields
  // readable before either is taken.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::uint32_t length = be32(png, at);
    types.push_back(png.substr(at + 4, 4));
    // The length counts the data alone, so 12 adds the length field, the type and the CRC. IHDR
    // with 13 bytes of data moves from 8 to 33.
    at += 12 + length;
  }
  return types;
}

class StandaloneAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    web::clear_routes_for_tests();
    prepare_scripture_server();
    // Registered before the server exists, so its accept loop never runs while this set-up is
    // changing the routes.
    web::standalone_pwa::register_standalone_assets();
    // With a password set, a 200 without credentials shows that a path is public. It has to be set
    // here, since the constructor of `env`, which runs before SetUp, clears the hash.
    ACCESS_PASSWORD_HASH = security::_password_hash("access-pw1");
    server = std::make_unique<TestServer>();
  }
  void TearDown() override {
    // The server goes first: its destructor joins the accept loop and waits for connection
    // threads, which could otherwise still be using the routes cleared next.
    server.reset();
    web::clear_routes_for_tests();
    reset_scripture_server();
    BASE_PATH.clear();
  }
  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("GET", target, std::move(headers)));
  }

  // Declared before `server`, so the temporary folder and the reset records are there first and go
  // last.
  HandlerEnvironment env;
  std::unique_ptr<TestServer> server;
};

TEST_F(StandaloneAssets, TwelvePathsAnswerPubliclyAndTheirNeighboursDoNot) {
  for (const char* key : {"intercom", "newcomers", "music"}) {
    // Held as std::string so that the == tests below compare text; with const char* they would
    // compare pointers.
    for (const std::string suffix : {"-icon-192.png", "-icon-512.png", ".webmanifest", "-sw.js"}) {
      std::string path = "/" + std::string(key) + suffix;
      SCOPED_TRACE(path);
      Reply reply = get(path + "?lang=en&token=x", proxied());
      ASSERT_EQ(reply.status, 200) << reply.raw.substr(0, 300);
      EXPECT_EQ(reply.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
      EXPECT_EQ(reply.header("Pragma"), "no-cache");
      EXPECT_TRUE(reply.all("Set-Cookie").empty());
      if (suffix.ends_with(".png")) {
        int side = suffix == "-icon-192.png" ? 192 : 512;
        EXPECT_EQ(reply.header("Content-Type"), "image/png");
        // A fatal check, so the fixed offsets and the chunk walk below are not applied to
        // something that is no PNG.
        ASSERT_EQ(reply.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // IHDR's data starts at 16, after the signature (8), length (4) and type (4): width at 16,
        // height at 20, bit depth at 24, colour type at 25, interlacing at 28.
        EXPECT_EQ(be32(reply.body, 16), static_cast<std::uint32_t>(side));
        EXPECT_EQ(be32(reply.body, 20), static_cast<std::uint32_t>(side));
        EXPECT_EQ(reply.body[24], 8) << "8-bit";
        EXPECT_EQ(reply.body[25], 6) << "RGBA";
        EXPECT_EQ(reply.body[28], 0) << "not interlaced";
        EXPECT_EQ(png_chunks(reply.body), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
      } else if (suffix == ".webmanifest") {
        EXPECT_EQ(reply.header("Content-Type"), "application/manifest+json; charset=utf-8");
      } else {
        EXPECT_EQ(reply.header("Content-Type"), "text/javascript; charset=utf-8");
        EXPECT_EQ(reply.body.find("__PWA_"), std::string::npos);
        EXPECT_NE(reply.body.find("var ENTRY = new URL(\"/" + std::string(key) + "\""), std::string::npos);
      }
    }
  }
  // Near misses: another letter case, size or key, a trailing slash, a leading folder and an extra
  // extension.
  for (const char* neighbour : {"/MUSIC-icon-192.png", "/music-icon-256.png", "/music.webmanifest/", "/music/music-sw.js",
                                "/music.webmanifest.json", "/chat.webmanifest"}) {
    SCOPED_TRACE(neighbour);
    EXPECT_EQ(get(neighbour, proxied()).status, 401) << "left to the router's gate";
  }
}

TEST_F(StandaloneAssets, ManifestMembersInOrderAndNamesByLanguage) {
  Json music = get("/music.webmanifest", {"Accept-Language: en"}).json();
  Json icon{{"src", "/music-icon-192.png"}, {"sizes", "192x192"}, {"type", "image/png"}, {"purpose", "any maskable"}};
  Json large{{"src", "/music-icon-512.png"}, {"sizes", "512x512"}, {"type", "image/png"}, {"purpose", "any maskable"}};
  EXPECT_EQ(music.dump(), (Json{{"id", "/music"}, {"name", "Corvale Music"}, {"short_name", "Corvale Music"},
                                {"lang", "en"}, {"start_url", "/music"}, {"scope", "/music"},
                                {"display", "standalone"}, {"background_color", "#171b21"},
                                {"theme_color", "#171b21"}, {"icons", {icon, large}}})
                               .dump());
  // `accept` is a whole header line, not just its value, so a case can send an unrelated header in
  // place of a language.
  struct Case {
    const char* target;
    const char* accept;
    const char* lang;
    const char* name;
  };
  // The last `lang` counts: fr then en gives en. When that last one is not a supported code, the
  // header decides, not an earlier `lang`: en then fr with zh-CN gives zh-Hans. Codes are matched
  // by case, so EN also falls back to the header, and with no language at all the answer is en.
  for (const Case& c : std::initializer_list<Case>{
           {"/music.webmanifest?lang=zh-Hant", "Accept-Language: en", "zh-Hant", "澄嵐音樂"},
           {"/music.webmanifest?lang=fr&lang=en", "Accept-Language: zh-CN", "en", "Corvale Music"},
           {"/music.webmanifest?lang=en&lang=fr", "Accept-Language: zh-CN", "zh-Hans", "澄岚音乐"},
           {"/newcomers.webmanifest?lang=EN", "Accept-Language: zh-TW", "zh-Hant", "澄嵐登記"},
           {"/intercom.webmanifest", "X-No-Language: 1", "en", "Corvale Intercom"},
       }) {
    SCOPED_TRACE(c.target);
    Json manifest = get(c.target, {c.accept}).json();
    EXPECT_EQ(manifest["lang"], c.lang);
    EXPECT_EQ(manifest["name"], c.name);
    EXPECT_EQ(manifest["short_name"], c.name);
  }
  EXPECT_NE(get("/newcomers-sw.js?lang=zh-Hans").body.find(R"({"name": "澄岚登记", "offline": "无法连接，请检查网络或服务器。", "retry": "重试"})"),
            std::string::npos)
      << "the worker's texts follow lang too";
}

TEST_F(StandaloneAssets, BasePathPrefixesEveryAddress) {
  // Set after SetUp registered the routes under an empty base path, so this also requires the
  // prefix to be applied when a request is answered. TearDown clears it again, even after a failed
  // check.
  BASE_PATH = "/church";
  Json manifest = get("/church/newcomers.webmanifest?lang=en").json();
  for (const char* field : {"id", "start_url", "scope"}) EXPECT_EQ(manifest[field], "/church/newcomers") << field;
  EXPECT_EQ(manifest["icons"][0]["src"], "/church/newcomers-icon-192.png");
  EXPECT_EQ(manifest["icons"][1]["src"], "/church/newcomers-icon-512.png");
  EXPECT_NE(get("/church/newcomers-sw.js").body.find("var ENTRY = new URL(\"/church/newcomers\""), std::string::npos);
  EXPECT_EQ(get("/newcomers.webmanifest").status, 404) << "outside the base path";
}

}  // namespace
