/*
 * Builds the process-wide state that the projection tests run on and takes it down again. SetUp
 * clears the records, writes the databases into a temporary directory, then discovers the
 * versions, selects "zh" and installs the lookup and the snapshots. Each of these steps needs the
 * one before it, as discovery reads the files just written. Derived fixtures add a version through
 * a virtual method, and tests reach STATE through two helpers that take its lock.
 */
#pragma once
// The live projection over small Bible files: "zh" (John 3 with 36 verses, John 4:1-3, Acts 1:1),
// "kjv" (John 3:16-18 and Acts 1:1) and, when asked, "web" (John 3:16 only). Every test starts
// from fresh process records with the real broadcast snapshots installed, and can listen to
// broadcasts through probes registered as open event streams.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/route_registry.h"
#include "common/clock.h"
#include "core/event_stream.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "projection/notices.h"
#include "projection/snapshots.h"
#include "scripture/bible_connections.h"
#include "scripture/parallel_verses.h"
#include "scripture/scripture_fixture.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "support/stream_probe.h"

namespace corvale::projection::testing {

using scripture::testing::BibleSpec;
using scripture::testing::write_bible;

// Verse ids in "zh": John 3:v has id v (1..36), John 4:1-3 ids 37-39, Acts 1:1 id 40.
inline BibleSpec zh_bible() {
  BibleSpec s;
  s.books = {{43, 21, "yhfy", "约", "约翰福音"}, {44, 28, "STXC", "徒", "使徒行传"}};
  for (int v = 1; v <= 36; ++v) s.verses.push_back({v, 43, 3, v, "约三" + std::to_string(v)});
  for (int v = 1; v <= 3; ++v) s.verses.push_back({36 + v, 43, 4, v, "约四" + std::to_string(v)});
  s.verses.push_back({40, 44, 1, 1, "徒一1"});
  s.meta = {{"code", "zh"}, {"name", "和合本"}, {"lang", "zh-Hans"}};
  return s;
}

// The ids start at 100, clear of the 1 to 40 used in "zh", so an id in a result shows which of the
// two versions it came from.
inline BibleSpec kjv_bible() {
  BibleSpec s;
  s.books = {{43, 21, nullptr, "John", "John"}, {44, 28, nullptr, "Acts", "Acts"}};
  s.verses = {{100, 43, 3, 16, "For God so loved the world."},
              {101, 43, 3, 17, "For God sent not his Son."},
              {102, 43, 3, 18, "He that believeth on him."},
              {103, 44, 1, 1, "The former treatise."}};
  s.meta = {{"code", "kjv"}, {"name", "King James Version"}, {"lang", "en"}};
  return s;
}

// Id 7 also exists in "zh", so an id names a verse only together with its version.
inline BibleSpec web_bible() {
  BibleSpec s;
  s.books = {{43, 21, nullptr, "John", "John"}};
  s.verses = {{7, 43, 3, 16, "For God so loved the world (WEB)."}};
  s.meta = {{"code", "web"}, {"name", "World English Bible"}, {"lang", "en"}};
  return s;
}

inline void install_bible_lookup() { install_favorites_bible_lookup(); }

using corvale::testing::Probe;

class ProjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    stop_notice_expiry();
    write_bible(dir.file("Bible.db"), zh_bible());
    write_bible(dir.file("kjv.db"), kjv_bible());
    if (with_third_version()) write_bible(dir.file("web.db"), web_bible());
    scripture::set_static_data_dir(dir.path().string());
    ASSERT_TRUE(scripture::discover_versions(std::nullopt));
    ASSERT_TRUE(scripture::select_primary_version("zh"));
    {
      std::lock_guard guard(STATE_LOCK);
      STATE["verseVer"] = "zh";
    }
    install_bible_lookup();
    install_broadcast_snapshots();
  }
  void TearDown() override {
    // The timer stops first, because the clock sources removed next may belong to the test object.
    stop_notice_expiry();
    Clock::set_monotonic_source({});
    Clock::set_wall_source({});
    set_snapshot_source({});
    // The databases lie inside dir, which is destroyed after this method, so they are closed here.
    scripture::close_db();
    scripture::set_static_data_dir(std::nullopt);
  }
  // SetUp asks this after construction, so an override in a derived fixture takes effect.
  virtual bool with_third_version() const { return false; }

  static Json state_copy() {
    std::lock_guard guard(STATE_LOCK);
    return STATE;
  }
  // Replaces whole top-level values, so a nested object is not merged with the old one. It sends
  // no broadcast itself.
  static void set_state(const Json& values) {
    std::lock_guard guard(STATE_LOCK);
    for (auto& [key, value] : values.items()) STATE[key] = value;
  }

  scripture::testing::TempDir dir;
};

}  // namespace corvale::projection::testing
