// The appearance image uploads and the three image GET routes from outside: the real server on
// 127.0.0.1, raw HTTP requests, event streams read off the socket.
#include <filesystem>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "lyrics/library_state.h"
#include "lyrics/media_store.h"
#include "projection/snapshots.h"
#include "security/password_digest.h"
#include "web/lyrics_media_routes.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// The explicit length keeps exactly the eight signature bytes. The rest is plain text, so wherever
// this constant is accepted, the leading bytes alone have settled the type.
const std::string PNG = std::string("\x89PNG\r\n\x1A\n", 8) + "png bytes";
const std::string JPEG = "\xFF\xD8\xFF\xE0 jpeg bytes";
// `type` is only what the URL claims and is not checked against the bytes. Tests use the gap: JPEG
// bytes sent under the default image/png show which of the two the server believes.
std::string data_url(const std::string& bytes, const char* type = "image/png") {
  return std::string("data:") + type + ";base64," + base64_encode(bytes);
}

class LyricsMediaRoutes : public ::testing::Test {
 protected:
  // Timings, snapshots, routes and the lock callback are all in place before the server starts, so
  // no request can arrive ahead of them.
  void SetUp() override {
    web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
    projection::install_broadcast_snapshots();
    web::register_lyrics_media_routes();
    // The lambda captures `this` and reads `locked` at each call, so a test locks or unlocks the
    // playlist in mid-run by setting the member.
    lyrics::ACTIVE_PLAYLIST_FACTS = [this] { return lyrics::ActivePlaylistFacts{locked, "p1"}; };
    server = std::make_unique<TestServer>();
  }
  // The server goes first: its requests may call the lambda above, which points into this fixture.
  // Then the globals return to their defaults, so nothing leaks into the next test.
  void TearDown() override {
    server.reset();
    lyrics::ACTIVE_PLAYLIST_FACTS = nullptr;
    web::CONNECTION_RULES = {};
    web::EVENT_STREAM_TIMINGS = {};
  }
  // The fixture does not create this folder. Tests rely on that, taking its absence as proof that
  // a refused upload wrote nothing.
  fs::path appearance() const { return env.folder.path() / "assets" / "appearance"; }
  Reply post(std::string_view path, const Json& body, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("POST", path, std::move(headers), body.dump()));
  }
  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("GET", target, std::move(headers)));
  }
  // Server threads change STATE too, so it is read under its lock. The value is returned as a
  // copy, made before the guard lets go.
  Json state(const char* key) {
    std::lock_guard guard(STATE_LOCK);
    return STATE[key];
  }
  bool locked = false;
  // Declared before `server`, and so destroyed after it: the folder outlives the server that
  // writes into it.
  HandlerEnvironment env;
  std::unique_ptr<TestServer> server;
};

}  // namespace

