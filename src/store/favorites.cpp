#include "store/favorites.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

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
  std::lock_guard guard(_lookup_lock);
  _lookup = std::move(installed);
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

std::optional<std::vector<VerseTriple>> _entry_key(const Json& entry) {
  if (_is_divider_entry(entry)) return std::nullopt;
  // Read in place: what _entry_bcv would copy is only walked here.
  const Json& bcv = member(entry, "bcv");
  // Sorted and distinct; a vector rather than a set, since every flow view keys each entry.
  std::vector<VerseTriple> triples;
  if (bcv.is_array()) {
    triples.reserve(bcv.size());
    for (const Json& item : bcv) {
      if (!item.is_array() || item.size() < 3) continue;
      auto book = verse_triple_number(item[0]);
      auto chapter = verse_triple_number(item[1]);
      auto verse = verse_triple_number(item[2]);
      if (book && chapter && verse) triples.push_back({*book, *chapter, *verse});
    }
  }
  if (triples.empty()) return std::nullopt;
  std::sort(triples.begin(), triples.end());
  triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
  return triples;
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

Json store_view(const Json& version) {
  auto lookup = _current_lookup();
  std::string code = lookup->norm_ver(version);
  Json revision = 0;
  {
    std::lock_guard guard(STATE_LOCK);
    const Json& stored = member(STATE, "storeRev");
    if (stored.is_number_integer()) revision = stored;
  }
  Json favorites;
  bool can_undo = false;
  bool can_redo = false;
  {
    std::lock_guard guard(STORE_LOCK);
    const Json& stored = member(STORE, "favorites");
    favorites = stored.is_array() ? stored : Json::array();
    can_undo = !member(FAVORITE_HISTORY, "undo").is_null();
    can_redo = !member(FAVORITE_HISTORY, "redo").is_null();
  }
  // The database lookups run with no lock held, so edits and saves never wait for them. The
  // verses of all favourites are read together: a statement per favourite would make a year of
  // favourites cost a thousand statements.
  std::vector<std::size_t> passage_rows;  // the favourites' positions of the passages
  Json passages = Json::array();
  for (std::size_t row = 0; row < favorites.size(); ++row) {
    if (_is_divider_entry(favorites[row])) continue;
    Json bcv = _entry_bcv(favorites[row]);
    if (bcv.is_null()) continue;
    passage_rows.push_back(row);
    passages.push_back(std::move(bcv));
  }
  std::vector<ResolvedPassage> resolved = lookup->resolve_passages(passages, code);
  Json rows = Json::array();
  std::size_t next = 0;
  for (std::size_t row = 0; row < favorites.size(); ++row) {
    const Json& entry = favorites[row];
    if (_is_divider_entry(entry)) {
      rows.push_back(_divider_view_row(entry));
      continue;
    }
    if (next == passage_rows.size() || passage_rows[next] != row) continue;
    ResolvedPassage& passage = resolved.at(next);
    Json& bcv = passages[next++];
    if (!passage.verse.is_object()) continue;
    Json verse = std::move(passage.verse);
    verse["_fav_ids"] = std::move(passage.ids);
    verse["_fav_bcv"] = std::move(bcv);
    verse["_locked"] = _entry_locked(entry);
    rows.push_back(std::move(verse));
  }
  return Json{{"favorites", std::move(rows)},
              {"version", code},
              {"canUndo", can_undo},
              {"canRedo", can_redo},
              {"revision", revision}};
}

}  // namespace corvale::store
