// The presentation imports and the gallery routes from outside: the real server on 127.0.0.1,
// raw HTTP requests with the files as bodies, and a console queue that counts broadcasts.
#include <filesystem>
#include <fstream>
#include <thread>
#include <vips/vips8>

#include "../gallery/fake_keynote.h"
#include "../gallery/presentation_fixtures.h"
#include "../lyrics/media_fixtures.h"
#include "app/lyrics_output_wiring.h"
#include "common/digest.h"
#include "core/event_stream.h"
#include "core/state_access.h"
#include "gallery/presentation_gallery.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "lyrics/media_store.h"
#include "projection/lyrics_output_link.h"
#include "projection/lyrics_output_sync.h"
#include "projection/snapshots.h"
#include "store/settings_save.h"
#include "support/stream_probe.h"
#include "web/gallery_routes.h"
#include "web/lyrics_library_routes.h"
#include "web/presentation_routes.h"
#include "web/program_routes.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// One HTTP answer, reduced to what the tests compare: the status code and the body as JSON.
struct Sent {
  int status = 0;
  // Holds the parsed reply. When the reply is not valid JSON, send() puts its raw text here as a
  // JSON string, so a failing check can still print it.
  Json body;
};

// Builds a picture in the form the gallery routes take it: the PNG bytes as base64 text inside the
// JSON request. Callers vary the size to get pictures that differ from each other.
std::string png_data_url(int width = 40, int height = 30) {
  return "data:image/png;base64," + base64_encode(_saved(marked_picture(width, height), ".png"));
}

// Looks through the system's temp directory, not the test's own folder, since uploads and Keynote
// exports are expected there. rfind with position 0 matches only at the start of the name, so it
// works as a prefix test.
bool temporary_leftovers() {
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("corvale-upload-", 0) == 0 || name.rfind("corvale-keynote-", 0) == 0) return true;
  }
  return false;
}

// Starts a real server with all three route groups for each test and undoes the global hooks
// afterwards. Library state and settings are process-wide, so whatever a test changes there must
// be put back in TearDown or it reaches the next test.
class PresentationRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The lock covers just these two settings and is released at the end of the block, before
      // the setup calls below run.
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["autoSaveLyricsLibrary"] = false;
      // New items must go to the end of the playlist, because the PDF test finds its gallery with
      // active_songs().back().
      CONFIG["lyricsNewItemsFirst"] = false;
    }
    lyrics::LibraryServices services = lyrics::default_library_services();
    lyrics::set_library_services(services);
    install_lyrics_output_wiring();
    projection::install_broadcast_snapshots();
    web::register_lyrics_library_routes();
    web::register_presentation_routes();
    web::register_gallery_routes();
    // The probe listens before the server accepts requests, so no broadcast caused by a request
    // can be missed.
    console = std::make_unique<Probe>("lyrics");
    server = std::make_unique<TestServer>();
  }
  void TearDown() override {
    // The server goes first, so that no handler is at work while the probe, the services and the
    // snapshot source are taken away below.
    server.reset();
    // Writes out a pending save now, while env and its folder still exist; the fixture's members
    // are destroyed only after TearDown returns.
    store::flush_save();
    console.reset();
    {
      std::lock_guard guard(LYRICS_LOCK);
      // The gallery save test ends with protection switched on. Without this reset, imports in the
      // next test would be answered with 423.
      LYRICS["performanceLocked"] = false;
    }
    lyrics::ACTIVE_PLAYLIST_FACTS = nullptr;
    projection::set_lyrics_output_sync(nullptr);
    lyrics::set_library_services(lyrics::default_library_services());
    set_snapshot_source({});
  }
  // Posts the body bytes unchanged, which is how the import routes expect a file. The call blocks
  // until the answer has arrived.
  Sent send(std::string_view target, const std::string& body, std::vector<std::string> headers = {}) {
    Reply reply = exchange(server->port(), request_text("POST", target, std::move(headers), body));
    return {reply.status, json_parse(reply.body).value_or(Json(reply.body))};
  }
  Sent post(std::string_view target, const Json& body, std::vector<std::string> headers = {}) {
    return send(target, body.dump(), std::move(headers));
  }
  // Reads the library's revision number. Tests compare it before and after a request to tell
  // whether the library counted a change.
  std::int64_t revision() { return state_value("lyricsRev").get<std::int64_t>(); }
  // Takes from the queue, so asking changes the answer: a broadcast that has been seen once is not
  // reported again. Tests use this to clear the queue between steps.
  bool broadcast_seen() { return console->take_text().has_value(); }
  // Returns a copy made under the lock, so the caller can inspect the songs after the lock is
  // released. The function called here expects LYRICS_LOCK to be held already.
  Json active_songs() {
    std::lock_guard guard(LYRICS_LOCK);
    return lyrics::_active_lyrics_playlist_locked()["songs"];
  }
  std::string active_playlist_name() {
    std::lock_guard guard(LYRICS_LOCK);
    return lyrics::_active_lyrics_playlist_locked().value("name", "");
  }
  void set_performance(bool on) {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["performanceLocked"] = on;
  }
  std::string pdf(const std::vector<PdfPageLayout>& pages) { return pdf_bytes(pages); }
  // Writes a one-page PDF, encrypts it into a second file and returns that file's bytes. Each call
  // overwrites both files, which does no harm to earlier results because they are held in memory.
  std::string locked_pdf(const std::string& password) {
    write_fixture(env.folder.path() / "plain.pdf", pdf({{{"inside"}}}));
    encrypt_pdf(env.folder.path() / "plain.pdf", env.folder.path() / "locked.pdf", password);
    return fixture_bytes(env.folder.path() / "locked.pdf");
  }
  std::string pptx(const std::vector<ZipEntrySpec>& entries) {
    fs::path path = env.folder.path() / "deck.pptx";
    write_zip(path, entries);
    return fixture_bytes(path);
  }

  // Declared first, so it is built before the probe and the server and destroyed after them.
  HandlerEnvironment env;
  std::unique_ptr<Probe> console;
  std::unique_ptr<TestServer> server;
};

