// The placeholder steps in one walk: the same text as the steps run one after the other, over
// small texts that show each rule and over the real templates, without a copy of the page per step;
// a kept page is handed out only for the very values it was filled from.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>

#include "common/text.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "features/standalone_pwa.h"
#include "web/event_stream_session.h"
#include "web/filled_pages.h"
#include "web/page_delivery.h"
#include "web/page_placeholders.h"
#include "web/page_templates.h"

using namespace corvale;
using namespace corvale::web;

namespace {

// Bytes asked of operator new on this thread while a count runs; other threads are not counted.
thread_local std::size_t* _counted_bytes = nullptr;

class AllocatedBytes {
 public:
  AllocatedBytes() { _counted_bytes = &bytes_; }
  ~AllocatedBytes() { _counted_bytes = nullptr; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

void* _counted_new(std::size_t size) noexcept {
  if (_counted_bytes) *_counted_bytes += size;
  return std::malloc(size ? size : 1);
}

// What the steps give when each replaces its placeholder over the whole text in turn.
std::string step_by_step(std::string text, const PlaceholderSteps& steps) {
  for (const auto& [placeholder, value] : steps) text = replace_all(text, placeholder, value);
  return text;
}

}  // namespace

// Every plain form of new and delete of this program goes through malloc and free, so that the
// count sees each and no block is ever freed by a form other than the one that made it.
void* operator new(std::size_t size) {
  if (void* block = _counted_new(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return _counted_new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return _counted_new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

TEST(FillPlaceholderSteps, EachRuleOfTheOrder) {
  const PlaceholderSteps steps = {
      {"__FIRST__", "1(__SECOND__)(__FIRST__)"},  // a later step fills inside, its own mark stays
      {"__SECOND__", "2(__FIRST__)"},             // an earlier step's mark inside a value stays
      {"__A__", "a"},
      {"__A_B__", "ab"},                          // begins like an earlier placeholder
      {"__EMPTY__", ""},
  };
  struct Case {
    const char* name;
    const char* text;
    const char* filled;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"nothing to fill", "plain text", "plain text"},
           {"every occurrence", "__A__ and __A__", "a and a"},
           {"a value carries later steps filled", "__FIRST__", "1(2(__FIRST__))(__FIRST__)"},
           {"a value keeps earlier marks", "__SECOND__", "2(__FIRST__)"},
           {"adjacent placeholders", "__A____A_B____EMPTY____A__", "aaba"},
           {"a longer name is its own placeholder", "__A_B__|__A__B__", "ab|aB__"},
           {"unknown and lower-case tokens stay", "__NOT_A_STEP__ __local_font_probe__ __ _", "__NOT_A_STEP__ __local_font_probe__ __ _"},
           {"underscores around", "___A___", "_a_"},
           {"at both ends", "__A__x__A__", "axa"},
           {"cut short at the end", "x__A_", "x__A_"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fill_placeholder_steps(c.text, steps), c.filled);
    EXPECT_EQ(step_by_step(c.text, steps), c.filled) << "the step-by-step reading of the same rule";
  }
}

class PagePlaceholders : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    prepare_pages();
    load_pwa_icons(std::filesystem::path("/nonexistent/corvale-icons"));
    BASE_PATH.clear();
  }
};

TEST_F(PagePlaceholders, TemplatesFillAsStepByStep) {
  PageRequestFacts remote;
  PageRequestFacts local{.direct_https = true, .local_exempt = true, .media = LYRICS_MEDIA_LOCAL_LIMITS,
                         .import_source_limit = 1024LL * 1048576};
  const std::pair<const char*, const std::string*> pages[] = {
      {"control", &CONTROL_HTML}, {"lyrics", &LYRICS_HTML}, {"display", &DISPLAY_HTML}};
  for (const PageRequestFacts& facts : {remote, local})
    for (const auto& [name, page] : pages) {
      SCOPED_TRACE(name);
      std::string filled = fill_page_placeholders(*page, facts);
      // Compared whole: a difference anywhere in a megabyte shows as a mismatch at its start.
      EXPECT_TRUE(filled == step_by_step(*page, page_placeholder_steps(facts)));
      EXPECT_EQ(filled.find("__MEETING_FLOW_JS__"), std::string::npos);
    }
}

TEST_F(PagePlaceholders, PageIsNotCopiedPerStep) {
  PageRequestFacts facts;
  std::size_t steps_bytes = 0;
  {
    AllocatedBytes count;
    PlaceholderSteps steps = page_placeholder_steps(facts);
    steps_bytes = count.bytes();
  }
  AllocatedBytes count;
  std::string filled = fill_page_placeholders(LYRICS_HTML, facts);
  ASSERT_GT(LYRICS_HTML.size(), 500000u) << "the lyrics console is the large page";
  // The steps' own values, the filled page and its growth: never a page per step.
  EXPECT_LT(count.bytes(), steps_bytes + 3 * filled.size()) << count.bytes() << " bytes for a page of " << filled.size();
}

// One route's page asked for in turn with other request facts, base paths, languages and widgets:
// each is the page its own fill gives, and the same request again gets the kept page itself.
TEST_F(PagePlaceholders, KeptPageFollowsEveryValueItWasFilledFrom) {
  PageRequestFacts remote;
  PageRequestFacts local{.direct_https = true, .local_exempt = true, .media = LYRICS_MEDIA_LOCAL_LIMITS,
                         .import_source_limit = 1024LL * 1048576};
  auto music = [](const char* language) {
    return replace_all(load_frontend_resource("music.html"), "__STANDALONE_PWA__",
                       features::standalone_pwa::page_tags("music", BASE_PATH, language));
  };
  const std::string widget = "<div id=\"lock\">__APP_VERSION__ __BASE_PATH_JS__</div>";
  struct Case {
    const char* name;
    std::string base_path;
    PageRequestFacts facts;
    bool music_page;
    const char* language;
    std::string widget;
  };
  for (const Case& c : {
           Case{"remote", "", remote, false, "", ""},
           Case{"local", "", local, false, "", ""},
           Case{"under a base path", "/p", local, false, "", ""},
           Case{"with the widget", "/p", local, false, "", widget},
           Case{"music in Chinese", "/p", remote, true, "zh-Hans", ""},
           Case{"music in English", "/p", remote, true, "en", ""},
           Case{"music in English at the root", "", remote, true, "en", ""},
           Case{"remote again", "", remote, false, "", ""},
       }) {
    SCOPED_TRACE(c.name);
    BASE_PATH = c.base_path;
    std::string text = c.music_page ? music(c.language) : LYRICS_HTML;
    const std::string_view pieces[] = {text, c.widget};
    std::string expected = fill_placeholder_steps(pieces, page_placeholder_steps(c.facts));
    std::shared_ptr<const std::string> page = filled_page("/lyrics", pieces, page_placeholder_steps(c.facts));
    EXPECT_TRUE(*page == expected) << "a page of " << page->size() << " bytes where its fill gives " << expected.size();
    EXPECT_EQ(filled_page("/lyrics", pieces, page_placeholder_steps(c.facts)), page) << "kept, not filled again";
  }
  BASE_PATH.clear();
}

// The pages' watchdog takes a stream as dead after two of the server's keep-alive intervals and a
// margin, as the server's own timings say, in every page that holds a stream.
TEST_F(PagePlaceholders, TheStreamWatchdogWaitsForTheServersKeepAlives) {
  struct Case {
    double keep_alive;
    const char* silence;
  };
  for (const Case& c : {Case{15, "var SILENCE_MS = 35000;"}, Case{2, "var SILENCE_MS = 9000;"}}) {
    EVENT_STREAM_TIMINGS.keep_alive = c.keep_alive;
    const std::pair<const char*, std::string> pages[] = {{"control", CONTROL_HTML},
                                                         {"lyrics", LYRICS_HTML},
                                                         {"display", DISPLAY_HTML},
                                                         {"intercom", load_frontend_resource("intercom.html")}};
    for (const auto& [name, page] : pages) {
      SCOPED_TRACE(std::string(name) + " with keep-alives every " + std::to_string(c.keep_alive) + " s");
      std::string filled = fill_page_placeholders(page, PageRequestFacts{});
      EXPECT_EQ(count_occurrences(filled, c.silence), 1u);
      EXPECT_EQ(filled.find("__EVENT_STREAM_SILENCE_MS__"), std::string::npos);
    }
  }
  EVENT_STREAM_TIMINGS = {};
}
