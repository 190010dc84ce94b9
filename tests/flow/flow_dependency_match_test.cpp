// Which library item a carried flow item stands for: name key and content type decide, the
// source and origin playlists are tried first, ids only choose among matches.
#include <gtest/gtest.h>

#include "flow/flow_dependency_match.h"

using corvale::Json;
using namespace corvale::flow;

namespace {

// Has no "type" member, which _flow_dependency_type reports as "lyrics".
Json text_item(const std::string& id, const std::string& name) { return Json{{"id", id}, {"name", name}, {"lines", {"x"}}}; }
Json gallery(const std::string& id, const std::string& name) { return Json{{"id", id}, {"type", "image"}, {"name", name}}; }
// A sermon is recognised by the flag inside "tree", not by a "type" member.
Json sermon(const std::string& id, const std::string& name) {
  return Json{{"id", id}, {"name", name}, {"tree", {{"sermon", true}}}};
}
// Passing Json() as songs stores null in place of a list, which is how the library below gets a
// playlist without a song array.
Json playlist(const std::string& id, const std::string& name, Json songs) {
  return Json{{"id", id}, {"name", name}, {"songs", std::move(songs)}};
}

// (playlist id, item id) of the answer, or ("", "").
std::pair<std::string, std::string> found(const Json& raw, const Json& normalized, const Json& playlists) {
  // The match carries positions, not ids. It converts to false when nothing was found, so both
  // indices are dereferenced after that check.
  FlowDependencyMatch match = _find_existing_flow_dependency(raw, normalized, playlists);
  if (!match) return {"", ""};
  const Json& p = playlists[*match.playlist];
  return {p["id"], p["songs"][*match.song]["id"]};
}

}  // namespace

TEST(FlowDependencyType, GalleryThenSermonThenLyrics) {
  EXPECT_EQ(_flow_dependency_type(gallery("g", "G")), "image");
  // An item that carries both marks counts as an image, because the gallery type is looked at
  // before the sermon flag.
  EXPECT_EQ(_flow_dependency_type(Json{{"type", "image"}, {"tree", {{"sermon", true}}}}), "image");
  EXPECT_EQ(_flow_dependency_type(sermon("s", "S")), "sermon");
  EXPECT_EQ(_flow_dependency_type(text_item("t", "T")), "lyrics");
  // A divider also gets the type "lyrics", so the type alone can't keep dividers out of a match;
  // the matcher has to skip them separately.
  EXPECT_EQ(_flow_dependency_type(Json{{"type", "divider"}}), "lyrics");
}

TEST(FlowDependencyMatch, PreferenceAndTieBreaks) {
  // The name "Hymn" occurs in several forms on purpose: a divider in P1, two lyrics items in P2
  // that differ in case and blanks, and one item of each content type in P3. P4 has null songs and
  // must be passed over.
  Json library = {
      playlist("P1", "Sunday", {text_item("a", "Grace"), Json{{"id", "d"}, {"type", "divider"}, {"name", "Hymn"}}}),
      playlist("P2", "Evening", {text_item("b1", "Hymn"), text_item("b2", "  HYMN ")}),
      playlist("P3", "Youth", {text_item("c1", "Hymn"), gallery("cg", "Hymn"), sermon("cs", "Hymn")}),
      playlist("P4", "Empty", Json()),
  };
  struct Case {
    const char* name;
    Json raw;
    Json normalized;
    std::pair<std::string, std::string> expected;
  };
  // The expected pair shows which rule decided. With source P3, origin P2 and song id b2, the
  // answer is c1 from P3, since the playlist preference is settled before the id is used. With the
  // unknown source "none" and the same id, the search falls back to library order and takes b1,
  // because the id counts just inside a preferred playlist. An item whose id fits but whose name
  // was changed gives no match.
  for (const Case& c : std::vector<Case>{
           {"case and blanks ignored; first playlist in library order", Json::object(), text_item("", " hymn "), {"P2", "b1"}},
           {"divider never matches", {{"sourcePlaylistId", "P1"}}, text_item("", "Hymn"), {"P2", "b1"}},
           {"other content type never", {{"sourcePlaylistId", "P3"}, {"sourceSongId", "cs"}}, gallery("", "Hymn"), {"P3", "cg"}},
           {"sermon only a sermon", Json::object(), sermon("", "hymn"), {"P3", "cs"}},
           {"renamed local item keeping the id is not matched", {{"sourcePlaylistId", "P1"}, {"sourceSongId", "a"}},
            text_item("", "Renamed"), {"", ""}},
           {"preferred id wins inside a preferred playlist", {{"sourcePlaylistId", "P2"}, {"sourceSongId", "b2"}},
            text_item("", "Hymn"), {"P2", "b2"}},
           {"source playlist beats origin even with origin holding the id",
            {{"sourcePlaylistId", "P3"}, {"originPlaylistId", "P2"}, {"sourceSongId", "b2"}}, text_item("", "Hymn"), {"P3", "c1"}},
           {"origin playlist when the source has no candidate", {{"sourcePlaylistId", "P1"}, {"originPlaylistId", "P3"}},
            text_item("", "Hymn"), {"P3", "c1"}},
           {"origin song id when the source id is empty", {{"sourcePlaylistId", "P2"}, {"originSongId", "b2"}},
            text_item("", "Hymn"), {"P2", "b2"}},
           {"preferred id does not count outside preferred playlists", {{"sourcePlaylistId", "none"}, {"sourceSongId", "b2"}},
            text_item("", "Hymn"), {"P2", "b1"}},
           {"playlist by name when the id finds none", {{"sourcePlaylistId", "gone"}, {"sourcePlaylistName", " youth "}},
            text_item("", "Hymn"), {"P3", "c1"}},
           {"id wins over name", {{"sourcePlaylistId", "P3"}, {"sourcePlaylistName", "Evening"}}, text_item("", "Hymn"),
            {"P3", "c1"}},
           {"nothing of that name", Json::object(), text_item("", "Unknown"), {"", ""}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found(c.raw, c.normalized, library), c.expected);
  }
  // An empty library is valid input and gives no match.
  EXPECT_EQ(found(Json::object(), text_item("", "Hymn"), Json::array()), std::make_pair(std::string(), std::string()));
}
