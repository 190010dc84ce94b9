#include "frontend_sources.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/text.h"
#include "frontend_errors.h"
#include "frontend_fixture.h"
#include "page_composition.h"
#include "web/page_templates.h"

namespace corvale::frontend {
namespace {

using testing::FrontendFixture;

std::string lookup_failure(const std::filesystem::path& dir, const std::string& name) {
  try {
    find_frontend_source(dir, name);
  } catch (const FrontendContentError& error) {
    return error.what();
  } catch (const FrontendReadError& error) {
    return std::string("read failure: ") + error.what();
  }
  return "(no failure)";
}

std::string page_failure(const FrontendFixture& fixture, const std::string& name) {
  try {
    load_source_resource(name, nullptr, fixture.dir());
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no failure)";
}

// Replaces a split script's parts by these (file name, text) pairs, written in the given order.
void write_parts(const std::filesystem::path& folder, const std::vector<std::pair<std::string, std::string>>& parts) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : parts) write_file_atomic(folder / name, text);
}

TEST(FrontendSources, ANameIsFoundInExactlyOneFamilyFolder) {
  FrontendFixture fixture;
  EXPECT_EQ(fixture.file("wake_lock.js"), fixture.dir() / "shared" / "wake_lock.js");
  EXPECT_EQ(fixture.file("control.html"), fixture.dir() / "control" / "control.html");
  EXPECT_EQ(fixture.file("intercom.js"), fixture.dir() / "intercom" / "intercom");

  // The same file name in a second family folder, or beside a part folder of its script.
  std::filesystem::copy_file(fixture.file("wake_lock.js"), fixture.dir() / "display" / "wake_lock.js");
  EXPECT_EQ(lookup_failure(fixture.dir(), "wake_lock.js"),
            "Frontend source wake_lock.js is in more than one place: display/wake_lock.js, shared/wake_lock.js");
  EXPECT_EQ(page_failure(fixture, "display.html"),
            "Frontend source wake_lock.js is in more than one place: display/wake_lock.js, shared/wake_lock.js");
  write_file_atomic(fixture.dir() / "intercom" / "intercom.js", "var one = 1;\n");
  EXPECT_EQ(lookup_failure(fixture.dir(), "intercom.js"),
            "Frontend source intercom.js is in more than one place: intercom/intercom.js, intercom/intercom");

  // A name no family folder holds; a file straight in frontend/ belongs to no family.
  FrontendFixture second;
  std::filesystem::rename(second.file("ui_language.js"), second.dir() / "ui_language.js");
  std::string missing = "read failure: no page family folder of " + second.dir().string() + " holds ui_language.js";
  EXPECT_EQ(lookup_failure(second.dir(), "ui_language.js").rfind(missing, 0), 0u) << lookup_failure(second.dir(), "ui_language.js");
  EXPECT_EQ(page_failure(second, "control.html").rfind(missing.substr(14), 0), 0u);
  EXPECT_EQ(lookup_failure(second.root() / "nowhere", "control.html").rfind("read failure: ", 0), 0u);
}

TEST(FrontendSources, ASplitScriptIsItsPartsInFileNameOrder) {
  FrontendFixture fixture;
  std::filesystem::path folder = fixture.file("intercom.js");
  // Written out of order, and with a number that sorts wrongly as a number would not.
  write_parts(folder, {{"10_last.js", "/* third */\n"}, {"01_first.js", "/* first */\n"}, {"02_then.js", "/* second */\n"}});
  EXPECT_EQ(script_parts(folder), (std::vector<std::filesystem::path>{folder / "01_first.js", folder / "02_then.js",
                                                                       folder / "10_last.js"}));
  EXPECT_EQ(read_frontend_source(fixture.dir(), "intercom.js"), "/* first */\n/* second */\n/* third */\n");
  // Every page that carries the script carries all of it, in order, where its placeholder was.
  for (const char* page : {"control.html", "lyrics.html", "intercom.html"}) {
    SCOPED_TRACE(page);
    std::string text = load_source_resource(page, nullptr, fixture.dir());
    EXPECT_NE(text.find("/* first */\n/* second */\n/* third */"), std::string::npos);
  }

  // Nothing in a part folder is passed over unseen: anything but a script part is refused.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string message;  // "{dir}" stands for the part folder
  };
  const std::vector<Case> cases{
      {"a part that is no script", {{"01_a.js", "a;\n"}, {"02_b.js.orig", "b;\n"}},
       "Script part folder holds more than script parts: {dir}/02_b.js.orig"},
      {"a folder of parts without any", {}, "Script part folder holds no parts: {dir}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_parts(folder, c.parts);
    std::string expected = replace_all(c.message, "{dir}", folder.string());
    EXPECT_EQ(lookup_failure(fixture.dir(), "intercom.js"), "(no failure)");
    EXPECT_EQ(page_failure(fixture, "control.html"), expected);
  }
  write_parts(folder, {{"01_a.js", "a;\n"}});
  std::filesystem::create_directories(folder / "02_more.js");
  EXPECT_EQ(page_failure(fixture, "control.html"),
            "Script part folder holds more than script parts: " + (folder / "02_more.js").string());
}

TEST(FrontendSources, TheServerEmbedsTheSplitScriptAsTheBuilderJoinsIt) {
  // The build embeds the meeting-flow bar for the server by itself; both joins must agree.
  web::build_page_fragments();
  std::filesystem::path source = std::filesystem::path(CORVALE_SOURCE_DIR) / "frontend";
  ASSERT_GT(script_parts(find_frontend_source(source, "meeting_flow.js")).size(), 1u);
  std::string joined = trim_right(read_frontend_source(source, "meeting_flow.js"));
  // Compared by size and digest: the script is far too long to be printed on a mismatch.
  EXPECT_EQ(web::MEETING_FLOW_JS.size(), joined.size());
  EXPECT_EQ(sha256_hex(web::MEETING_FLOW_JS), sha256_hex(joined));
}

}  // namespace
}  // namespace corvale::frontend