// Base64 keeps the header plain ASCII, even for a password such as the one with a Chinese
// character in the encrypted PDF test.
std::string password_header(const std::string& password) { return "X-Corvale-PDF-Password: " + base64_encode(password); }

}  // namespace

TEST_F(PresentationRoutes, TextImportsAnswerLinesAndChangeNothing) {
  // Clears what setup may have queued, so that the check at the end sees only what the imports
  // send.
  console->take_text();
  const std::int64_t before = revision();
  // Stores "Amazing" as slide 0 and "grace" as slide 1, then lists them in the order 1, 0. The
  // expected lines are therefore "grace", a blank line, "Amazing": order comes from the
  // presentation, and the two runs "Ama" and "zing" join into one line.
  std::string deck = pptx(pptx_entries({pptx_slide({{"Ama", "zing"}}), pptx_slide({{"grace"}})}, {1, 0}));
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::vector<std::string> headers;
    int status;
    // The whole expected body except lyricsRev, which the loop adds because it is known only at
    // run time.
    Json expected;
  };
  // A blank line separates pages: pages {a, b} and {c} give a, b, "", c. Pages without text are a
  // success marked as skipped, not an error. The malformed password header in the PPTX row must
  // have no effect, though the PDF routes refuse the same header.
  for (const Case& c : std::vector<Case>{
           {"pdf lines", "/api/lyrics/text/pdf", pdf({{{"a", "b"}}, {{"c"}}}), {}, 200,
            {{"ok", true}, {"lines", {"a", "b", "", "c"}}, {"pageCount", 2}}},
           {"pictures only", "/api/lyrics/text/pdf", pdf({{{}}, {{}}}), {}, 200,
            {{"ok", true}, {"skipped", true}, {"reason", "noText"}, {"pageCount", 2}}},
           {"pptx in presentation order, password header ignored", "/api/lyrics/text/pptx", deck, {"X-Corvale-PDF-Password: %%%"},
            200, {{"ok", true}, {"lines", {"grace", "", "Amazing"}}, {"pageCount", 2}}},
           {"damaged pptx", "/api/lyrics/text/pptx", "PK not really", {}, 400,
            {{"ok", false}, {"error", "PPTX 文件无效或已损坏"}}},
           {"not a pdf", "/api/lyrics/text/pdf", "hello", {}, 400, {{"ok", false}, {"error", "PDF 文件无效或已损坏"}}},
           {"password needed", "/api/lyrics/text/pdf", locked_pdf("pw"), {}, 422,
            {{"ok", false}, {"error", "PDF 需要密码"}, {"passwordRequired", true}}},
           {"wrong password", "/api/lyrics/text/pdf", locked_pdf("pw"), {password_header("nope")}, 422,
            {{"ok", false}, {"error", "PDF 密码错误"}, {"passwordRequired", true}}},
           {"right password", "/api/lyrics/text/pdf", locked_pdf("pw"), {password_header("pw")}, 200,
            {{"ok", true}, {"lines", {"inside"}}, {"pageCount", 1}}},
           {"keynote without the macOS tools", "/api/lyrics/text/keynote", "keynote bytes", {}, 503,
            {{"ok", false}, {"error", "找不到 macOS 自动化工具"}}},
       }) {
    SCOPED_TRACE(c.name);
    Sent sent = send(c.path, c.body, c.headers);
    EXPECT_EQ(sent.status, c.status) << sent.body.dump();
    Json expected = c.expected;
    // Successes and errors alike must carry the revision, and it must still be the one from before
    // the first import.
    expected["lyricsRev"] = before;
    // Compares the complete body, so an additional field fails the case just as a missing one
    // does.
    EXPECT_EQ(sent.body, expected);
    EXPECT_FALSE(temporary_leftovers());
  }
  EXPECT_EQ(revision(), before);
  EXPECT_FALSE(broadcast_seen());
}

