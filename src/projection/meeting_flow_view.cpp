/*
 * Builds one JSON object for consoles out of several short reads, each under its own lock and
 * released before the next. The slot data is copied out of STORE first; the copied entries are
 * then matched with the lyrics library, and the projection state is read last. The library's
 * findings are written to the copy only, so STORE keeps its entries as they were. As no lock spans
 * the whole build, an entry named as running may be absent from the copied list, and the page
 * search allows for that.
 */
#include "projection/meeting_flow_view.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/safe_int.h"
#include "core/records.h"
#include "flow/meeting_flow_entries.h"
#include "flow/meeting_flow_slots.h"
#include "flow/meeting_flow_songs.h"
#include "flow/meeting_flow_undo.h"
#include "flow/meeting_newcomers.h"
#include "projection/lyrics_page_cache.h"
#include "projection/projection_state.h"

namespace corvale::projection {

namespace {

// {token: [slot ids]} with each token in the place of its first entry. The object's own lookup
// scans its keys, which made thousands of tokens quadratic; this keeps an index beside them.
class _Memberships {
 public:
  // Appends without looking for repeats: a token added twice for slot "a" and once for "b" gives
  // ["a", "a", "b"].
  void add(std::string token, const std::string& flow_id) {
    auto found = index_.find(token);
    if (found == index_.end()) {
      lists_.emplace_back(std::move(token), Json::array());
      // The key has to view the string now stored in `lists_`, not the parameter, which has been
      // moved from and ends with this call.
      found = index_.emplace(lists_.back().first, lists_.size() - 1).first;
    }
    lists_[found->second].second.push_back(flow_id);
  }
  Json take() {
    Json object = Json::object();
    auto& entries = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    entries.reserve(lists_.size());
    // The tokens are distinct already; inserting through the object would scan for each.
    for (auto& [token, flows] : lists_) entries.emplace_back(std::move(token), std::move(flows));
    // The index goes first, so that no view outlasts the string it points into.
    index_.clear();
    lists_.clear();
    return object;
  }

