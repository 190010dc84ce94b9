/*
 * Finds the same passage in another version by translating verse triples into that version's ids
 * and then reading the verses by id. Input triples are parsed leniently, stripped of repeats and
 * looked up in chunks into a map, from which results are put back in the order asked for.
 * passages_from_bcv does this for many lists with shared lookups, while parallel_verse handles one
 * projected verse. The _compute_verse2 functions choose which second version to read, from
 * settings copied out of STATE before any database work.
 */
#include "scripture/parallel_verses.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "common/safe_int.h"
#include "core/records.h"
#include "scripture/bible_connections.h"
#include "scripture/chunk_statements.h"
#include "scripture/readonly_db.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"

namespace corvale::scripture {

namespace {

using Triple = std::array<std::int64_t, 3>;

// Integers, floats and strings are accepted: 3.9 gives 3 and -3.9 gives -3. Booleans, null and
// nested values give nullopt, which makes _triple reject the whole item.
std::optional<std::int64_t> _triple_element(const Json& value) {
  if (value.is_number_integer()) return safe_int(value);
  if (value.is_number_float()) {
    // Truncated toward zero; a value outside the 64-bit range cannot name a verse.
    double number = std::trunc(value.get<double>());
    // The negated test also catches NaN, for which both comparisons are false. The upper bound is
    // strict because 2^63 is exact as a double but does not fit the integer type, and casting it
    // would be undefined.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) return safe_int(value);
  return std::nullopt;
}

// Elements after the third are ignored, so [43, 3, 16, 18] reads as book 43, chapter 3, verse 16.
std::optional<Triple> _triple(const Json& item) {
  if (!item.is_array() || item.size() < 3) return std::nullopt;
  Triple triple{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::optional<std::int64_t> element = _triple_element(item[i]);
    if (!element) return std::nullopt;
    triple[i] = *element;
  }
  return triple;
}

// The distinct readable triples of `bcv`, in order (first occurrence).
std::vector<Triple> _distinct_triples(const Json& bcv) {
  std::vector<Triple> triples;
  // The set only detects repeats; the vector keeps the order, which a set would lose by sorting.
  std::set<Triple> seen;
  if (bcv.is_array())
    for (const Json& item : bcv)
      if (std::optional<Triple> triple = _triple(item); triple && seen.insert(*triple).second) triples.push_back(*triple);
  return triples;
}

// The count must be at least 1, or the WHERE would have no condition. A full chunk of 250 triples
// has 750 parameters.
std::string _triple_sql(std::size_t count) {
  std::string sql = "SELECT ID, VolumeSN, ChapterSN, VerseSN FROM Bible WHERE ";
  for (std::size_t i = 0; i < count; ++i)
    sql += i ? " OR (VolumeSN=? AND ChapterSN=? AND VerseSN=?)" : "(VolumeSN=? AND ChapterSN=? AND VerseSN=?)";
  return sql;
}

// The ids of distinct triples filed by triple, one statement per TRIPLE_CHUNK triples.
std::map<Triple, std::int64_t> _ids_filed_by_triple(const Database& connection, const std::vector<Triple>& triples) {
  std::map<Triple, std::int64_t> found;
  ChunkStatements statements(connection, TRIPLE_CHUNK, _triple_sql);
  // 600 triples run as chunks of 250, 250 and 100; the first two share one compiled statement.
  for (std::size_t start = 0; start < triples.size(); start += TRIPLE_CHUNK) {
    std::size_t count = std::min(TRIPLE_CHUNK, triples.size() - start);
    Statement& rows = statements.for_chunk(count);
    // SQLite numbers parameters from 1, and the count runs on across triples, so the second triple
    // fills parameters 4 to 6.
    int parameter = 1;
    for (std::size_t i = 0; i < count; ++i)
      for (std::int64_t number : triples[start + i]) rows.bind(parameter++, number);
    while (rows.step()) {
      Triple key{rows.integer("VolumeSN"), rows.integer("ChapterSN"), rows.integer("VerseSN")};
      // Rows arrive in no set order, so results are filed by key. If several rows carry the same
      // triple, the last one read wins.
      found[key] = rows.integer("ID");
    }
  }
  return found;
}

// Walks the requested triples rather than the map, whose order is by number.
Json _filed_ids(const std::vector<Triple>& triples, const std::map<Triple, std::int64_t>& found) {
  Json ids = Json::array();
  for (const Triple& triple : triples)
    if (auto it = found.find(triple); it != found.end()) ids.push_back(it->second);
  return ids;
}

}  // namespace

Json ids_from_bcv(const Json& bcv, std::string_view version) {
  std::vector<Triple> triples = _distinct_triples(bcv);
  if (triples.empty()) return Json::array();
  return _filed_ids(triples, _ids_filed_by_triple(db(version), triples));
}

std::vector<Passage> passages_from_bcv(const Json& bcv_lists, std::string_view version) {
  // wanted keeps each list's own triples in order, while all_triples merges them, so a triple used
  // by several lists is looked up once.
  std::vector<std::vector<Triple>> wanted;
  std::set<Triple> all_triples;
  for (const Json& bcv : bcv_lists) {
    wanted.push_back(_distinct_triples(bcv));
    all_triples.insert(wanted.back().begin(), wanted.back().end());
  }
  // Each list starts with an empty passage, so the early returns below still give one entry per
  // list, in matching positions.
  std::vector<Passage> passages(wanted.size(), Passage{Json::array(), nullptr});
  if (all_triples.empty()) return passages;

  const Database& connection = db(version);
  std::map<Triple, std::int64_t> ids_found =
      _ids_filed_by_triple(connection, std::vector<Triple>(all_triples.begin(), all_triples.end()));
  std::set<std::int64_t> all_ids;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    passages[i].ids = _filed_ids(wanted[i], ids_found);
    for (const Json& id : passages[i].ids) all_ids.insert(id.get<std::int64_t>());
  }
  if (all_ids.empty()) return passages;
  std::map<std::int64_t, Json> verses_found =
      verses_filed_by_id(connection, std::vector<std::int64_t>(all_ids.begin(), all_ids.end()));
  for (Passage& passage : passages) {
    // These point into verses_found, which is not changed while the passages are built, so a verse
    // shared by several passages is not copied here.
    std::vector<const Json*> verses;
    std::set<std::int64_t> taken;
    for (const Json& id : passage.ids) {
      std::int64_t number = id.get<std::int64_t>();
      if (auto it = verses_found.find(number); it != verses_found.end() && taken.insert(number).second)
        verses.push_back(&it->second);
    }
    passage.verse = combine_verses(std::move(verses));
  }
  return passages;
}

Json parallel_verse(const Json& pv, std::string_view version2) {
  if (!truthy(pv) || version2.empty()) return nullptr;
  // The triples are looked up afresh in version2, since ids held by pv would belong to another
  // file.
  Json ids = ids_from_bcv(pv.is_object() ? member(pv, "bcv") : Json(), version2);
  if (ids.empty()) return nullptr;
  return combined_verse(ids, version2);
}

// A usable wanted code wins; if it is empty, unknown or the same version as the one browsed, the
// first other code of VERSION_ORDER is taken. With order A, B, C, browsing A and wanting A gives
// B. If B lacks the passage the result is empty; C is not tried.
SecondVerse _compute_verse2_with_settings(const Json& primary_v, std::string_view browse_ver, const Json& biln,
                                          const Json& version2) {
  if (!truthy(biln) || !truthy(primary_v)) return {nullptr, nullptr};
  std::string browse = _norm_ver(browse_ver);
  std::string second;
  if (version2.is_string()) {
    const std::string& wanted = version2.get_ref<const std::string&>();
    if (!wanted.empty() && find_version(wanted) && _norm_ver(wanted) != browse) second = wanted;
  }
  if (second.empty())
    for (const std::string& code : VERSION_ORDER)
      if (code != browse) {
        second = code;
        break;
      }
  if (second.empty()) return {nullptr, nullptr};
  Json verse = parallel_verse(primary_v, second);
  if (verse.is_null()) return {nullptr, nullptr};
  return {std::move(verse), second};
}

SecondVerse _compute_verse2(const Json& primary_v, std::string_view browse_ver) {
  // Both settings are copied under one lock, so they belong together, and the lock is released
  // before the database is read.
  Json biln, version2;
  {
    std::lock_guard lock(STATE_LOCK);
    biln = member(STATE, "biln");
    version2 = member(STATE, "ver2");
  }
  return _compute_verse2_with_settings(primary_v, browse_ver, biln, version2);
}

std::vector<std::string> _ordered_version_codes(std::string_view preferred) {
  std::string first = _norm_ver(preferred);
  std::vector<std::string> codes;
  // An unknown code is not listed. With order A, B, C, preferring B gives B, A, C, because the
  // loop skips the code already placed.
  if (find_version(first)) codes.push_back(first);
  for (const std::string& code : VERSION_ORDER)
    if (code != first) codes.push_back(code);
  return codes;
}

}  // namespace corvale::scripture