// Most rows trip several gates at once, and the error that comes back shows which gate is checked
// first. The order is platform (404), password header (400), performance protection (423), a
// running import (409) and last the upload itself (400).
TEST_F(PresentationRoutes, GatesAnswerInOrderBeforeTheUploadIsRead) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> headers;
    bool performance;
    // Makes the test hold the import lock during the request, as a running import would.
    bool hold_import_lock;
    std::string body;
    int status;
    std::string error;
  };
  // The first row trips the platform gate, protection and the import lock together, yet must
  // answer 404. The protected Keynote text row must answer 423, so protection is checked before
  // the macOS tools are looked for. A password header whose base64 lacks its padding is refused
  // like one with invalid characters.
  for (const Case& c : std::vector<Case>{
           {"pptx gallery is Windows only", "/api/lyrics/pptx", {}, true, true, "x", 404, "仅 Windows 支持导入 PPTX"},
           {"keynote gallery is macOS only", "/api/lyrics/keynote", {}, true, true, "x", 404, "仅 macOS 支持导入 Keynote"},
           {"bad password header first", "/api/lyrics/pdf", {"X-Corvale-PDF-Password: %%%"}, true, true, "x", 400, "PDF 密码格式无效"},
           {"bad password header on text", "/api/lyrics/text/pdf", {"X-Corvale-PDF-Password: cGFzcw"}, true, true, "x", 400, "PDF 密码格式无效"},
           {"performance protection, gallery", "/api/lyrics/pdf", {}, true, true, "x", 423, "演出保护已开启"},
           {"performance protection, text", "/api/lyrics/text/pptx", {}, true, true, "x", 423, "演出保护已开启"},
           {"performance protection, keynote text", "/api/lyrics/text/keynote", {}, true, false, "x", 423, "演出保护已开启"},
           {"another import, pdf gallery", "/api/lyrics/pdf", {}, false, true, "x", 409, "另一个文件正在导入"},
           {"another import, text", "/api/lyrics/text/keynote", {}, false, true, "x", 409, "另一个文件正在导入"},
           {"empty upload", "/api/lyrics/pdf", {}, false, false, "", 400, "PDF 文件为空或超过 1 GB"},
           {"empty text upload", "/api/lyrics/text/pptx", {}, false, false, "", 400, "PPTX 文件为空或超过 1 GB"},
       }) {
    SCOPED_TRACE(c.name);
    set_performance(c.performance);
    // defer_lock creates the guard without locking, so that only rows asking for it take the lock.
    // The handler must answer 409 at once: if it waited for the lock, send() would never return,
    // because the lock is released only after it.
    std::unique_lock import_lock(PRESENTATION_IMPORT_LOCK, std::defer_lock);
    if (c.hold_import_lock) import_lock.lock();
    Sent sent = send(c.path, c.body, c.headers);
    // Must come before the try_lock below, since a thread may not try to lock a mutex it already
    // owns.
    if (import_lock.owns_lock()) import_lock.unlock();
    EXPECT_EQ(sent.status, c.status) << sent.body.dump();
    EXPECT_EQ(sent.body.value("error", ""), c.error);
    EXPECT_FALSE(sent.body.contains("passwordRequired"));
    // Shows that a refused request does not keep the import lock. A successful try_lock takes it,
    // hence the unlock that follows.
    EXPECT_TRUE(PRESENTATION_IMPORT_LOCK.try_lock());
    PRESENTATION_IMPORT_LOCK.unlock();
    EXPECT_FALSE(temporary_leftovers());
  }
  set_performance(false);
}

