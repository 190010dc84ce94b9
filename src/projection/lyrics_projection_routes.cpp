/*
 * Handles selecting an item, stepping through pages or items, and page reports from scrolling
 * displays. Each route changes the selection in LYRICS under LYRICS_LOCK, releases it, and then
 * commits, because the commit takes the projection lock and LYRICS_LOCK itself. Select and nav
 * follow with a seek to the new page and a broadcast. Progress leaves out the seek, which would
 * make displays jump to a page they have reported themselves.
 */
#include "projection/lyrics_projection_routes.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "lyrics/library_state.h"
#include "projection/lyrics_output.h"
#include "projection/lyrics_output_sync.h"
#include "projection/lyrics_page_cache.h"
#include "projection/projection_state.h"
#include "windows/display_control.h"

namespace corvale::projection {

namespace {

const std::vector<std::string> _NAV_ACTIONS{"prev", "next", "home", "end", "chorus_prev", "chorus_next", "prev_song", "next_song"};

// The pages a nav step walks through: one empty page per gallery image, else the display pages.
Json _nav_pages_locked(const Json& song) {
  // Only the number of pages matters for a gallery. The empty objects carry no chorus flags, so
  // the chorus actions leave its page where it is.
  if (lyrics::lyrics_is_gallery(song)) {
    const Json& images = member(member(song, "media"), "images");
    Json pages = Json::array();
    if (images.is_array())
      for (std::size_t i = 0; i < images.size(); ++i) pages.push_back(Json::object());
    return pages;
  }
  lyrics::LyricsPageList pages = lyrics_item_pages_locked(song).pages;
  return pages ? *pages : Json::array();
}

// The nearest item that is not a divider before (or after) `index`.
std::optional<std::size_t> _neighbour_song(const Json& songs, std::size_t index, bool forward) {
  if (forward) {
    for (std::size_t i = index + 1; i < songs.size(); ++i)
      if (!lyrics::lyrics_is_divider(songs[i])) return i;
  } else {
    // The test runs before the decrement, so the unsigned index never wraps: from 3 it visits 2, 1
    // and 0, from 0 nothing.
    for (std::size_t i = index; i-- > 0;)
      if (!lyrics::lyrics_is_divider(songs[i])) return i;
  }
  return std::nullopt;
}

// Also reached by "prev_song" and "next_song" when there is no neighbour; they match no branch, so
// the page is only clamped. With 5 pages, "next" on page 4 gives 5 and is clamped back to 4; with
// no pages the result is 0.
void _step_page_locked(const Json& song, const std::string& action) {
  Json pages = _nav_pages_locked(song);
  std::int64_t count = static_cast<std::int64_t>(pages.size());
  std::int64_t page = safe_int(member(LYRICS, "pageIndex"), 0);
  if (action == "prev") page -= 1;
  else if (action == "next") page += 1;
  else if (action == "home") page = 0;
  else if (action == "end") page = std::max<std::int64_t>(0, count - 1);
  else if (action == "chorus_prev" || action == "chorus_next") page = chorus_target(pages, page, action == "chorus_next");
  LYRICS["pageIndex"] = std::clamp<std::int64_t>(page, 0, std::max<std::int64_t>(0, count - 1));
}

}  // namespace

// Uses the pages flagged "chorusStart", or those flagged "chorus" if there are none, and wraps
// round at both ends. With targets 2 and 6, forward from 2 gives 6 and from 6 gives 2; backward
// from 5 gives 2 and from 2 gives 6. Without targets the page is returned unchanged.
std::int64_t chorus_target(const Json& pages, std::int64_t page, bool forward) {
  std::vector<std::int64_t> targets;
  for (const char* flag : {"chorusStart", "chorus"}) {
    // Collected in ascending order, which the binary searches below rely on.
    for (std::size_t i = 0; i < pages.size(); ++i)
      if (truthy(member(pages[i], flag))) targets.push_back(static_cast<std::int64_t>(i));
    if (!targets.empty()) break;
  }
  if (targets.empty()) return page;
  if (forward) {
    auto next = std::upper_bound(targets.begin(), targets.end(), page);
    return next == targets.end() ? targets.front() : *next;
  }
  auto first_not_smaller = std::lower_bound(targets.begin(), targets.end(), page);
  return first_not_smaller == targets.begin() ? targets.back() : *(first_not_smaller - 1);
}

Reply lyrics_select_route(const Json& body) {
  const Json& project = member(body, "project");
  if (!project.is_null() && !project.is_boolean()) return refusal("投屏状态无效");
  // All three conditions are needed: with nothing projected there is no picture to preserve, and
  // the request runs as an ordinary selection.
  bool prepare_only = project == false && member(body, "preserveProjection") == true && !projection_mode().empty();
  Json default_font = lyrics::lyrics_default_font();
  std::string song_id = value_text(member(body, "songId"));
  std::int64_t page = safe_int(member(body, "pageIndex"), 0);
  Json prepared;
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json& songs = lyrics_songs();
    std::optional<std::int64_t> index;
    // A song id takes precedence over "songIndex", and an id that is not found is refused rather
    // than falling back to the index.
    if (!song_id.empty()) {
      for (std::size_t i = 0; i < songs.size() && !index; ++i)
        if (member(songs[i], "id") == song_id) index = static_cast<std::int64_t>(i);
      if (!index) return refusal("歌曲已不存在", 404);
    } else {
      index = safe_int(member(body, "songIndex"));
    }
    if (!index || *index < 0 || *index >= static_cast<std::int64_t>(songs.size())) return refusal("歌曲索引无效");
    Json& song = songs[static_cast<std::size_t>(*index)];
    // Preparing builds the output for the reply alone; the selection and the lyrics on air do not
    // move.
    if (prepare_only) {
      if (lyrics::lyrics_is_divider(song)) return refusal("歌曲索引无效");
      prepared = _lyrics_item_output_locked(song, *index, static_cast<std::int64_t>(songs.size()), page, default_font);
    } else {
      LYRICS["songIndex"] = *index;
      // Only the lower bound is applied here. The commit clamps the page to the item's last one
      // and stores it back.
      LYRICS["pageIndex"] = std::max<std::int64_t>(0, page);
    }
  }
  if (prepare_only) return Reply{200, Json{{"ok", true}, {"lyrics", std::move(prepared)}, {"prepared", true}}};
  // A missing "project" switches to lyrics mode just as true does, but only true also asks for
  // full screen. False keeps the mode and blacks the screen below.
  CommittedLyricsOutput committed = commit_lyrics_output(project == false ? Json(nullptr) : Json("lyrics"));
  {
    std::lock_guard guard(STATE_LOCK);
    STATE["flowActiveId"] = "";
    if (project == false) STATE["black"] = true;
  }
  seek_lyrics_scroll_page(committed);
  broadcast();
  if (project == true) windows::ensure_windows_fullscreen();
  return Reply{200, Json{{"ok", true}, {"lyrics", committed.output}}};
}

