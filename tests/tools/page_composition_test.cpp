/*
 * Tests how a page is put together from its template, the shared script and style fragments and
 * the translation catalog. Tests that change sources do so in a temporary copy and then compose a
 * resource, comparing its text or the message of its failure. Catalogs may be loaded once and
 * passed in, or left null, and both ways must give the same page. One test reads the real source
 * folder, because it limits what the display template itself may hold.
 */
#include "page_composition.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/digest.h"
#include "common/text.h"
#include "frontend_errors.h"
#include "frontend_fixture.h"
#include "frontend_sources.h"

namespace corvale::frontend {
namespace {

using testing::FrontendFixture;

// Passes no catalogs, so that a broken i18n.json in the fixture is met during the call. The prefix
// tells an unreadable source from one with wrong content; other exception types are not caught and
// fail the test.
std::string compose_failure(const FrontendFixture& fixture, const std::string& name) {
  try {
    load_source_resource(name, nullptr, fixture.dir());
  } catch (const FrontendContentError& error) {
    return error.what();
  } catch (const FrontendReadError& error) {
    return std::string("read failure: ") + error.what();
  }
  return "(no failure)";
}

// The lines between each opening and closing script tag of a template, the tag lines left out.
std::size_t inline_script_lines(const std::string& html) {
  std::size_t lines = 0;
  bool inside = false;
  std::istringstream in(html);
  for (std::string line; std::getline(in, line);) {
    // The order of the three steps keeps the tag lines out of the count: a closing tag ends the
    // block before its line could be counted, and an opening tag starts it after. The lines
    // <script>, a, b, </script> therefore count as 2, and a script opened and closed on one line
    // counts as 0.
    if (line.find("</script>") != std::string::npos) inside = false;
    else if (inside) ++lines;
    if ((line.find("<script>") != std::string::npos || line.find("<script ") != std::string::npos) &&
        line.find("</script>") == std::string::npos)
      inside = true;
  }
  return lines;
}

TEST(PageComposition, EveryResourceComposesFromTheSources) {
  FrontendFixture fixture;
  TranslationCatalogs i18n = _load_translation_catalog(fixture.dir());
  for (std::string_view name : RESOURCE_NAMES) {
    SCOPED_TRACE(name);
    std::string text = load_source_resource(name, &i18n, fixture.dir());
    // Passing loaded catalogs saves work but must not change the result.
    EXPECT_EQ(text, load_source_resource(name, nullptr, fixture.dir()));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // An icon is delivered as base64 text that must decode to the exact bytes of its file. It has
    // no placeholders, so the remaining checks are passed over.
    if (name.ends_with(".png")) {
      EXPECT_TRUE(text.starts_with("iVBORw0KGgo"));
      EXPECT_EQ(base64_decode(text), fixture.read(std::string(name)));
      continue;
    }
    for (const auto& [placeholder, file] : shared_resources(name)) EXPECT_EQ(text.find(placeholder), std::string::npos) << placeholder;
    for (const auto& entry : I18N_PLACEHOLDERS()) {
      // Entries that belong to other pages say nothing about this one and are skipped.
      if (entry.page == name) {
        EXPECT_EQ(text.find(entry.placeholder), std::string::npos) << entry.placeholder;
      }
    }
  }
}

TEST(PageComposition, FillsFragmentsAndCatalogsInTheirForms) {
  FrontendFixture fixture;
  // Uses its translation placeholder twice, once bare and once within quotes, and both must be
  // filled. In a page template a second translation placeholder is an error. The blank space
  // around the script is there to be trimmed away.
  fixture.write("screen_share.js", "\r\n  var share = __SCREEN_SHARE_I18N__; var again = '__SCREEN_SHARE_I18N__'; __SCREEN_SHARE_VIEW_JS__\r\n\r\n");
  fixture.write("intercom.js", "var intercom = __INTERCOM_I18N__;\n");
  fixture.write("music.js", "var music = __MUSIC_I18N__;\n");
  fixture.write("audio_player.js", "var player = 1;\n\n");
  // This placeholder belongs to intercom.js. In another fragment it is plain text and must come
  // out unfilled.
  fixture.write("wake_lock.js", "var untouched = '__INTERCOM_I18N__';");
  // Gives one translation a line break, to test escaping, and adds 设置 with a value that must win
  // when the sections are merged.
  fixture.edit("i18n.json", "\"播放\": \"Play\"", "\"播放\": \"Play\\nnow\", \"设置\": \"Audio settings\"");
  TranslationCatalogs i18n = _load_translation_catalog(fixture.dir());

  std::string display = load_source_resource("display.html", &i18n, fixture.dir());
  EXPECT_NE(display.find("var share = {\"zh-Hans\": {\"loginLabel\": \"共享口令\", \"loginButton\": \"登录共享\", "),
            std::string::npos);
  EXPECT_NE(display.find("\"peer\": \"Receiver disconnected\"}}; var again = '{\"zh-Hans\": {\"loginLabel\""), std::string::npos);
  // The template's own placeholder takes compact JSON, whereas those in the fragments above take
  // JSON with a space after each comma and colon.
  EXPECT_NE(display.find("var DISPLAY_I18N = {\"en\":{\"imageUnavailable\":"), std::string::npos);
  EXPECT_NE(display.find("<script>\nvar share"), std::string::npos);  // the fragment is trimmed

  std::string control = load_source_resource("control.html", &i18n, fixture.dir());
  EXPECT_NE(control.find("var intercom = {\"zh-Hans\": {\"title\": \"对讲机\", \"onlineCount\": "), std::string::npos);
  EXPECT_NE(control.find("Object.assign({}, {\"展示屏\":\"Display\","), std::string::npos);

  std::string music = load_source_resource("music.html", &i18n, fixture.dir());
  std::size_t at = music.find("var music = {\"en\": {");
  ASSERT_NE(at, std::string::npos);
  // Cuts out the JSON object: "var music = " is 12 characters long, and the object ends before the
  // first semicolon followed by a line end. Line breaks inside the values are escaped, so they
  // cannot end it early.
  std::string object = music.substr(at + 12, music.find(";\n", at) - at - 12);
  Json merged = Json::parse(object);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged.begin().key(), "en");
  EXPECT_EQ(merged["en"]["设置"], "Audio settings");                  // the last section's value
  EXPECT_EQ(merged["en"].begin().key(), i18n["common"]["en"].begin().key());  // the first section's place
  // Searched in the raw text because parsing would undo the escape. An unescaped line break would
  // split the string literal and break the script.
  EXPECT_NE(object.find("\"Play\\nnow\""), std::string::npos);
  // Inside a page the fragment loses both of its final line ends, and the one seen here comes from
  // the template. Requested as a resource of its own, as below, the script keeps both.
  EXPECT_NE(music.find("var player = 1;\n</script>"), std::string::npos);
  EXPECT_NE(display.find("var untouched = '__INTERCOM_I18N__';"), std::string::npos);