TEST_F(PresentationRoutes, PdfBecomesOneGalleryWithTheSameNameChoice) {
  console->take_text();
  const std::int64_t before = revision();
  // Two pages of different shape, so that the stored sizes also prove the page order. The second,
  // 960 by 540, is enlarged by 2 and fills 1920 by 1080.
  const std::string two_pages = pdf({{{"Easter"}}, {{"He is risen"}, 960, 540}});
  Sent stored = send("/api/lyrics/pdf?name=Easter", two_pages);
  ASSERT_EQ(stored.status, 200) << stored.body.dump();
  EXPECT_EQ(stored.body["pageCount"], 2);
  // The import statistics are internal to the song while it is stored. The reply must give them as
  // separate top-level counts instead, which the loop below reads.
  EXPECT_FALSE(stored.body["song"].contains("_importStats"));
  for (const char* key : {"duplicateCount", "replacedCount", "renamedCount", "skippedCount", "protectedCount"})
    EXPECT_EQ(stored.body[key], 0) << key;
  // Two pages were stored, but the import counts as a single change to the library.
  EXPECT_EQ(stored.body["lyricsRev"], before + 1);
  EXPECT_TRUE(broadcast_seen());
  const Json& images = stored.body["song"]["media"]["images"];
  ASSERT_EQ(images.size(), 2u);
  std::vector<std::pair<int, int>> sizes = {{763, 1080}, {1920, 1080}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(images[i]["label"], "Easter " + std::to_string(i + 1));
    std::string id = images[i]["mediaId"];
    fs::path file = fs::path(lyrics::lyrics_media_images_dir()) / (id + ".jpg");
    ASSERT_TRUE(fs::is_regular_file(file));
    vips::VImage jpeg = vips::VImage::new_from_file(file.c_str());
    // The width follows from the page's proportions and may round either way; the height is the
    // limiting side and must be exact.
    EXPECT_NEAR(jpeg.width(), sizes[i].first, 1);
    EXPECT_EQ(jpeg.height(), sizes[i].second);
    EXPECT_EQ(jpeg.bands(), 3);
  }
  EXPECT_EQ(active_songs().back()["name"], "Easter");

  // The same name again: the choice, nothing stored; then each policy.
  const std::int64_t after_store = revision();
  Sent choice = send("/api/lyrics/pdf?name=Easter", two_pages);
  // A name clash without a policy is still ok: true, but it carries the question for the user
  // instead of a song. The unchanged lyricsRev shows that nothing was stored.
  EXPECT_EQ(choice.body, (Json{{"ok", true}, {"requiresChoice", true}, {"targetName", active_playlist_name()},
                               {"duplicateCount", 1}, {"duplicateNames", {"Easter"}}, {"protectedCount", 0},
                               {"lyricsRev", after_store}}));
  EXPECT_FALSE(broadcast_seen());
  Sent skip = send("/api/lyrics/pdf?name=Easter", two_pages, {"X-Corvale-Conflict-Policy: skip"});
  EXPECT_EQ(skip.body.value("skipped", false), true);
  EXPECT_EQ(skip.body["skippedCount"], 1);
  // The accepted spellings here are skip, replace and rename; any other word is an error and does
  // not fall back to asking.
  Sent overwrite = send("/api/lyrics/pdf?name=Easter", two_pages, {"X-Corvale-Conflict-Policy: overwrite"});
  EXPECT_EQ(overwrite.status, 400);
  EXPECT_EQ(overwrite.body["error"], "同名项目处理方式无效");
  Sent replace = send("/api/lyrics/pdf?name=Easter", pdf({{{"only"}}}), {"X-Corvale-Conflict-Policy: replace"});
  ASSERT_EQ(replace.status, 200) << replace.body.dump();
  EXPECT_EQ(replace.body["replacedCount"], 1);
  // Replacing keeps the song's id and swaps its content: the gallery had two pictures and now has
  // one. Whatever refers to the song by id still finds it.
  EXPECT_EQ(replace.body["song"]["id"], stored.body["song"]["id"]);
  EXPECT_EQ(replace.body["song"]["media"]["images"].size(), 1u);
  Sent renamed = send("/api/lyrics/pdf?name=Easter", pdf({{{"x"}}}), {"X-Corvale-Conflict-Policy: rename"});
  EXPECT_EQ(renamed.body["song"]["name"], "Easter (2)");
  EXPECT_FALSE(temporary_leftovers());
}

