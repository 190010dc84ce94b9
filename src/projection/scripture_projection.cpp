/*
 * Turns request bodies into changes of the live verse, the mode, the black screen and the version
 * choice in STATE. Showing and stepping both resolve ids to a combined verse, compute its second
 * verse and hand the pair to _project_verse, which stores it, records it in the history and
 * broadcasts. STATE changes under STATE_LOCK, and broadcasts go out after its release, because the
 * snapshots they send take that lock themselves.
 */
#include "projection/scripture_projection.h"

#include <algorithm>
#include <mutex>

#include "common/safe_int.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "projection/lyrics_output_link.h"
#include "projection/projection_state.h"
#include "projection/verse_history.h"
#include "scripture/parallel_verses.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "store/settings_save.h"
#include "windows/display_control.h"

namespace corvale::projection {

namespace {

std::string _version_text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// A value that is no string counts as unregistered. version_route uses this both to refuse a
// version and to turn an unknown second version into null.
bool _registered(const Json& code) { return code.is_string() && scripture::find_version(code.get<std::string>()); }

Json _verse_reply(const Json& verse, const scripture::SecondVerse& second) {
  return Json{{"ok", true}, {"verse", verse}, {"verse2", second.verse}, {"verse2Ver", second.version}};
}

// Stores a verse as the live scripture picture; the version is left alone when null.
void _project_verse(const Json& verse, const scripture::SecondVerse& second, const Json& version) {
  // A running share outranks the mode in projection_mode, so it must end for the verse to be seen.
  screen_share_stop_projection();
  {
    std::lock_guard guard(STATE_LOCK);
    STATE["verse"] = verse;
    STATE["verse2"] = second.verse;
    STATE["verse2Ver"] = second.version;
    // Stepping passes null, because the target was looked up in the version that STATE already
    // names.
    if (!version.is_null()) STATE["verseVer"] = version;
    STATE["mode"] = "verse";
    STATE["black"] = false;
    STATE["flowActiveId"] = "";
  }
  push_history(verse);
  broadcast();
}

// Ascending ids of a verse, so that front and back are its two ends. Values that are no integers
// are skipped, and a verse without usable "ids" falls back to its single "id".
std::vector<std::int64_t> _sorted_ids(const Json& verse) {
  std::vector<std::int64_t> ids;
  for (const Json& id : member(verse, "ids"))
    if (std::optional<std::int64_t> value = safe_int(id)) ids.push_back(*value);
  if (ids.empty())
    if (std::optional<std::int64_t> value = safe_int(member(verse, "id"))) ids.push_back(*value);
  std::sort(ids.begin(), ids.end());
  return ids;
}

Json _id_list(std::int64_t first, std::size_t count) {
  Json ids = Json::array();
  for (std::size_t i = 0; i < count; ++i) ids.push_back(first + static_cast<std::int64_t>(i));
  return ids;
}

// Steps by a block as long as the current one, then by a single verse if that block does not fit.
// From ids 5, 6, 7 a step forward tries 8, 9, 10 and then 8; a step back tries 2, 3, 4 and then 4.
// Null means there is nowhere to go within the book.
Json _nav_target(const Json& current, const std::string& version, int step) {
  std::vector<std::int64_t> ids = _sorted_ids(current);
  if (ids.empty()) return nullptr;
  std::size_t span = ids.size();
  std::int64_t start = step > 0 ? ids.back() + 1 : ids.front() - static_cast<std::int64_t>(span);
  Json candidate = scripture::combined_verse(_id_list(start, span), version);
  // The block must be complete, stay in the current book and lie within one chapter. The single
  // verse below has no chapter condition, which is how stepping passes from one chapter into the
  // next.
  if (!candidate.is_null() && member(candidate, "ids").size() == span &&
      member(candidate, "book_sn") == member(current, "book_sn") &&
      member(candidate, "chapter") == member(candidate, "chapterEnd"))
    return candidate;
  Json single = scripture::combined_verse(_id_list(step > 0 ? ids.back() + 1 : ids.front() - 1, 1), version);
  if (!single.is_null() && member(single, "book_sn") == member(current, "book_sn")) return single;
  return nullptr;
}

// Reads the primary version and STATE, so the caller must hold VERSION_LOCK and STATE_LOCK.
Json _version_reply_locked() {
  std::string primary = scripture::PRIMARY.code();
  return Json{{"ok", true},
              {"ver", primary},
              {"name", scripture::_version_display_name(primary)},
              {"biln", member(STATE, "biln")},
              {"ver2", member(STATE, "ver2")}};
}

// The verse ids a show request names (empty when none), or the refusal of a book range.
struct ShownIds {
  Json ids;
  std::string error;
};

// Tries "ids", "bcv", "id" and the book range in that order, and a form that yields no id falls
// through to the next: an empty "ids" beside "id" 7 gives [7]. Only the book form sets an error; a
// body with none of the forms returns an empty list, which show_route refuses.
ShownIds _shown_verse_ids(const Json& body, const std::string& version) {
  ShownIds result{Json::array(), ""};
  if (const Json& ids = member(body, "ids"); ids.is_array())
    for (const Json& item : ids)
      if (std::optional<std::int64_t> id = safe_int(item)) result.ids.push_back(*id);
  if (!result.ids.empty()) return result;
  if (const Json& bcv = member(body, "bcv"); bcv.is_array()) result.ids = scripture::ids_from_bcv(bcv, version);
  if (!result.ids.empty()) return result;
  if (std::optional<std::int64_t> id = safe_int(member(body, "id"))) {
    result.ids.push_back(*id);
    return result;
  }
  if (!body.contains("book")) return result;
  std::optional<std::int64_t> book = safe_int(member(body, "book"));
  std::optional<std::int64_t> chapter = safe_int(member(body, "chapter"));
  std::optional<std::int64_t> verse = safe_int(member(body, "verse"));
  if (!book || !chapter || !verse) {
    result.error = "参数缺失或非法";
    return result;
  }
  // Without a usable "verseTo" the range is one verse: verse 16 alone asks for 16 to 16.
  std::int64_t verse_to = safe_int(member(body, "verseTo"), *verse);
  result.ids = scripture::ids_in_verse_range(*book, *chapter, *verse, verse_to, version);
  return result;
}

}  // namespace

Reply show_route(const Json& body) {
  std::string version = _version_text(member(body, "v"));
  ShownIds shown = _shown_verse_ids(body, version);
  if (!shown.error.empty()) return refusal(shown.error);
  if (shown.ids.empty()) return refusal("没有可投屏的经节");
  Json verse = scripture::combined_verse(shown.ids, version);
  if (verse.is_null()) return refusal("经节不存在或版本不匹配");
  // This normalized code is stored as "verseVer", where nav_route later reads the version to step
  // in.
  std::string normed = scripture::_norm_ver(version);
  scripture::SecondVerse second = scripture::_compute_verse2(verse, normed);
  _project_verse(verse, second, normed);
  // Only a favourite verse opens the automatic display window; other verses leave it alone.
  if (member(body, "source") == "favorite") windows::ensure_windows_fullscreen();
  return Reply{200, _verse_reply(verse, second)};
}

Reply nav_route(const Json& body) {
  const Json& dir = member(body, "dir");
  if (dir != "next" && dir != "prev") return refusal("dir 必须是 next 或 prev");
  Json current;
  std::string version;
  {
    // Only the copying happens under the lock; the verse lookups that follow work on the copies
    // and do not hold up other users of STATE.
    std::lock_guard guard(STATE_LOCK);
    current = member(STATE, "verse");
    version = _version_text(member(STATE, "verseVer"));
  }
  Json target = truthy(current) ? _nav_target(current, version, dir == "next" ? 1 : -1) : Json();
  // With no live verse or no neighbour the reply still succeeds with a null verse, and STATE, the
  // history and the consoles are left alone.
  if (target.is_null()) return Reply{200, Json{{"ok", true}, {"verse", nullptr}}};
  scripture::SecondVerse second = scripture::_compute_verse2(target, version);
  _project_verse(target, second, nullptr);
  return Reply{200, _verse_reply(target, second)};
}

Reply clear_route(const Json&) {
  screen_share_stop_projection();
  {
    std::lock_guard guard(STATE_LOCK);
    // With "verse" null and the mode set to "verse", projection_mode finds nothing to show. The
    // stored lyrics and the verse history stay.
    for (const char* key : {"verse", "verse2", "verse2Ver", "notice"}) STATE[key] = nullptr;
    STATE["mode"] = "verse";
    STATE["black"] = false;
    STATE["flowActiveId"] = "";
  }
  broadcast();
  return Reply{200, Json{{"ok", true}}};
}

Reply black_route(const Json& body) {
  bool black;
  {
    std::lock_guard guard(STATE_LOCK);
    // A present "on" decides by its truth value; only when the key is absent does the black screen
    // toggle. Either way a real boolean is stored, which get<bool> on the next line relies on.
    STATE["black"] = body.contains("on") ? truthy(body["on"]) : !truthy(member(STATE, "black"));
    black = STATE["black"].get<bool>();
  }
  broadcast();
  return Reply{200, Json{{"ok", true}, {"black", black}}};
}

Reply mode_route(const Json& body) {
  const Json& mode = member(body, "mode");
  if (mode != "verse" && mode != "lyrics") return refusal("mode 必须是 verse 或 lyrics");
  Json output;
  if (mode == "lyrics") {
    // The lyrics side makes its own changes, so no data lock is held here. Its result goes into
    // the reply as "lyrics", which stays null for the verse mode.
    output = sync_lyrics_output("lyrics");
  } else {
    screen_share_stop_projection();
    std::lock_guard guard(STATE_LOCK);
    STATE["mode"] = "verse";
    STATE["black"] = false;
    STATE["lyricsScrollMode"] = false;
    STATE["scroll"] = 0;
    // wall_ns does not repeat a value within the process, so two switches in quick succession
    // still leave different reset marks.
    STATE["_reset"] = wall_ns();
  }
  {
    std::lock_guard guard(STATE_LOCK);
    // A notice in the caption layout survives the switch; one in another layout is dropped,
    // whichever mode was asked for.
    if (member(member(STATE, "notice"), "layout") != "caption") STATE["notice"] = nullptr;
  }
  broadcast();
  return Reply{200, Json{{"ok", true}, {"mode", mode}, {"lyrics", output}}};
}

Reply history_clear_route(const Json&) {
  clear_history();
  return Reply{200, Json{{"ok", true}}};
}

// Handles three kinds of request: a plain change, "cycle" to the next version, and "initialize",
// which proposes a version only where none was chosen yet. The request is checked without locks,
// then the primary version, STATE and CONFIG change together under their locks. Saving, history
// and broadcast follow once the locks are released.
Reply version_route(const Json& request) {
  const Json& initialize_value = member(request, "initialize");
  const Json& cycle_value = member(request, "cycle");
  const Json& v = member(request, "v");
  // Only real booleans or absent values pass, so 1 or "true" is refused instead of being read as a
  // yes.
  if ((!initialize_value.is_null() && !initialize_value.is_boolean()) ||
      (!cycle_value.is_null() && !cycle_value.is_boolean()))
    return refusal("圣经版本无效");
  bool initialize = initialize_value == true;
  bool cycle = cycle_value == true;
  const Json& ver2_value = member(request, "ver2");
  // "cycle" picks the version itself and so excludes "v" and "initialize", while "initialize"
  // needs a "v". An unregistered "v" is refused here, but an unregistered "ver2" string passes and
  // becomes null further down.
  if ((cycle && (initialize || !v.is_null())) || (!cycle && !v.is_null() && !_registered(v)) ||
      (!initialize && !ver2_value.is_null() && !ver2_value.is_string()) || (initialize && v.is_null()))
    return refusal("圣经版本无效");
  if (request.contains("bcv") && !request["bcv"].is_array()) return refusal("经文位置无效");

  // Initializing keeps only "v", so "biln", "ver2" and "bcv" in such a request have no effect on
  // the stored values.
  Json body = initialize ? Json{{"v", v}} : request;
  Json reply;
  Json rebuilt;
  bool active_changed = false;
  bool state_changed = false;
  bool config_changed = false;
  {
    // The order is VERSION_LOCK, STATE_LOCK, then CONFIG_LOCK. _numbered_snapshot also takes
    // VERSION_LOCK first; reversing the order here could deadlock with it.
    std::lock_guard version_guard(VERSION_LOCK);
    std::lock_guard state_guard(STATE_LOCK);
    const std::vector<std::string>& order = scripture::VERSION_ORDER;
    if (cycle) {
      if (order.size() <= 1) return Reply{200, _version_reply_locked()};
      auto at = std::find(order.begin(), order.end(), scripture::PRIMARY.code());
      // With the order A, B, C, the primary B leads to C and C wraps to A. A primary that is not
      // in the list leads to the first version.
      std::string next = (at == order.end() || at + 1 == order.end()) ? order.front() : *(at + 1);
      const Json& ver2 = member(STATE, "ver2");
      Json second = nullptr;
      // The second version is kept unless it is the new primary. With the order A, B, C, primary A
      // and second B, the next primary is B, so the second becomes A, the first code that differs.
      if (_registered(ver2) && ver2 != next) {
        second = ver2;
      } else {
        for (const std::string& code : order)
          if (code != next) {
            second = code;
            break;
          }
      }
      body = Json{{"v", next}, {"ver2", second}};
      const Json& live = member(STATE, "verse");
      const Json& mode = member(STATE, "mode");
      // The live verse is carried along by its position, so that the step below reads it again in
      // the new version. In other modes it keeps its text and version.
      if ((mode == "verse" || mode == "notice") && truthy(member(live, "bcv"))) body["bcv"] = live["bcv"];
    }
    Json target = member(body, "v");
    // The verse is rebuilt before anything is written, so a refusal leaves the primary version,
    // STATE and CONFIG as they were.
    if (body.contains("bcv")) {
      if (!_registered(target)) return refusal("圣经版本无效");
      std::string code = target.get<std::string>();
      rebuilt = scripture::combined_verse(scripture::ids_from_bcv(body["bcv"], code), code);
      if (rebuilt.is_null()) return refusal("当前译本找不到该经文");
    }
    if (initialize) {
      std::lock_guard config_guard(CONFIG_LOCK);
      // An explicit or saved choice wins over the proposed version, and the reply just reports it.
      if (scripture::PRIMARY_EXPLICIT || truthy(member(member(CONFIG, "display"), "ver")))
        return Reply{200, _version_reply_locked()};
      // Once something is live, the proposal gives way to the current primary, so active_changed
      // stays false and the primary does not switch under a running projection.
      if (truthy(member(STATE, "verse")) || member(STATE, "mode") != "verse") target = scripture::PRIMARY.code();
    }
    bool target_registered = _registered(target);
    // Must be compared before the selection below, after which the target would equal the primary.
    active_changed = target_registered && target != scripture::PRIMARY.code();
    if (target_registered) scripture::select_primary_version(target.get<std::string>());

    static constexpr const char* watched[] = {"biln", "ver2", "verse", "verse2", "verse2Ver", "verseVer", "flowActiveId"};
    // The old values are compared with the new ones after the changes, so a request that alters
    // nothing causes no broadcast.
    Json noted = Json::object();
    for (const char* key : watched) noted[key] = member(STATE, key);

    bool biln = body.contains("biln") ? truthy(body["biln"]) : truthy(member(STATE, "biln"));
    // An absent "ver2" keeps the stored one, while a null or unregistered one clears it.
    Json ver2 = body.contains("ver2") ? (_registered(body["ver2"]) ? body["ver2"] : Json()) : member(STATE, "ver2");
    if (!rebuilt.is_null()) {
      STATE["verse"] = rebuilt;
      STATE["verseVer"] = target;
      STATE["flowActiveId"] = "";
    } else if (member(STATE, "verse").is_null() && target_registered && (!initialize || active_changed)) {
      // With no live verse, "verseVer" follows the chosen version. A live verse that was not
      // rebuilt keeps the version its text came from.
      STATE["verseVer"] = target;
    }
    STATE["biln"] = biln;
    STATE["ver2"] = ver2;
    if (!initialize) {
      // Needs "verse" and "verseVer" as just written, since the second verse is derived from them.
      scripture::SecondVerse second = scripture::_compute_verse2_with_settings(
          member(STATE, "verse"), _version_text(member(STATE, "verseVer")), biln, ver2);
      STATE["verse2"] = second.verse;
      STATE["verse2Ver"] = second.version;
    }
    for (const char* key : watched) state_changed = state_changed || member(STATE, key) != noted[key];

    {
      std::lock_guard config_guard(CONFIG_LOCK);
      if (!member(CONFIG, "display").is_object()) CONFIG["display"] = Json::object();
      Json& display = CONFIG["display"];
      Json values = initialize ? Json::object() : Json{{"biln", STATE["biln"]}, {"ver2", STATE["ver2"]}};
      if (target_registered) values["ver"] = target;
      for (auto& [key, value] : values.items()) {
        // Equal values are skipped, so that a save is scheduled only for a real change.
        if (display.contains(key) && display[key] == value) continue;
        display[key] = value;
        config_changed = true;
      }
    }
    reply = _version_reply_locked();
  }
  // These calls wait until the locks above are released: push_history takes CONFIG_LOCK, and the
  // broadcast's snapshot takes VERSION_LOCK, STATE_LOCK and CONFIG_LOCK.
  if (config_changed) store::schedule_save();
  if (!rebuilt.is_null()) push_history(rebuilt);
  if (active_changed || state_changed || config_changed) broadcast();
  return Reply{200, reply};
}

}  // namespace corvale::projection