  EXPECT_EQ(load_source_resource("audio_player.js", &i18n, fixture.dir()), "var player = 1;\n\n");
  std::string lyrics = load_source_resource("lyrics.html", &i18n, fixture.dir());
  // The lyrics page keeps the marker and does not carry the player; generate_module later refuses
  // the page unless the marker is there exactly once.
  EXPECT_NE(lyrics.find("__AUDIO_PLAYER_JS__"), std::string::npos);
  EXPECT_EQ(lyrics.find("var player = 1;"), std::string::npos);
}

// The display's program lives in the script files of its folder, composed into one scope; the
// template keeps its markup, styles, the values the server fills in and the placeholders.
TEST(PageComposition, TheDisplayTemplateKeepsItsProgramInScriptFiles) {
  const std::filesystem::path sources = std::filesystem::path(CORVALE_SOURCE_DIR) / "frontend";
  std::string html = read_frontend_source(sources, "display.html");
  // Counts the template before composition, so lines brought in by fragments do not use up the
  // limit.
  EXPECT_LE(inline_script_lines(html), 150u);
  // Every script of the folder is a part of the page, so none is left out unseen.
  std::string composed = load_source_resource("display.html", nullptr, sources);
  // Looks at the files directly in the folder and expects each script word for word, apart from
  // the blank space trimmed at its ends. A script there with a placeholder that gets filled would
  // no longer be found.
  for (const auto& entry : std::filesystem::directory_iterator(sources / "display")) {
    if (entry.path().extension() != ".js") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string script = trim(read_file(entry.path()));
    EXPECT_NE(composed.find(script), std::string::npos);
  }
}

TEST(PageComposition, CrLfSourcesGiveTheSameResult) {
  FrontendFixture fixture;
  std::string before = load_source_resource("control.html", nullptr, fixture.dir());
  // Trimmed as composition trims it, so that the old script can be found in the finished page and
  // swapped for the new one below.
  std::string wake_lock = trim(fixture.read("wake_lock.js"));
  fixture.write("control.html", replace_all(fixture.read("control.html"), "\n", "\r\n"));
  // Mixes a lone carriage return with a CR LF pair: both must become a single line feed, and the
  // one at the end is trimmed off.
  fixture.write("wake_lock.js", "/* a */\r/* b */\r\n");
  std::string after = load_source_resource("control.html", nullptr, fixture.dir());
  EXPECT_EQ(after, replace_all(before, wake_lock, "/* a */\n/* b */"));
}

TEST(PageComposition, BrokenSourcesFailWithTheirMessage) {
  // The edited file and the requested resource are separate fields, since a fault in a fragment,
  // the help or the catalog shows up in a page that uses it.
  struct Case {
    const char* what;
    const char* file;
    const char* from;
    const char* to;
    const char* resource;
    std::string message;  // "{dir}" stands for the fixture's frontend folder
  };
  // Each row makes one replacement in otherwise good sources. Placeholders are counted while the
  // page is being filled: the one put into screen_share.js is counted as a second one in
  // display.html, and the message names that page, not the fragment. In the row with duplicate
  // ids, b comes first in the page, yet a is named first, and each id is named once.
  const std::vector<Case> cases{
      {"fragment placeholder twice", "control.html", "__INTERCOM_JS__", "__INTERCOM_JS__ __INTERCOM_JS__", "control.html",
       "Shared frontend placeholder must appear once: {dir}/control/control.html: __INTERCOM_JS__"},
      {"fragment placeholder missing", "lyrics.html", "__SCRIPTURE_FAVORITES_JS__", "", "lyrics.html",
       "Shared frontend placeholder must appear once: {dir}/lyrics/lyrics.html: __SCRIPTURE_FAVORITES_JS__"},
      {"placeholder brought in by an earlier fragment", "screen_share.js", "*/", "*/ __SCREEN_SHARE_CSS__", "display.html",
       "Shared frontend placeholder must appear once: {dir}/display/display.html: __SCREEN_SHARE_CSS__"},
      {"translation placeholder twice", "display.html", "var DISPLAY_I18N = __CORE_I18N_DISPLAY__;",
       "var DISPLAY_I18N = __CORE_I18N_DISPLAY__ || __CORE_I18N_DISPLAY__;", "display.html",
       "Translation placeholder must appear once: {dir}/display/display.html: __CORE_I18N_DISPLAY__"},
      {"byte-order mark", "display.html", "<!DOCTYPE html>", "\xEF\xBB\xBF<!DOCTYPE html>", "display.html",
       "Frontend template is not complete HTML: {dir}/display/display.html"},
      {"public identifier", "intercom.html", "<!DOCTYPE html>", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">",
       "intercom.html", "Frontend template is not complete HTML: {dir}/intercom/intercom.html"},
      {"duplicate ids", "control.html", "<main>", "<main><i id=\"b\"></i><i id=\"a\"></i><i id=\"a\"></i><i id=\"b\"></i>",
       "control.html", "Duplicate HTML ids in {dir}/control/control.html: a, b"},
      {"untranslated Han text", "control.html", "<main>", "<main><p>乙</p><p>甲</p>", "control.html",
       "Missing en page translations in control.html: 乙, 甲"},
      {"untranslated text of the help", "help_content.html", "</section>", "<p>新帮助</p></section>", "control.html",
       "Missing en help translations: 新帮助"},
      {"Linux command in the help", "help_content.html", "</section>", "<p>then sudo reboot</p></section>", "music.html",
       "Shared help contains Linux-specific command usage: sudo"},
      {"catalog with a repeated key", "i18n.json", "\"播放\": \"Play\"", "\"播放\": \"Play\", \"播放\": \"Go\"",
       "display.html", "Duplicate translation key: 播放"},
      {"catalog parameter dropped", "i18n.json", "\"Deleted “{name}”\"", "\"Deleted\"", "control.html",
       "Invalid translation: common/en/已删除《{name}》"},
      {"identifier sections differ", "i18n.json", "\"title\": \"Intercom\"", "\"title\": \"Intercom\", \"extra\": \"x\"",
       "intercom.html", "Different translation keys: intercom/en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each row keeps the faults apart. The edit throws if its text is not in the
    // source, so a row that no longer matches cannot pass on unchanged files.
    FrontendFixture fixture;
    fixture.edit(c.file, c.from, c.to);
    EXPECT_EQ(compose_failure(fixture, c.resource), replace_all(c.message, "{dir}", fixture.dir().string()));
  }
}

TEST(PageComposition, ReadFailuresAreToldApart) {
  FrontendFixture fixture;
  // Both names are files the build reads, but neither is a resource of its own, so they are
  // refused by name.
  EXPECT_EQ(compose_failure(fixture, "music.js"), "Unknown frontend resource: music.js");
  EXPECT_EQ(compose_failure(fixture, "i18n.json"), "Unknown frontend resource: i18n.json");
  fixture.write("i18n.json", "not json");
  // An icon needs no translations, so it still composes while the catalog is broken.
  EXPECT_NE(compose_failure(fixture, "music-icon-192.png").find("(no failure)"), std::string::npos);
  // A catalog that can be read but not parsed is a content failure. The match at position 0 also
  // proves that the read failure prefix is absent.
  EXPECT_EQ(compose_failure(fixture, "display.html").rfind("Invalid translation catalog JSON", 0), 0u);
  std::filesystem::remove(fixture.file("i18n.json"));
  EXPECT_EQ(compose_failure(fixture, "display.html").rfind("read failure:", 0), 0u);

  FrontendFixture second;
  // The path is looked up before the file is removed, because a name can be resolved only while
  // its file exists. The next write uses this path directly for the same reason.
  const std::filesystem::path wake_lock = second.file("wake_lock.js");
  std::filesystem::remove(wake_lock);
  EXPECT_EQ(compose_failure(second, "display.html").rfind("read failure:", 0), 0u);
  // The byte FF can never occur in UTF-8. The file is there again but cannot be decoded, which
  // counts as wrong content rather than as a failed read.
  write_file_atomic(wake_lock, "var a = '\xFF';");
  EXPECT_EQ(compose_failure(second, "display.html").rfind("'utf-8' codec can't decode", 0), 0u);
  // A missing section that a page needs is a content failure, not a read failure.
  second.write("wake_lock.js", "");
  // Renaming the key leaves the catalog valid JSON but without the section that control.html needs
  // for its intercom script.
  second.edit("i18n.json", "\"intercom\": {", "\"intercom-old\": {");
  EXPECT_EQ(compose_failure(second, "control.html"), "Missing translation section: intercom");
}

}  // namespace
}  // namespace corvale::frontend