TEST_F(PresentationRoutes, EncryptedPdfAsksForItsPassword) {
  std::string locked = locked_pdf("s3cret 密");
  // Sent without a name, so the later success also shows the fallback name "PDF".
  Sent without = send("/api/lyrics/pdf", locked);
  EXPECT_EQ(without.status, 422);
  EXPECT_EQ(without.body["error"], "PDF 需要密码");
  EXPECT_EQ(without.body["passwordRequired"], true);
  // This is the beginning of the right password, so a partial match must not open the file.
  Sent wrong = send("/api/lyrics/pdf", locked, {password_header("s3cret")});
  EXPECT_EQ(wrong.body["error"], "PDF 密码错误");
  EXPECT_EQ(wrong.body["passwordRequired"], true);
  Sent right = send("/api/lyrics/pdf", locked, {password_header("s3cret 密")});
  ASSERT_EQ(right.status, 200) << right.body.dump();
  EXPECT_EQ(right.body["song"]["name"], "PDF");
  Sent broken = send("/api/lyrics/pdf?name=B", "not a pdf");
  EXPECT_EQ(broken.status, 400);
  // passwordRequired tells the client to ask for a password, so a file that is merely damaged must
  // not set it.
  EXPECT_FALSE(broken.body.contains("passwordRequired"));
}

TEST_F(PresentationRoutes, GallerySaveRefusalsAndStore) {
  const std::string url = png_data_url();
  // A new gallery has no earlier settings, and null for media must be accepted as meaning that.
  Sent created = post("/api/lyrics/gallery", {{"name", "G"}, {"imageItems", {{{"data", url}, {"label", "one"}}}}, {"media", nullptr}});
  ASSERT_EQ(created.status, 200) << created.body.dump();
  EXPECT_EQ(created.body["song"]["name"], "G");
  EXPECT_EQ(created.body["song"]["type"], "image");
  EXPECT_EQ(created.body["duplicateCount"], 0);
  std::string media_id = created.body["song"]["media"]["images"][0]["mediaId"];
  EXPECT_TRUE(fs::is_regular_file(fs::path(lyrics::lyrics_media_images_dir()) / (media_id + ".jpg")));
  const std::string gallery_id = created.body["song"]["id"];

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  };
  // The stored media block, sent back by later rows the way an editor would when it keeps the
  // existing pictures.
  const Json kept = created.body["song"]["media"];
  // Saving "G" under its own songId is an edit, not a name clash, and kept pictures alone are
  // enough without new imageItems. Picture numbers in the messages count from 1, so the bad item
  // at index 0 is reported as picture 1.
  for (const Case& c : std::vector<Case>{
           {"not an object", "[1]", 400, "请求体必须是 JSON 对象"},
           {"no imageItems", Json{{"name", "H"}}.dump(), 400, "一次最多选择 960 张图片"},
           {"first item a text", Json{{"name", "H"}, {"imageItems", {"x"}}}.dump(), 400, "第 1 张图片数据无效"},
           {"blank name", Json{{"name", " "}, {"imageItems", {{{"data", url}}}}}.dump(), 400, "请输入图集名称"},
           {"no pictures", Json{{"name", "H"}, {"imageItems", Json::array()}}.dump(), 400, "至少需要一张图片"},
           {"same name as another item", Json{{"songId", gallery_id}, {"name", "G"}, {"imageItems", Json::array()}, {"media", kept}}.dump(), 200, ""},
           {"unknown song id", Json{{"songId", "nope"}, {"name", "Z"}, {"imageItems", Json::array()}, {"media", kept}}.dump(), 404, "找不到要编辑的图集"},
           {"policy spelled wrong", Json{{"name", "G"}, {"conflictPolicy", "Replace"}, {"imageItems", Json::array()}}.dump(), 400, "同名项目处理方式无效"},
           {"media not an object", Json{{"songId", gallery_id}, {"name", "G"}, {"imageItems", Json::array()}, {"media", 5}}.dump(), 400, "缺少图集设置"},
           {"images not a list", Json{{"songId", gallery_id}, {"name", "G"}, {"imageItems", Json::array()}, {"media", {{"images", 5}}}}.dump(), 400, "至少需要一张图片"},
           {"kept picture not an object", Json{{"songId", gallery_id}, {"name", "G"}, {"imageItems", Json::array()}, {"media", {{"images", {1}}}}}.dump(), 400, "第 1 张图片数据无效"},
       }) {
    SCOPED_TRACE(c.name);
    Sent sent = send("/api/lyrics/gallery", c.body);
    EXPECT_EQ(sent.status, c.status) << sent.body.dump();
    // An empty error marks the row that succeeds; for it the status alone is checked.
    if (!c.error.empty()) {
      EXPECT_EQ(sent.body.value("error", ""), c.error);
    }
  }
  // " g " clashes with the stored "G", so names are compared without outer spaces or letter case.
  // The reply repeats the trimmed name as typed, "g", not the stored one.
  Sent choice = post("/api/lyrics/gallery", {{"name", " g "}, {"imageItems", {{{"data", url}}}}});
  EXPECT_EQ(choice.body.value("requiresChoice", false), true);
  EXPECT_EQ(choice.body["duplicateNames"], Json({"g"}));
  // An empty picture list would normally give 400. Getting 423 here shows that protection is
  // checked before the content.
  set_performance(true);
  EXPECT_EQ(post("/api/lyrics/gallery", {{"name", "P"}, {"imageItems", Json::array()}}).status, 423);
}