TEST_F(LyricsMediaRoutes, RefusalsInOrderChangeNothing) {
  // 8388608 is 8 * 1024 * 1024. Overwriting the first bytes in place keeps the length, so `big` is
  // a PNG of exactly the limit: refused below with one byte more, accepted as it is at the end of
  // the test.
  std::string big(8388608, 'x');
  big.replace(0, PNG.size(), PNG);
  struct Case { std::string path; Json body; int status; std::string error; };
  // Several cases have two faults and so fix the order of the checks: slot 4 with junk data gets
  // the slot error, and 2097153 bytes of 'x', one over 2 MB and no picture at all, get the size
  // error. Cases without an action are handled as uploads. The GIF text claims image/png, passes
  // the check on the declared type and is stopped by its bytes.
  for (const Case& c : std::vector<Case>{
           {"/api/lyrics/background-image", {{"action", "upload"}, {"slot", 4}, {"data", "junk"}}, 400, "背景图片位置无效"},
           {"/api/lyrics/background-image", {{"action", "clear"}}, 400, "背景图片位置无效"},
           {"/api/lyrics/background-image", {{"action", "Clear"}, {"slot", 1}}, 400, "背景图片操作无效"},
           {"/api/lyrics/background-image", {{"slot", 1}, {"data", data_url(PNG, "image/gif")}}, 400, "只支持 JPG、PNG 或 WebP 图片"},
           {"/api/lyrics/background-image", {{"slot", 1}, {"data", "DATA:image/png;base64," + base64_encode(PNG)}}, 400, "只支持 JPG、PNG 或 WebP 图片"},
           {"/api/lyrics/background-image", {{"slot", 1}, {"data", "data:image/png;charset=x;base64," + base64_encode(PNG)}}, 400, "只支持 JPG、PNG 或 WebP 图片"},
           {"/api/lyrics/background-image", {{"slot", 1}, {"data", "data:image/png;base64,iVBORw0"}}, 400, "背景图片数据无效"},
           {"/api/lyrics/background-image", {{"slot", 1}, {"data", "data:image/png;base64,iVBO\nRw0K"}}, 400, "背景图片数据无效"},
           {"/api/lyrics/background-image", {{"slot", 1}, {"data", data_url(big + "x")}}, 400, "背景图片不能超过 8 MB"},
           {"/api/lyrics/background-image", {{"slot", 1}, {"data", data_url("GIF89a no picture")}}, 400, "只支持 JPG、PNG 或 WebP 图片"},
           {"/api/lyrics/sermon-logo", {{"action", "x"}}, 400, "讲章 LOGO 操作无效"},
           {"/api/lyrics/sermon-logo", {{"data", "data:image/png;base64,iVBORw0"}}, 400, "讲章 LOGO 数据无效"},
           {"/api/lyrics/sermon-logo", {{"data", data_url(std::string(2097153, 'x'))}}, 400, "讲章 LOGO 不能超过 2 MB"},
       }) {
    // Some bodies hold megabytes of base64, hence the cut to 120 characters.
    SCOPED_TRACE(c.body.dump().substr(0, 120));
    Reply reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.json()["error"], c.error);
    EXPECT_TRUE(reply.json().contains("lyricsRev"));
  }
  // Checked once after all the cases: a single one that wrote a file or counted a change would
  // show here.
  EXPECT_FALSE(fs::exists(appearance()));
  EXPECT_EQ(state("lyricsRev"), 0);

  // The data is valid this time, so the lock alone can cause the 423.
  locked = true;
  for (const char* path : {"/api/lyrics/background-image", "/api/lyrics/sermon-logo"}) {
    Reply reply = post(path, Json{{"slot", 1}, {"data", data_url(PNG)}});
    EXPECT_EQ(reply.status, 423);
    EXPECT_EQ(reply.json()["error"], "歌单已锁定");
  }
  locked = false;
  // The state is still at revision 0, so a client that claims to have seen 7 gets a conflict, and
  // again nothing is written.
  Reply stale = post("/api/lyrics/background-image", Json{{"slot", 1}, {"data", data_url(PNG)}},
                     {"X-Corvale-Lyrics-Revision: 7"});
  EXPECT_EQ(stale.status, 409);
  EXPECT_FALSE(fs::exists(appearance()));

  // A plain file at the folder's own path makes the folder impossible to create, which forces the
  // write error behind the 500. The parent has to exist first for that file to be written.
  fs::create_directories(appearance().parent_path());
  write_file_atomic(appearance(), "a file where the folder belongs");
  Reply failed = post("/api/lyrics/background-image", Json{{"slot", 1}, {"data", data_url(PNG)}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json()["error"], "保存背景图片失败");
  Reply logo_failed = post("/api/lyrics/sermon-logo", Json{{"data", data_url(PNG)}});
  EXPECT_EQ(logo_failed.json()["error"], "保存讲章 LOGO 失败");
  // With the obstacle gone, the next upload can create the folder itself.
  fs::remove(appearance());

  // The limit is inclusive: 8388608 bytes pass and come back from disk unchanged.
  Reply exact = post("/api/lyrics/background-image", Json{{"slot", 1}, {"data", data_url(big)}});
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(read_file(appearance() / "lyrics-background.png"), big);
}