Reply lyrics_nav_route(const Json& body) {
  std::string action = value_text(member(body, "action"));
  if (std::find(_NAV_ACTIONS.begin(), _NAV_ACTIONS.end(), action) == _NAV_ACTIONS.end())
    return refusal("诗歌导航操作无效");
  bool song_step = action == "prev_song" || action == "next_song";
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json& songs = lyrics_songs();
    lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
    if (selected.song) {
      std::optional<std::size_t> neighbour =
          song_step ? _neighbour_song(songs, *selected.index, action == "next_song") : std::nullopt;
      // A new item starts at its first page. At either end of the playlist the current item and
      // its page are kept.
      if (neighbour) {
        LYRICS["songIndex"] = *neighbour;
        LYRICS["pageIndex"] = 0;
      } else {
        _step_page_locked(*selected.song, action);
      }
    }
  }
  CommittedLyricsOutput committed = commit_lyrics_output("lyrics");
  // Page steps stay within the item, so only item steps clear the active flow entry.
  if (song_step) {
    std::lock_guard guard(STATE_LOCK);
    STATE["flowActiveId"] = "";
  }
  seek_lyrics_scroll_page(committed);
  broadcast();
  return Reply{200, Json{{"ok", true}, {"lyrics", committed.output}}};
}

Reply lyrics_progress_route(const Json& body) {
  std::string song_id = value_text(member(body, "songId"));
  std::optional<std::int64_t> page = safe_int(member(body, "pageIndex"));
  const Reply unchanged{200, Json{{"ok", true}, {"changed", false}}};
  bool changed = false;
  {
    std::lock_guard guard(LYRICS_LOCK);
    lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
    // A report counts only for the item still selected and in scroll mode, so a late one from the
    // previous item changes nothing.
    if (!selected.song || member(*selected.song, "id") != song_id || !truthy(member(*selected.song, "scrollMode")) || !page)
      return unchanged;
    lyrics::LyricsPageList pages = lyrics_item_pages_locked(*selected.song).pages;
    std::int64_t count = pages ? static_cast<std::int64_t>(pages->size()) : 0;
    // With 12 pages, 11 is the last page accepted; 12 is answered as unchanged.
    if (*page < 0 || *page >= count) return unchanged;
    // A repeated report of the same page skips both commit and broadcast, so several displays
    // reporting it cause one update.
    changed = safe_int(member(LYRICS, "pageIndex"), 0) != *page;
    if (changed) LYRICS["pageIndex"] = *page;
  }
  if (changed) {
    // The null mode leaves the projection mode and blackness as they are.
    commit_lyrics_output();
    broadcast();
  }
  return Reply{200, Json{{"ok", true}, {"changed", changed}, {"pageIndex", *page}}};
}

}  // namespace corvale::projection