TEST_F(PresentationRoutes, ImageActionsMoveRemoveAndKeepTheShownPicture) {
  Json items = Json::array();
  // Widths 20 to 25 make six different pictures, and the labels A to F let the tests read their
  // order as a word.
  for (int i = 0; i < 6; ++i) items.push_back({{"data", png_data_url(20 + i, 20)}, {"label", std::string(1, static_cast<char>('A' + i))}});
  Sent created = post("/api/lyrics/gallery", {{"name", "Six"}, {"imageItems", items}});
  ASSERT_EQ(created.status, 200) << created.body.dump();
  const std::string id = created.body["song"]["id"];
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Puts the shown page on D, the picture at index 3.
    LYRICS["pageIndex"] = 3;
  }
  auto labels = [](const Json& song) {
    std::string out;
    for (const Json& image : song["media"]["images"]) out += image["label"].get<std::string>();
    return out;
  };
  Sent moved = post("/api/lyrics/gallery/action", {{"songId", id}, {"action", "move"}, {"imageIndex", 1}, {"targetIndex", 4}});
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  // Taking B from index 1 leaves ACDEF, and inserting it at index 4 gives ACDEBF. The target is
  // thus the position in the finished list.
  EXPECT_EQ(labels(moved.body["song"]), "ACDEBF");
  {
    std::lock_guard guard(LYRICS_LOCK);
    // D slid from index 3 to 2, so the page index must follow it for the same picture to stay on
    // show.
    EXPECT_EQ(LYRICS["pageIndex"], 2);
  }
  struct Case {
    const char* name;
    Json body;
    int status;
    std::string error;
  };
  // Indexes must be JSON integers or text that reads as one: " 2 " passes, while 2.0 and true are
  // refused. Valid indexes here are 0 to 5, so 6 is the first one out of range. Action names are
  // matched with letter case.
  for (const Case& c : std::vector<Case>{
           {"previous at 0", {{"action", "previous"}, {"imageIndex", 0}}, 400, "目标图片索引无效"},
           {"Move", {{"action", "Move"}, {"imageIndex", 0}}, 400, "图集图片操作无效"},
           {"index 2.5", {{"action", "first"}, {"imageIndex", 2.5}}, 400, "图片索引无效"},
           {"index 2.0", {{"action", "first"}, {"imageIndex", 2.0}}, 400, "图片索引无效"},
           {"index true", {{"action", "first"}, {"imageIndex", true}}, 400, "图片索引无效"},
           {"index out of range", {{"action", "first"}, {"imageIndex", 6}}, 400, "图片索引无效"},
           {"index as text", {{"action", "last"}, {"imageIndex", " 2 "}}, 200, ""},
           {"unknown gallery", {{"songId", "nope"}, {"action", "first"}, {"imageIndex", 0}}, 404, "找不到要编辑的图集"},
       }) {
    SCOPED_TRACE(c.name);
    Json body = c.body;
    // Rows without a songId act on the six-picture gallery; the unknown gallery row brings its
    // own.
    if (!body.contains("songId")) body["songId"] = id;
    Sent sent = post("/api/lyrics/gallery/action", body);
    EXPECT_EQ(sent.status, c.status) << sent.body.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(sent.body.value("error", ""), c.error);
    }
  }
  Sent replaced = post("/api/lyrics/gallery/action",
                       {{"songId", id}, {"action", "replace"}, {"imageIndex", 0}, {"data", png_data_url(90, 10)}, {"label", ""}});
  ASSERT_EQ(replaced.status, 200) << replaced.body.dump();
  // The one successful row above moved index 2 to the end, so A is still first. An empty label on
  // replace keeps the old label.
  EXPECT_EQ(replaced.body["song"]["media"]["images"][0]["label"], "A");
  Sent one = post("/api/lyrics/gallery", {{"name", "One"}, {"imageItems", {{{"data", png_data_url()}}}}});
  Sent last = post("/api/lyrics/gallery/action", {{"songId", one.body["song"]["id"]}, {"action", "remove"}, {"imageIndex", 0}});
  EXPECT_EQ(last.body.value("error", ""), "图集至少保留一张图片");

  // Cleanup: counting changes nothing; confirming removes what nothing refers to.
  const std::int64_t before = revision();
  console->take_text();
  Sent counted = post("/api/lyrics/media-cleanup", Json::object());
  // Only the replaced picture lost its last reference. Moves keep every picture, and the refused
  // remove left the single picture of "One" in use.
  EXPECT_EQ(counted.body["unusedCount"], 1);  // the picture replaced above
  EXPECT_EQ(counted.body["removedCount"], 0);
  Sent removed = post("/api/lyrics/media-cleanup", {{"confirm", true}});
  EXPECT_EQ(removed.body["removedCount"], 1);
  // Cleanup deletes stored files but does not alter the library, so neither the revision nor the
  // consoles move.
  EXPECT_EQ(revision(), before);
  EXPECT_FALSE(broadcast_seen());
}