 private:
  // The keys view the tokens in `lists_`, whose elements never move while it grows.
  std::unordered_map<std::string_view, std::size_t> index_;
  std::deque<std::pair<std::string, Json>> lists_;
};

// What is copied out under STORE_LOCK, so that the later steps can work without that lock.
struct SlotPart {
  Json items;
  std::string active_id;
  Json flows = Json::array();
  std::string memo;
  Json memberships;
  bool can_undo = false;
  bool can_redo = false;
};

// The caller holds STORE_LOCK. A slot whose list is not an array counts 0 entries, and
// "deleteLocked" is true only for a stored JSON true, not for 1 or "true".
Json _slot_summary_locked(const std::string& flow_id, const Json& entries) {
  return Json{{"id", flow_id},
              {"count", entries.is_array() ? entries.size() : 0},
              {"name", value_text(member(member(STORE, "meetingFlowNames"), flow_id))},
              {"deleteLocked", member(member(STORE, "meetingFlowDeleteLocks"), flow_id) == true},
              {"note", value_text(member(member(STORE, "meetingFlowNotes"), flow_id))},
              {"backupTime", safe_int(member(member(STORE, "meetingFlowBackupTimes"), flow_id), 0)}};
}

// Reads everything in one hold of STORE_LOCK, so the entries, summaries, memberships and undo
// flags describe the same moment.
SlotPart _slot_part() {
  SlotPart part;
  std::lock_guard guard(STORE_LOCK);
  flow::ActiveMeetingFlow active = flow::_active_meeting_flow_locked();
  part.active_id = active.id;
  part.items = active.items;
  Json ids = flow::_meeting_flow_ids_locked();
  const Json& flows = STORE["meetingFlows"];
  _Memberships memberships;
  for (const Json& id : ids) {
    // Every id has to be a string; get_ref throws on another type.
    const std::string& flow_id = id.get_ref<const std::string&>();
    const Json& entries = member(flows, flow_id);
    // A null list runs this loop zero times, yet the slot still gets its summary below, with count
    // 0.
    for (const Json& entry : entries) {
      std::string token = flow::meeting_flow_reference_token(entry);
      // Entries without a token stay out of the memberships but are still counted in the summary.
      if (!token.empty()) memberships.add(std::move(token), flow_id);
    }
    part.flows.push_back(_slot_summary_locked(flow_id, entries));
  }
  part.memberships = memberships.take();
  part.memo = value_text(member(member(STORE, "meetingFlowMemos"), part.active_id));
  part.can_undo = flow::meeting_flow_can_undo_locked(part.active_id);
  part.can_redo = flow::meeting_flow_can_redo_locked(part.active_id);
  return part;
}

void _decorate_lyrics_entries(Json& items) {
  long long revision = 0;
  {
    // This block ends before LYRICS_LOCK is taken, so the two locks are never held together here.
    std::lock_guard guard(STATE_LOCK);
    revision = safe_int(member(STATE, "lyricsRev"), 0);
  }
  // Held through the whole loop, because the resolved songs are read in place and the page lookup
  // needs this lock.
  std::lock_guard guard(LYRICS_LOCK);
  flow::FlowSongIndex& library = flow::kept_flow_song_index(member(LYRICS, "playlists"), revision);
  for (Json& item : items) {
    if (value_text(member(item, "type")) != "lyrics") continue;
    flow::ResolvedFlowSong found = library.resolve(item);
    item.get_ref<Json::object_t&>().reserve(item.size() + 5);  // the keys below, without a regrowth
    item["missing"] = !found;
    // An unresolved entry gains only "missing": true and keeps its stored "pageIndex"; entries of
    // other types gain no key at all.
    if (!found) continue;
    auto [page, total] = _meeting_flow_page_info(item, *found.song);
    item["sermon"] = truthy(member(member(*found.song, "tree"), "sermon"));
    item["gallery"] = value_text(member(*found.song, "type")) == "image";
    item["pageIndex"] = page;
    item["totalPages"] = total;
  }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> _meeting_flow_page_info(const Json& item, const Json& song) {
  std::int64_t total = static_cast<std::int64_t>(lyrics_item_pages_locked(song).pages->size());
  // With 4 pages a stored 9 becomes 3 and a stored -2 becomes 0. With no pages the upper bound
  // would be -1, below the lower one, which std::clamp does not allow; the inner max keeps it at
  // 0.
  std::int64_t page = std::clamp<std::int64_t>(safe_int(member(item, "pageIndex"), 0), 0, std::max<std::int64_t>(0, total - 1));
  return {page, total};
}

Json meeting_flow_view() {
  Json newcomers = flow::meeting_newcomer_view();
  SlotPart part = _slot_part();
  _decorate_lyrics_entries(part.items);
  const Json screen = screen_share_state();
  std::string running;
  std::string mode;
  Json output;
  std::int64_t revision = 0;
  std::int64_t lyrics_revision = 0;
  {
    // One hold, so the running id, the mode, the lyrics output and both revisions belong together.
    std::lock_guard guard(STATE_LOCK);
    running = value_text(member(STATE, "flowActiveId"));
    mode = projection_mode(&STATE, &screen);
    output = member(STATE, "lyrics");
    revision = safe_int(member(STATE, "flowRev"), 0);
    lyrics_revision = safe_int(member(STATE, "lyricsRev"), 0);
  }
  Json active_page = nullptr;
  std::int64_t active_total = 0;
  auto projected = std::find_if(part.items.begin(), part.items.end(),
                                [&](const Json& item) { return member(item, "id") == running; });
  // The empty check keeps an entry whose id is "" from matching when nothing runs.
  if (!running.empty() && projected != part.items.end() && value_text(member(*projected, "type")) == "lyrics" &&
      output.is_object()) {
    // The page comes from the output and not from the entry: one that starts at page 2 while page
    // 5 is projected reports 5.
    active_page = std::max<std::int64_t>(0, safe_int(member(output, "pageIndex"), 0));
    active_total = std::max<std::int64_t>(0, safe_int(member(output, "totalPages"), 0));
  }
  Json view = Json::object();
  // Room first: a growing object copies the members it holds (their keys are const), and the
  // first of them is the whole entry list.
  view.get_ref<Json::object_t&>().reserve(14);
  // `projected` points into this list, so it must not be used from here on.
  view["items"] = std::move(part.items);
  view["activeId"] = std::move(running);
  view["projectionMode"] = std::move(mode);
  view["activeFlowId"] = std::move(part.active_id);
  view["flows"] = std::move(part.flows);
  view["memo"] = std::move(part.memo);
  view["newcomers"] = std::move(newcomers);
  view["canUndo"] = part.can_undo;
  view["canRedo"] = part.can_redo;
  view["revision"] = revision;
  view["lyricsRevision"] = lyrics_revision;
  view["memberships"] = std::move(part.memberships);
  // Null when no lyrics entry is projected, since 0 would mean its first page.
  view["activePageIndex"] = std::move(active_page);
  view["activeTotalPages"] = active_total;
  return view;
}

}  // namespace corvale::projection
