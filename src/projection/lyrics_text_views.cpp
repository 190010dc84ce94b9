/*
 * Joins the stored lines of playlist items back into plain text, either for one item or for all
 * text items at once. Both views build their reply completely under LYRICS_LOCK, so the texts in
 * one reply belong to the same moment.
 */
#include "projection/lyrics_text_views.h"

#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "lyrics/display_pages.h"
#include "lyrics/library_state.h"
#include "lyrics/library_views.h"

namespace corvale::projection {

namespace {

// Puts line breaks between lines only, so ["a", "b"] gives "a\nb". An item without a line array
// gives an empty text.
std::string _joined_lines(const Json& song) {
  const Json& lines = member(song, "lines");
  std::string content;
  if (!lines.is_array()) return content;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) content += '\n';
    content += lines[i].is_string() ? lines[i].get<std::string>() : value_text(lines[i]);
  }
  return content;
}

}  // namespace

Json lyrics_export_view(const Json& song_id) {
  std::string id = trim(value_text(song_id));
  if (id.empty()) return nullptr;
  std::lock_guard guard(LYRICS_LOCK);
  for (const Json& song : lyrics_songs()) {
    if (member(song, "id") != id) continue;
    if (lyrics::lyrics_is_gallery(song)) return nullptr;
    std::string name = value_text(member(song, "name"));
    std::string content = _joined_lines(song);
    const Json& lines = member(song, "lines");
    // The export ends with a line break when there are lines: ["a", "b"] becomes "a\nb\n", while
    // an empty item stays empty. The view of all texts leaves this break out.
    if (lines.is_array() && !lines.empty()) content += '\n';
    // The sermon mark is tested first, so a sermon is exported as one even if its lines would also
    // pass as a score.
    const char* type = truthy(member(member(song, "tree"), "sermon")) ? "sermon"
                       : lyrics::_lyrics_song_is_jianpu(song)           ? "score"
                                                                        : "lyrics";
    Json view;
    view["name"] = name.empty() ? "未命名歌曲" : name;
    view["content"] = content;
    view["contentType"] = type;
    view["linesPerPage"] = lyrics::lyrics_song_lines_per_page(song);
    view["sermonWrapChars"] = song.contains("sermonWrapChars") ? song["sermonWrapChars"] : Json(0);
    view["locked"] = lyrics::_lyrics_song_readonly(song);
    return view;
  }
  return nullptr;
}

Json lyrics_texts_view() {
  std::lock_guard guard(LYRICS_LOCK);
  Json& playlist = lyrics::_active_lyrics_playlist_locked();
  Json songs = Json::array();
  for (const Json& song : lyrics_songs()) {
    // Galleries and dividers are skipped here, so positions in "songs" do not match playlist
    // positions; match entries by id.
    if (lyrics::lyrics_is_divider(song) || lyrics::lyrics_is_gallery(song)) continue;
    songs.push_back(Json{{"id", value_text(member(song, "id"))},
                         {"name", value_text(member(song, "name"))},
                         {"content", _joined_lines(song)},
                         {"locked", truthy(member(song, "locked"))}});
  }
  return Json{{"playlistId", playlist["id"]}, {"songs", std::move(songs)}};
}

}  // namespace corvale::projection
