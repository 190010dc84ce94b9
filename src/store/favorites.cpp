#include "store/favorites.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "common/safe_int.h"
#include "core/records.h"

namespace corvale::store {

namespace {

constexpr std::string_view _DIVIDER_DEFAULT_NAME = "*******";

std::mutex _lookup_lock;
std::shared_ptr<const BibleLookup> _lookup;

std::shared_ptr<const BibleLookup> _current_lookup() {
  std::lock_guard guard(_lookup_lock);
  if (!_lookup) throw std::logic_error("Bible lookups are not installed");
  return _lookup;
}

// A row's verses in one version as the view writes them: the text of the projected verse without
// its closing brace (none when the version has none of the verses), and that of the verse ids.
struct _PassageText {
  std::optional<std::string> verse_head;
  std::string ids;
};

// What the view derived for one version: the text of the rows of the list last shown, and the
// passage of each "bcv" of that list, so that a list that gained one row reads only that row's
// verses and writes the others from their kept text.
struct _VersionRows {
  std::string source;
  Json favorites;  // the list `rows_text` was written from
  // Shared with the replies being sent, which read it while it stays unchanged: it is changed in
  // place only while nothing else holds it, and copied otherwise.
  std::shared_ptr<std::string> rows_text;
  // Where the text of each row of `favorites` ends in `rows_text` (a row the view leaves out ends
  // where the row before it does), so that a list that lost its last rows is a cut of the text.
  std::vector<std::size_t> row_ends;
  std::unordered_map<std::string, _PassageText> passages;  // by the dumped "bcv"
};
std::mutex _rows_lock;  // taken alone or inside STORE_LOCK, never around it
std::map<std::string, _VersionRows> _rows_by_version;

Json _divider_view_row(const Json& entry) {
  std::string id = _divider_id(entry);
  return Json{{"_is_divider", true},
              {"id", id},
              {"name", _divider_name(entry)},
              {"_fav_ids", Json::array({id})},
              {"_locked", _entry_locked(entry)}};
}

}  // namespace

void set_bible_lookup(BibleLookup lookup) {
  auto installed = std::make_shared<const BibleLookup>(std::move(lookup));
  {
    std::lock_guard guard(_lookup_lock);
    _lookup = std::move(installed);
  }
  std::lock_guard guard(_rows_lock);
  _rows_by_version.clear();
}

std::optional<std::int64_t> verse_triple_number(const Json& value) {
  if (value.is_number_float()) {
    double number = value.get<double>();
    // Converting a number outside the 64-bit range is undefined, so such a triple is skipped.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(number));
  }
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return value.get<std::int64_t>();
  }
  if (!value.is_string()) return std::nullopt;
  auto number = safe_int_text(value.get_ref<const std::string&>());
  // safe_int saturates texts beyond 64 bits; such a text names no verse.
  if (number && (*number == std::numeric_limits<std::int64_t>::max() || *number == std::numeric_limits<std::int64_t>::min()))
    return std::nullopt;
  return number;
}

bool _is_divider_entry(const Json& entry) {
  const Json& type = member(entry, "type");
  return type.is_string() && type.get_ref<const std::string&>() == "divider";
}

std::string _divider_id(const Json& entry) { return value_text(member(entry, "id")); }

std::string _divider_name(const Json& entry) { return value_text(member(entry, "name"), _DIVIDER_DEFAULT_NAME); }

bool _entry_locked(const Json& entry) { return truthy(member(entry, "locked")); }

Json _entry_with_lock(const Json& entry, const Json& locked) {
  Json copy = entry.is_object() ? entry : Json::object();
  copy["locked"] = truthy(locked);
  return copy;
}

Json _entry_bcv(const Json& entry) {
  if (!entry.is_object() || _is_divider_entry(entry)) return nullptr;
  const Json& bcv = member(entry, "bcv");
  return truthy(bcv) ? bcv : Json(nullptr);
}