// The Keynote gallery end to end through a fake macOS: its script runner is a shell script that
// runs the "presentation" it is handed, which writes slide images into the export target.
TEST_F(PresentationRoutes, KeynoteGalleryThroughTheFakePlatform) {
  install_fake_keynote(env.folder.path() / "osascript");
  const fs::path slides = env.folder.path() / "slides";
  fs::create_directories(slides);
  // Widths 100, 200 and 300 act as marks: after the import, the width of a stored picture tells
  // which source it came from.
  for (int i = 1; i <= 3; ++i) write_fixture(slides / ("s" + std::to_string(i) + ".jpg"), jpeg_picture(100 * i, 50));
  // Writes the given shell commands as the presentation file. Every call reuses the same path, so
  // a deck must be imported before the next one is written.
  auto deck = [&](const std::string& shell) {
    fs::path path = env.folder.path() / "deck.key";
    write_fixture(path, shell);
    return path.string();
  };
  // Exports s1 as Slide10, s2 as slide2 in a subfolder and s3 as slide1. Sorting the names as text
  // would put 10 before 2, and the mixed case, extensions and folders must not affect the order
  // either.
  const std::string export_three = "mkdir -p \"$1/nested\"\ncp '" + (slides / "s1.jpg").string() + "' \"$1/Slide10.jpeg\"\n" +
                                   "cp '" + (slides / "s2.jpg").string() + "' \"$1/nested/slide2.jpeg\"\n" + "cp '" +
                                   (slides / "s3.jpg").string() + "' \"$1/slide1.JPG\"\n";

  // Calls the import directly, because the web route answers 404 away from macOS. The echoed line
  // reports how many slides the presentation has, to be checked against the files found.
  gallery::PresentationImportResult stored = gallery::import_keynote_gallery(deck(export_three + "echo CORVALE_SLIDES:3"), "Deck");
  ASSERT_TRUE(stored.result) << stored.error;
  EXPECT_EQ(stored.count, 3);
  const Json& images = (*stored.result)["media"]["images"];
  ASSERT_EQ(images.size(), 3u);
  std::vector<int> widths;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images[i]["label"], "Deck " + std::to_string(i + 1));
    vips::VImage jpeg = vips::VImage::new_from_file(
        (fs::path(lyrics::lyrics_media_images_dir()) / (images[i]["mediaId"].get<std::string>() + ".jpg")).c_str());
    widths.push_back(jpeg.width());
  }
  EXPECT_EQ(widths, (std::vector<int>{300, 200, 100}));  // slide1, slide2, Slide10
  // Here the statistics are still inside the result; it is the web route that takes them out of
  // its reply.
  EXPECT_EQ((*stored.result)["_importStats"]["duplicateCount"], 0);

  // The script reports 4 slides but exports 3, so the import is refused as incomplete, and count
  // gives the number actually found.
  gallery::PresentationImportResult short_export = gallery::import_keynote_gallery(deck(export_three + "echo CORVALE_SLIDES:4"), "Other");
  EXPECT_EQ(short_export.error, "Keynote 导出的幻灯片数量不完整，请重试");
  EXPECT_EQ(short_export.status, 422);
  EXPECT_EQ(short_export.count, 3);
  gallery::PresentationImportResult none = gallery::import_keynote_gallery(deck("echo CORVALE_SLIDES:0"), "Empty");
  EXPECT_EQ(none.error, "Keynote 文件没有可导入的幻灯片");

  // A same-name gallery asks first and never starts Keynote.
  const fs::path started = env.folder.path() / "started";
  // The script would create the marker file if it ran, so the missing file proves that the name
  // check comes first. " deck " matches "Deck" despite the spaces and letter case.
  gallery::PresentationImportResult choice = gallery::import_keynote_gallery(deck("touch '" + started.string() + "'"), " deck ");
  ASSERT_TRUE(choice.result);
  EXPECT_EQ((*choice.result)["requiresChoice"], true);
  EXPECT_FALSE(fs::exists(started));
  EXPECT_FALSE(temporary_leftovers());
  // Other tests expect the macOS tools to be missing, such as the text import that must answer
  // 503.
  remove_fake_keynote();
}

