/*
 * Puts meeting-flow entries on the displays, either one chosen by id or the next or previous step.
 * An entry is copied out of the store first, then shown by the scripture or the lyrics path, which
 * both end by setting "flowActiveId", broadcasting and making the windows fullscreen. Stepping
 * finds its place through that id: it turns a page inside the running lyrics entry when it can and
 * otherwise activates the neighbour. Store, lyrics and state locks are taken one after another,
 * never nested in this code.
 */
#include "projection/meeting_flow_activation.h"

#include <algorithm>
#include <mutex>

#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "flow/meeting_flow_slots.h"
#include "flow/meeting_flow_songs.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "projection/lyrics_output_sync.h"
#include "projection/meeting_flow_view.h"
#include "projection/projection_state.h"
#include "projection/verse_history.h"
#include "scripture/parallel_verses.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "windows/display_control.h"

namespace corvale::projection {

namespace {

constexpr const char* _GONE = "流程内容已不存在";

FlowActivation _activation_failure(std::string message) { return FlowActivation{nullptr, std::move(message)}; }

// Returns the items by value, so the step can walk them after STORE_LOCK is released.
Json _active_entries() {
  std::lock_guard guard(STORE_LOCK);
  return flow::_active_meeting_flow_locked().items;
}

// A caption stays over the new content; any other notice goes without restoring its mode.
Json _kept_notice_locked() {
  const Json& notice = member(STATE, "notice");
  return member(notice, "layout") == "caption" ? notice : Json(nullptr);
}

// Makes the playlist active and the song selected; true when the active playlist changed.
bool _select_song_locked(const Json& playlist, std::size_t index, std::int64_t page) {
  // Compared before the id is overwritten on the next line; afterwards the switch could no longer
  // be seen.
  bool switched = member(LYRICS, "activePlaylistId") != member(playlist, "id");
  LYRICS["activePlaylistId"] = member(playlist, "id");
  LYRICS["songIndex"] = index;
  LYRICS["pageIndex"] = page;
  return switched;
}

// A playlist switch leaves the lyrics console's undo labels pointing at another list.
void _after_selection(bool switched) {
  if (switched) lyrics::_set_lyrics_history();
}

// The entry's own version wins while it is installed; otherwise the console's version is
// normalised and used. The lookups run before STATE_LOCK is taken, and a verse that cannot be
// found returns early with the displays unchanged.
FlowActivation _activate_scripture(const Json& entry, const Json& version) {
  std::string stored = value_text(member(entry, "version"));
  std::string used = !stored.empty() && scripture::find_version(stored)
                         ? stored
                         : scripture::_norm_ver(version.is_string() ? version.get<std::string>() : std::string());
  // The ids are worked out anew from the stored "bcv" for the version in use, because that may
  // differ from the one the entry was made with.
  Json verse = scripture::combined_verse(scripture::ids_from_bcv(member(entry, "bcv"), used), used);
  if (verse.is_null()) return _activation_failure("当前圣经版本找不到该经文");
  scripture::SecondVerse second = scripture::_compute_verse2(verse, used);
  screen_share_stop_projection();
  {
    // Verse, second verse, mode and active id change under one lock, so a reader holding
    // STATE_LOCK cannot see the new verse with the old mode.
    std::lock_guard guard(STATE_LOCK);
    STATE["verse"] = verse;
    STATE["verse2"] = second.verse;
    STATE["verse2Ver"] = second.version;
    STATE["verseVer"] = used;
    STATE["mode"] = "verse";
    STATE["black"] = false;
    STATE["flowActiveId"] = member(entry, "id");
    STATE["notice"] = _kept_notice_locked();
  }
  push_history(verse);
  broadcast();
  windows::ensure_windows_fullscreen();
  return FlowActivation{Json{{"type", "scripture"}, {"verse", verse}}, ""};
}

// Selects the song in the library first and then commits, since the output is made from that
// selection. An entry whose song cannot be resolved fails before anything is changed.
FlowActivation _activate_lyrics(const Json& entry, bool from_end) {
  bool switched = false;
  {
    std::lock_guard guard(LYRICS_LOCK);
    flow::ResolvedFlowSong found = flow::_resolve_meeting_flow_song(entry, member(LYRICS, "playlists"));
    if (!found) return _activation_failure(_GONE);
    auto [start, total] = _meeting_flow_page_info(entry, *found.song);
    // Entering backwards starts at the end: 5 pages give page 4, and a song with no pages gives 0
    // instead of -1.
    std::int64_t page = from_end ? std::max<std::int64_t>(0, total - 1) : start;
    switched = _select_song_locked(*found.playlist, found.index, page);
  }
  _after_selection(switched);
  CommittedLyricsOutput committed = commit_lyrics_output("lyrics");
  {
    std::lock_guard guard(STATE_LOCK);
    STATE["black"] = false;
    STATE["flowActiveId"] = member(entry, "id");
    STATE["notice"] = _kept_notice_locked();
  }
  broadcast();
  windows::ensure_windows_fullscreen();
  return FlowActivation{Json{{"type", "lyrics"}, {"lyrics", std::move(committed.output)}}, ""};
}

// The item the displays show is selected again when the library's selection moved away from
// it without being projected; false when no playlist holds it any more.
bool _reselect_projected_song_locked(const Json& output, bool& switched) {
  const Json& song_id = member(output, "songId");
  lyrics::SelectedLyricsSong selected = lyrics::_lyrics_selected_song_locked();
  if (selected.song && member(*selected.song, "id") == song_id) return true;
  for (const Json& playlist : member(LYRICS, "playlists")) {
    const Json& songs = member(playlist, "songs");
    for (std::size_t i = 0; i < songs.size(); ++i)
      if (!lyrics::lyrics_is_divider(songs[i]) && member(songs[i], "id") == song_id) {
        // The old page index is only carried along; _turn_page overwrites it with the target page
        // under the same lock.
        switched = _select_song_locked(playlist, i, safe_int(member(LYRICS, "pageIndex"), 0));
        return true;
      }
  }
  return false;
}

// Returns nullopt when there is no page in that direction or the song is gone, which tells
// step_meeting_flow to move on to the neighbouring entry. The page is counted from the projected
// output, not from the library selection, which may have moved.
std::optional<FlowActivation> _turn_page(const Json& output, int step) {
  std::int64_t page = std::max<std::int64_t>(0, safe_int(member(output, "pageIndex"), 0));
  std::int64_t total = std::max<std::int64_t>(0, safe_int(member(output, "totalPages"), 0));
  std::int64_t target = page + step;
  // Pages count from 0: on page 2 of 3 a step forward gives 3 and leaves the entry, while a step
  // back gives 1.
  if (target < 0 || target >= total) return std::nullopt;
  bool switched = false;
  {
    std::lock_guard guard(LYRICS_LOCK);
    if (!_reselect_projected_song_locked(output, switched)) return std::nullopt;
    LYRICS["pageIndex"] = target;
  }
  _after_selection(switched);
  // The seek is given the committed value itself: a newer synchronisation in between wins.
  CommittedLyricsOutput turned = commit_lyrics_output("lyrics");
  seek_lyrics_scroll_page(turned);
  broadcast();
  return FlowActivation{Json{{"type", "lyrics"}, {"lyrics", std::move(turned.output)}}, ""};
}

}  // namespace

FlowActivation activate_meeting_flow_item(const std::string& item_id, const Json& version, bool from_end) {
  Json entry;
  {
    std::lock_guard guard(STORE_LOCK);
    const Json& items = flow::_active_meeting_flow_locked().items;
    auto found = std::find_if(items.begin(), items.end(), [&](const Json& item) { return member(item, "id") == item_id; });
    if (item_id.empty() || found == items.end()) return _activation_failure("流程项目不存在");
    // Copied because the reference into the store is only good under STORE_LOCK, and the
    // activation below runs without it.
    entry = *found;
  }
  if (value_text(member(entry, "type")) == "scripture") return _activate_scripture(entry, version);
  return _activate_lyrics(entry, from_end);
}

FlowActivation step_meeting_flow(std::int64_t direction, const Json& version) {
  // Zero also counts as backward.
  int step = direction > 0 ? 1 : -1;
  Json entries = _active_entries();
  std::string running;
  Json output;
  {
    std::lock_guard guard(STATE_LOCK);
    running = value_text(member(STATE, "flowActiveId"));
    output = member(STATE, "lyrics");
  }
  std::ptrdiff_t active = -1;
  // With no running entry the loop is skipped and `active` stays -1, as it does when the running
  // entry has been removed from the flow.
  for (std::size_t i = 0; i < entries.size() && !running.empty(); ++i)
    if (member(entries[i], "id") == running) {
      active = static_cast<std::ptrdiff_t>(i);
      break;
    }
  if (active >= 0 && value_text(member(entries[active], "type")) == "lyrics" && output.is_object())
    if (std::optional<FlowActivation> turned = _turn_page(output, step)) return *turned;
  // With nothing running, forward starts at entry 0. Backward gives -1 - 1 = -2, which the next
  // check turns into the boundary message.
  std::ptrdiff_t target = active < 0 && step > 0 ? 0 : active + step;
  if (target < 0 || target >= static_cast<std::ptrdiff_t>(entries.size())) return _activation_failure("已经到达流程边界");
  // Going backward opens a lyrics entry at its last page, so stepping back retraces the pages in
  // reverse.
  return activate_meeting_flow_item(value_text(member(entries[target], "id")), version, step < 0);
}

}  // namespace corvale::projection