TEST_F(LyricsMediaRoutes, UploadsStoreBytesAndReachTheStreams) {
  RawClient console(server->port());
  console.send(request_text("GET", "/events?page=lyrics"));
  RawClient display(server->port());
  display.send(request_text("GET", "/events?page=display"));
  // A blank line closes an event, so each stream has delivered its first one before the upload.
  // What is read after that is news, not the opening snapshot.
  console.read_until("\n\n");
  display.read_until("\n\n");

  // The slot may come as text: "2" is taken as slot 2, which is index 1 in the revision list.
  Reply first = post("/api/lyrics/background-image", Json{{"slot", "2"}, {"data", data_url(PNG)}});
  ASSERT_EQ(first.status, 200) << first.body;
  Json revisions = first.json()["lyricsBgImages"];
  EXPECT_EQ(revisions[0], 0);
  EXPECT_GT(revisions[1].get<std::int64_t>(), 0);
  // No image was shown before, so the first upload also becomes the shown one.
  EXPECT_EQ(first.json()["lyricsBgImageSlot"], 2);
  EXPECT_EQ(first.json()["lyricsRev"], 1);
  // Slot 1 has the plain file name; the other slots add their number.
  EXPECT_EQ(read_file(appearance() / "lyrics-background-2.png"), PNG);
  EXPECT_EQ(std::distance(fs::directory_iterator(appearance()), {}), 1);  // no temporary file left
  // This is matched as raw text, so the spaces after the colon and commas must be just as the
  // stream writes them. With revision 17, for example, it reads "lyricsBgImages": [0, 17, 0].
  const std::string marker = "\"lyricsBgImages\": [0, " + revisions[1].dump() + ", 0]";
  EXPECT_NE(console.read_until(marker).find(marker), std::string::npos);
  EXPECT_NE(display.read_until(marker).find(marker), std::string::npos);

  // Uploading into another slot keeps the shown one; the type comes from the bytes.
  Reply other = post("/api/lyrics/background-image", Json{{"action", "upload"}, {"slot", 1}, {"data", data_url(JPEG)}});
  EXPECT_EQ(other.json()["lyricsBgImageSlot"], 2);
  // Sent as image/png, yet stored as .jpg.
  EXPECT_TRUE(fs::exists(appearance() / "lyrics-background.jpg"));

  Reply logo = post("/api/lyrics/sermon-logo", Json{{"data", data_url(PNG)}});
  EXPECT_GT(logo.json()["sermonLogoRevision"].get<std::int64_t>(), 0);
  EXPECT_EQ(state("sermonLogoRevision"), logo.json()["sermonLogoRevision"]);
  EXPECT_TRUE(fs::exists(appearance() / "sermon-logo.png"));
  // Clearing removes the file and sets the revision to 0, the value that stands for no image.
  Reply cleared = post("/api/lyrics/sermon-logo", Json{{"action", "clear"}});
  EXPECT_EQ(cleared.json()["sermonLogoRevision"], 0);
  EXPECT_FALSE(fs::exists(appearance() / "sermon-logo.png"));
}

TEST_F(LyricsMediaRoutes, EveryReplaceGivesANewRevision) {
  // Returns the new revision of slot 1, the first entry of the list.
  auto upload = [&](const std::string& bytes) {
    return post("/api/lyrics/background-image", Json{{"slot", 1}, {"data", data_url(bytes)}}).json()["lyricsBgImages"][0];
  };
  Json first = upload(JPEG);
  Json second = upload(PNG);  // a JPEG replaced by a PNG: one file, new revision
  // The two types have different file names, so the new file does not overwrite the old one; the
  // upload has to delete it, or the slot would own two files.
  EXPECT_FALSE(fs::exists(appearance() / "lyrics-background.jpg"));
  EXPECT_TRUE(fs::exists(appearance() / "lyrics-background.png"));
  Json cleared = post("/api/lyrics/background-image", Json{{"action", "clear"}, {"slot", 1}}).json()["lyricsBgImages"][0];
  // Same bytes as `second`, with a clear in between that set the revision to 0, and still the
  // number must be higher. A revision used twice would let a browser show its cached copy of the
  // old picture, because versioned image replies are marked immutable.
  Json third = upload(PNG);
  EXPECT_EQ(cleared, 0);
  EXPECT_LT(first.get<std::int64_t>(), second.get<std::int64_t>());
  EXPECT_LT(second.get<std::int64_t>(), third.get<std::int64_t>());
}