TEST_F(PresentationRoutes, CancelStopsALongImportAndTheNextOneWorks) {
  web::register_program_routes([] {});
  // Enough pages to keep the import busy well past the pause below, so that the cancel request
  // meets it halfway.
  std::vector<PdfPageLayout> pages(400, PdfPageLayout{{"page"}});
  const std::string long_pdf = pdf(pages);
  Sent stopped;
  // The import needs its own thread because send() blocks until the answer arrives. The thread
  // writes to stopped, which must therefore not be read before join().
  std::thread importer([&] { stopped = send("/api/lyrics/pdf?name=Long", long_pdf); });
  // Gives the import time to start; a cancel sent too early would find nothing to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Sent cancel = post("/api/lyrics/presentation-cancel", Json::object());
  importer.join();
  EXPECT_EQ(cancel.body.value("cancelled", false), true);
  EXPECT_EQ(stopped.status, 409) << stopped.body.dump();
  EXPECT_EQ(stopped.body.value("error", ""), "导入已停止");
  EXPECT_FALSE(stopped.body.contains("passwordRequired"));
  EXPECT_FALSE(temporary_leftovers());
  // Works only if the stopped import has released the import lock and its cancel request does not
  // carry over to the next import.
  Sent next = send("/api/lyrics/pdf?name=Short", pdf({{{"one"}}}));
  EXPECT_EQ(next.status, 200) << next.body.dump();
}

TEST_F(PresentationRoutes, PagesAreMeasuredAsShownAndFitTheBox) {
  // Gives every upload its own name, Size1, Size2 and so on, since a repeated name would be
  // answered with the conflict question instead of a song.
  int named = 0;
  struct Case {
    const char* name;
    PdfPageLayout page;
    int status;
    int width, height;
    std::string error;
  };
  // The A4 page of 595 by 842 turned by 90 degrees is shown as 842 by 595; scaled to a height of
  // 1080 it becomes 842 * 1080 / 595, about 1528 wide. A side of 100000 points is still accepted
  // and scaled down, while 100000.5 is refused.
  for (const Case& c : std::vector<Case>{
           {"square page is enlarged", {{"x"}, 100, 100}, 200, 1080, 1080, ""},
           {"A4 turned a quarter", {{"x"}, 595, 842, 90}, 200, 1528, 1080, ""},
           {"side of exactly 100000 points", {{"x"}, 100000, 100000}, 200, 1080, 1080, ""},
           {"width 0", {{"x"}, 0, 842}, 400, 0, 0, "PDF 第 1 页尺寸无效"},
           {"height over 100000", {{"x"}, 595, 100000.5}, 400, 0, 0, "PDF 第 1 页尺寸无效"},
       }) {
    SCOPED_TRACE(c.name);
    Sent sent = send("/api/lyrics/pdf?name=Size" + std::to_string(++named), pdf({c.page}));
    ASSERT_EQ(sent.status, c.status) << sent.body.dump();
    // A refused page leaves no song in the reply, so the picture checks below apply only to the
    // accepted rows.
    if (c.status != 200) {
      EXPECT_EQ(sent.body["error"], c.error);
      continue;
    }
    std::string id = sent.body["song"]["media"]["images"][0]["mediaId"];
    vips::VImage jpeg = vips::VImage::new_from_file((fs::path(lyrics::lyrics_media_images_dir()) / (id + ".jpg")).c_str());
    EXPECT_NEAR(jpeg.width(), c.width, 1);
    EXPECT_EQ(jpeg.height(), c.height);
  }
}