namespace {

// A [book, chapter, verse] item of a "bcv" whose three first elements read as numbers.
std::optional<VerseTriple> _readable_triple(const Json& item) {
  if (!item.is_array() || item.size() < 3) return std::nullopt;
  auto book = verse_triple_number(item[0]);
  auto chapter = verse_triple_number(item[1]);
  auto verse = verse_triple_number(item[2]);
  if (!book || !chapter || !verse) return std::nullopt;
  return VerseTriple{*book, *chapter, *verse};
}

}  // namespace

std::optional<std::vector<VerseTriple>> _entry_key(const Json& entry) {
  if (_is_divider_entry(entry)) return std::nullopt;
  // Read in place: what _entry_bcv would copy is only walked here.
  const Json& bcv = member(entry, "bcv");
  // Sorted and distinct; a vector rather than a set, since every flow view keys each entry.
  std::vector<VerseTriple> triples;
  if (bcv.is_array()) {
    triples.reserve(bcv.size());
    for (const Json& item : bcv)
      if (auto triple = _readable_triple(item)) triples.push_back(*triple);
  }
  if (triples.empty()) return std::nullopt;
  std::sort(triples.begin(), triples.end());
  triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
  return triples;
}

bool _entry_has_key(const Json& entry, const std::vector<VerseTriple>& key) {
  if (_is_divider_entry(entry)) return false;
  const Json& bcv = member(entry, "bcv");
  if (!bcv.is_array()) return false;
  for (const Json& item : bcv) {
    auto triple = _readable_triple(item);
    if (triple && !std::binary_search(key.begin(), key.end(), *triple)) return false;
  }
  // Every triple of the row is in `key`; whether each of `key` is in the row is left to the key.
  return _entry_key(entry) == key;
}

std::string _entry_selection_key(const Json& entry) {
  if (_is_divider_entry(entry)) {
    std::string id = _divider_id(entry);
    return id.empty() ? "" : "divider:" + id;
  }
  auto key = _entry_key(entry);
  if (!key) return "";
  std::string text = "verse:";
  for (std::size_t i = 0; i < key->size(); ++i) {
    if (i) text += ';';
    const VerseTriple& t = (*key)[i];
    text += std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]);
  }
  return text;
}

Json _ids_to_bcv(const Json& src_ids, const std::string& version) {
  Json triples = Json::array();
  for (const Json& verse : _current_lookup()->verses_by_ids(src_ids, version))
    triples.push_back(Json::array({verse.at("book_sn"), verse.at("chapter"), verse.at("verse")}));
  return triples;
}