TEST_F(LyricsMediaRoutes, ClearingMovesTheShownSlot) {
  for (int slot : {1, 3}) post("/api/lyrics/background-image", Json{{"slot", slot}, {"data", data_url(PNG)}});
  {
    // The uploads leave slot 1 shown, since the second one does not take over. Slot 3 is therefore
    // set by hand, under the lock the server threads use.
    std::lock_guard guard(STATE_LOCK);
    STATE["lyricsBgImageSlot"] = 3;
  }
  struct Step { int slot; int shown; };
  // Clearing shown slot 3 falls back to slot 1, the only image left. Clearing slot 2, which is
  // empty, leaves 1 shown. Clearing 1 leaves no image, so the shown slot is 0.
  for (const Step& s : std::vector<Step>{{3, 1}, {2, 1}, {1, 0}}) {
    SCOPED_TRACE(s.slot);
    Json before = state("lyricsRev");
    Reply reply = post("/api/lyrics/background-image", Json{{"action", "clear"}, {"slot", s.slot}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["lyricsBgImageSlot"], s.shown);
    EXPECT_EQ(state("lyricsRev"), before.get<int>() + 1);  // an empty slot's clear still touches
  }
  EXPECT_EQ(state("lyricsBgImages"), Json::array({0, 0, 0}));
}

TEST_F(LyricsMediaRoutes, ImageRoutesAnswerWithTheirHeaders) {
  post("/api/lyrics/background-image", Json{{"slot", 2}, {"data", data_url(PNG)}});
  fs::create_directories(appearance());
  // Three signature bytes plus filler make exactly 2097152 bytes, the largest logo that is still
  // served.
  write_file_atomic(appearance() / "sermon-logo.jpg", "\xFF\xD8\xFF" + std::string(2097152 - 3, 'x'));
  std::string gallery = "\xFF\xD8\xFF gallery picture";
  std::string id;
  {
    // The save runs under SAVE_IO_LOCK, and the block releases it before the first request goes
    // out.
    std::lock_guard guard(SAVE_IO_LOCK);
    id = lyrics::save_lyrics_media_image(gallery).id;
  }
  // An upper-case copy of the id, sent below between encoded spaces, shows that the lookup ignores
  // case and surrounding blanks.
  std::string shouted = id;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string immutable = "private, max-age=31536000, immutable";
  struct Case { std::string target; int status; std::string body; std::string type; std::string cache; };
  // Only a `v` made of digits earns the long cache time: "5" does, while "5a", an empty `v` and a
  // missing one get no-store. The last three ids are one character short, one too long, and of the
  // right length with a wrong first character. An empty `body` means the reply's bytes are not
  // compared.
  for (const Case& c : std::vector<Case>{
           {"/api/lyrics/background-image?slot=2&v=5", 200, PNG, "image/png", immutable},
           {"/api/lyrics/background-image?slot=2", 200, PNG, "image/png", "no-store"},
           {"/api/lyrics/background-image?slot=2&v=5a", 200, PNG, "image/png", "no-store"},
           {"/api/lyrics/background-image?slot=2&v=", 200, PNG, "image/png", "no-store"},
           {"/api/lyrics/background-image?slot=4", 400, "invalid image slot", "text/plain; charset=utf-8", "no-store"},
           {"/api/lyrics/background-image?slot=0", 400, "invalid image slot", "text/plain; charset=utf-8", "no-store"},
           {"/api/lyrics/background-image?slot=x", 400, "invalid image slot", "text/plain; charset=utf-8", "no-store"},
           {"/api/lyrics/background-image", 400, "invalid image slot", "text/plain; charset=utf-8", "no-store"},
           {"/api/lyrics/background-image?slot=3", 404, "not found", "text/plain; charset=utf-8", "no-store"},
           {"/api/lyrics/sermon-logo?v=1", 200, "", "image/jpeg", immutable},
           {"/api/lyrics/media-image?id=" + id + "&v=9", 200, gallery, "image/jpeg", immutable},
           {"/api/lyrics/media-image?id=%20" + shouted + "%20", 200, gallery, "image/jpeg", "no-store"},
           {"/api/lyrics/media-image?id=" + id.substr(1), 404, "not found", "text/plain; charset=utf-8", "no-store"},
           {"/api/lyrics/media-image?id=" + id + "0", 404, "not found", "text/plain; charset=utf-8", "no-store"},
           {"/api/lyrics/media-image?id=g" + id.substr(1), 404, "not found", "text/plain; charset=utf-8", "no-store"},
       }) {
    SCOPED_TRACE(c.target);
    Reply reply = get(c.target);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    if (c.cache == immutable) {
      EXPECT_EQ(reply.header("Cache-Control"), immutable);
      EXPECT_EQ(reply.header("Pragma"), "");
      EXPECT_EQ(reply.header("Expires"), "");
    } else {
      EXPECT_NE(reply.header("Cache-Control").find("no-store"), std::string::npos);
    }
  }
  // 3 + 2097150 is 2097153 bytes, one over the limit. The file is written straight to disk, so it
  // is the reading route that refuses it.
  write_file_atomic(appearance() / "sermon-logo.jpg", "\xFF\xD8\xFF" + std::string(2097152 - 2, 'x'));
  Reply large = get("/api/lyrics/sermon-logo");
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(large.body, "image too large");
  // One byte over 32 MB (33554432), written over the picture saved above under the same id.
  write_file_atomic(fs::path(lyrics::lyrics_media_images_dir()) / (id + ".jpg"), std::string(33554433, 'x'));
  EXPECT_EQ(get("/api/lyrics/media-image?id=" + id).status, 413);
}

TEST_F(LyricsMediaRoutes, DisplaySessionReadsImagesAndStrangersGet401) {
  // Both uploads and the save come before the passwords are set, while requests without a session
  // are still let in.
  post("/api/lyrics/background-image", Json{{"slot", 1}, {"data", data_url(PNG)}});
  post("/api/lyrics/sermon-logo", Json{{"data", data_url(PNG)}});
  std::string id;
  {
    std::lock_guard guard(SAVE_IO_LOCK);
    id = lyrics::save_lyrics_media_image(JPEG).id;
  }
  DISPLAY_PASSWORD_HASH = security::_password_hash("display-pw");
  ACCESS_PASSWORD_HASH = security::_password_hash("access-pw1");
  Reply login = post("/api/login", Json{{"scope", "display"}, {"key", "display-pw"}}, proxied({}, "198.51.100.9"));
  ASSERT_EQ(login.status, 200) << login.raw;
  // Only the name=value part before the first semicolon goes back to the server; the attributes
  // after it are meant for the browser.
  std::string cookie = login.all("Set-Cookie").back();
  cookie = "Cookie: " + cookie.substr(0, cookie.find(';'));
  for (const std::string& target : {std::string("/api/lyrics/background-image?slot=1"), std::string("/api/lyrics/sermon-logo"),
                                    "/api/lyrics/media-image?id=" + id}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(get(target, proxied({cookie}, "198.51.100.9")).status, 200);
    // The stranger has another client address and no cookie. The refusal is JSON even on routes
    // that otherwise send pictures.
    Reply stranger = get(target, proxied({}, "198.51.100.10"));
    EXPECT_EQ(stranger.status, 401);
    EXPECT_EQ(stranger.header("Content-Type"), "application/json; charset=utf-8");
  }
  // The display session may read, never upload.
  EXPECT_EQ(post("/api/lyrics/sermon-logo", Json{{"action", "clear"}}, proxied({cookie}, "198.51.100.9")).status, 401);
}

TEST_F(LyricsMediaRoutes, FailedChangeBringsTheStateBackToTheFiles) {
  {
    // Values with no files behind them: slot 2 claims revision 5 and is shown, and the logo claims
    // 9.
    std::lock_guard guard(STATE_LOCK);
    STATE["lyricsBgImages"] = Json::array({0, 5, 0});  // an image that is no longer on disk
    STATE["lyricsBgImageSlot"] = 2;
    STATE["sermonLogoRevision"] = 9;
  }
  fs::create_directories(appearance().parent_path());
  write_file_atomic(appearance(), "a file where the folder belongs");
  RawClient display(server->port());
  display.send(request_text("GET", "/events?page=display"));
  display.read_until("\n\n");
  // The upload names slot 1, yet the stale entry of slot 2 disappears as well: after a failure the
  // whole list is taken from the files again, not just the slot in the request.
  Reply reply = post("/api/lyrics/background-image", Json{{"slot", 1}, {"data", data_url(PNG)}});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(state("lyricsBgImages"), Json::array({0, 0, 0}));
  EXPECT_EQ(state("lyricsBgImageSlot"), 0);
  // The seeded slot was 2, so a 0 on the stream can only come from the correction being broadcast
  // after the failure.
  const std::string marker = "\"lyricsBgImageSlot\": 0";
  EXPECT_NE(display.read_until(marker).find(marker), std::string::npos);
  EXPECT_EQ(post("/api/lyrics/sermon-logo", Json{{"data", data_url(PNG)}}).status, 500);
  EXPECT_EQ(state("sermonLogoRevision"), 0);
  EXPECT_EQ(state("lyricsRev"), 0);  // a failed change is no change
}