namespace {

_PassageText _passage_text(const ResolvedPassage& passage) {
  _PassageText text{std::nullopt, json_dumps(passage.ids)};
  if (!passage.verse.is_object()) return text;
  text.verse_head = json_dumps(passage.verse);
  text.verse_head->pop_back();  // the closing brace: the row's own members follow
  return text;
}

// The text of a verse row: the verse's members, then "_fav_ids", "_fav_bcv" (`bcv`, the text of
// the row's "bcv") and "_locked", as json_dumps writes an object. Written here rather than
// through a value: a year of favourites is thousands of rows per change.
void _append_verse_row(std::string& out, const _PassageText& passage, const std::string& bcv, bool locked) {
  out += *passage.verse_head;
  if (passage.verse_head->size() > 1) out += ", ";
  out += "\"_fav_ids\": ";
  out += passage.ids;
  out += ", \"_fav_bcv\": ";
  out += bcv;
  out += locked ? ", \"_locked\": true}" : ", \"_locked\": false}";
}

// The dumped "bcv" of each verse row of `favorites` (empty for other rows), reading the verses of
// the lists that `known` lacks and adding them to it.
std::vector<std::string> _read_passages(const Json& favorites, const BibleLookup& lookup, const std::string& code,
                                        std::unordered_map<std::string, _PassageText>& known) {
  std::vector<std::string> keys(favorites.size());
  std::vector<std::string> missing;
  Json missing_lists = Json::array();
  for (std::size_t row = 0; row < favorites.size(); ++row) {
    const Json& entry = favorites[row];
    // What _entry_bcv gives, read in place: a copy per row would be most of the work.
    if (!entry.is_object() || _is_divider_entry(entry)) continue;
    const Json& bcv = member(entry, "bcv");
    if (!truthy(bcv)) continue;
    keys[row] = json_dumps(bcv);
    if (!known.emplace(keys[row], _PassageText{}).second) continue;
    missing.push_back(keys[row]);
    missing_lists.push_back(bcv);
  }
  // The database lookups run with no lock held, so edits and saves never wait for them. The
  // verses of all new rows are read together: a statement per favourite would make a year of
  // favourites cost a thousand statements.
  if (!missing.empty()) {
    std::vector<ResolvedPassage> resolved = lookup.resolve_passages(missing_lists, code);
    for (std::size_t i = 0; i < missing.size(); ++i) known[missing[i]] = _passage_text(resolved.at(i));
  }
  return keys;
}

// Appends the view rows of `favorites` to `text`, the text of a list up to its closing bracket,
// and where each row's text ends to `row_ends`.
void _append_rows(std::string& text, std::vector<std::size_t>& row_ends, const Json& favorites,
                  const std::vector<std::string>& keys, const std::unordered_map<std::string, _PassageText>& known) {
  for (std::size_t row = 0; row < favorites.size(); ++row) {
    const Json& entry = favorites[row];
    const bool divider = _is_divider_entry(entry);
    const _PassageText* passage = divider || keys[row].empty() ? nullptr : &known.at(keys[row]);
    if (divider || (passage && passage->verse_head)) {
      if (text.size() > 1) text += ", ";
      if (divider) text += json_dumps(_divider_view_row(entry));
      else _append_verse_row(text, *passage, keys[row], _entry_locked(entry));
    }
    row_ends.push_back(text.size());
  }
}

// The text of the view rows of `favorites` in a version, reading only the verses of the "bcv"
// lists that `known` lacks and adding them to it. Passages no row has any more are dropped once
// they outnumber the rows.
std::string _rows_text(const Json& favorites, const BibleLookup& lookup, const std::string& code,
                       std::unordered_map<std::string, _PassageText>& known, std::vector<std::size_t>& row_ends) {
  std::vector<std::string> keys = _read_passages(favorites, lookup, code, known);
  std::string text = "[";
  _append_rows(text, row_ends, favorites, keys, known);
  text += "]";
  if (known.size() > 2 * favorites.size() + 64) {
    std::unordered_map<std::string, _PassageText> kept;
    for (const std::string& key : keys)
      if (!key.empty() && !kept.count(key)) kept.emplace(key, std::move(known.at(key)));
    known = std::move(kept);
  }
  return text;
}

// Makes `kept.rows_text` a text no reply holds, copying it only when one still does. Taken out
// of the kept rows under the lock, the text gains no new holder meanwhile.
void _own_rows_text(_VersionRows& kept) {
  if (kept.rows_text.use_count() != 1) {
    kept.rows_text = std::make_shared<std::string>(*kept.rows_text);
    return;
  }
  // The last reply let go of the text after reading it: its reads come before the writes here.
  std::atomic_thread_fence(std::memory_order_acquire);
}

// The kept rows of `kept` with the rows `kept.favorites` lacks at its end written after them:
// an add leaves every other row as it was, so only the new row is read and written.
void _append_to_kept(_VersionRows& kept, const Json& added, const BibleLookup& lookup, const std::string& code) {
  std::vector<std::string> keys = _read_passages(added, lookup, code, kept.passages);
  _own_rows_text(kept);
  std::string& text = *kept.rows_text;
  text.pop_back();  // the closing bracket
  _append_rows(text, kept.row_ends, added, keys, kept.passages);
  text += "]";
  for (const Json& row : added) kept.favorites.push_back(row);
}

// The kept rows of `kept` without those after its first `rows`: an undone add leaves the rows
// before it as they were, so their text is kept as it stands.
void _cut_kept(_VersionRows& kept, std::size_t rows) {
  const std::size_t end = rows == 0 ? 1 : kept.row_ends[rows - 1];  // 1: the opening bracket
  _own_rows_text(kept);
  kept.rows_text->resize(end);
  *kept.rows_text += "]";
  kept.row_ends.resize(rows);
  kept.favorites.erase(kept.favorites.begin() + static_cast<std::ptrdiff_t>(rows), kept.favorites.end());
}

// Whether `longer` is `shorter` with rows added at its end, and not only that list.
bool _only_added_to(const Json& shorter, const Json& longer) {
  return longer.size() > shorter.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

std::string StoreViewText::joined() const {
  std::string text;
  text.reserve(head.size() + rows->size() + tail.size());
  return text.append(head).append(*rows).append(tail);
}

StoreViewText store_view_pieces(const Json& version, const Json& extra) {
  auto lookup = _current_lookup();
  std::string code = lookup->norm_ver(version);
  std::string source = lookup->version_source ? lookup->version_source(code) : std::string();
  Json revision = 0;
  {
    std::lock_guard guard(STATE_LOCK);
    const Json& stored = member(STATE, "storeRev");
    if (stored.is_number_integer()) revision = stored;
  }
  std::optional<Json> favorites;  // the list to write every row of
  std::optional<_VersionRows> extended;  // the kept rows of a list that rows were added to or cut from
  Json added = Json::array();        // the rows added
  std::optional<std::size_t> cut;    // or the number of rows left
  std::shared_ptr<const std::string> rows;
  bool can_undo = false;
  bool can_redo = false;
  {
    std::lock_guard guard(STORE_LOCK);
    static const Json no_rows = Json::array();
    const Json& stored = member(STORE, "favorites");
    const Json& list = stored.is_array() ? stored : no_rows;
    can_undo = !member(FAVORITE_HISTORY, "undo").is_null();
    can_redo = !member(FAVORITE_HISTORY, "redo").is_null();
    std::lock_guard rows_guard(_rows_lock);
    auto kept = _rows_by_version.find(code);
    const bool same_source = kept != _rows_by_version.end() && kept->second.source == source;
    if (same_source && kept->second.favorites == list) {
      rows = kept->second.rows_text;
    } else if (same_source && _only_added_to(kept->second.favorites, list)) {
      // Taken out while the new rows are read: a view meanwhile writes the whole list again.
      extended = std::move(kept->second);
      _rows_by_version.erase(kept);
      added.insert(added.end(), list.begin() + static_cast<std::ptrdiff_t>(extended->favorites.size()), list.end());
    } else if (same_source && _only_added_to(list, kept->second.favorites)) {
      cut = list.size();
      extended = std::move(kept->second);
      _rows_by_version.erase(kept);
    } else {
      favorites = list;
    }
  }
  if (extended) {
    if (cut) _cut_kept(*extended, *cut);
    else _append_to_kept(*extended, added, *lookup, code);
    rows = extended->rows_text;
    std::lock_guard guard(_rows_lock);
    _rows_by_version[code] = std::move(*extended);
  } else if (!rows) {
    std::unordered_map<std::string, _PassageText> known;
    {
      std::lock_guard guard(_rows_lock);
      if (auto kept = _rows_by_version.find(code); kept != _rows_by_version.end() && kept->second.source == source)
        known = std::move(kept->second.passages);  // a view meanwhile reads them again
    }
    std::vector<std::size_t> row_ends;
    auto text = std::make_shared<std::string>(_rows_text(*favorites, *lookup, code, known, row_ends));
    rows = text;
    std::lock_guard guard(_rows_lock);
    _rows_by_version[code] = _VersionRows{source, std::move(*favorites), std::move(text), std::move(row_ends), std::move(known)};
  }
  Json view{{"favorites", Json::array()}, {"version", code}, {"canUndo", can_undo}, {"canRedo", can_redo},
            {"revision", revision}};
  for (const auto& [key, value] : extra.items()) view[key] = value;
  const std::string members = json_dumps(view);
  // The rows take the place of the empty list, the first value of the view.
  const std::size_t place = members.find("[]");
  return StoreViewText{members.substr(0, place), std::move(rows), members.substr(place + 2)};
}

std::string store_view_text(const Json& version, const Json& extra) { return store_view_pieces(version, extra).joined(); }

Json store_view(const Json& version) {
  // Read back from the text the routes send, so that the two can never differ.
  return *json_parse(store_view_text(version));
}

}  // namespace corvale::store
