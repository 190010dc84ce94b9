/*
 * Answers a search query in one of two ways: a leading colon, plain or full-width, searches the
 * verse texts, and anything else searches the book names. Both ways walk the versions in the order
 * _ordered_version_codes gives and return the same object, in which the list that was not searched
 * stays empty. Verse hits stop at the cap while versions are being read, whereas book hits are
 * first collected from all versions, then ranked and cut.
 */
#include "scripture/bible_search.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "scripture/bible_connections.h"
#include "scripture/book_table.h"
#include "scripture/parallel_verses.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"

namespace corvale::scripture {

namespace {

// Lies above the ranks 0 to 3 of _book_match_rank, so counterparts sort after the direct matches.
constexpr int COUNTERPART_RANK = 10;

std::string _lang_lower(const std::string& code) {
  const BibleVersion* version = find_version(code);
  return version ? to_lower(version->lang) : std::string();
}

Json _verse_search(const std::string& query, std::int64_t limit, std::string_view version) {
  Json result = {{"books", Json::array()}, {"verses", Json::array()}};
  // The plain colon is one byte and the full-width one three in UTF-8, so the cut takes a whole
  // character. The query must not be empty, which search ensures.
  std::string marker = query.substr(0, query[0] == ':' ? 1 : std::string("：").size());
  std::string phrase = cut_code_points(trim(std::string_view(query).substr(marker.size())), SEARCH_PHRASE_LENGTH);
  // A colon alone ends here; its pattern would be "%%", which matches any text.
  if (phrase.empty()) return result;

  std::string preferred = marker == ":" ? "en" : "zh";
  std::vector<std::string> codes = _ordered_version_codes(version);
  // The plain colon brings English versions to the front, the full-width one Chinese versions. The
  // stable sort keeps the given order within both groups, and versions in other languages are
  // still searched.
  std::stable_sort(codes.begin(), codes.end(), [&](const std::string& a, const std::string& b) {
    return starts_with(_lang_lower(a), preferred) && !starts_with(_lang_lower(b), preferred);
  });
  std::string pattern = "%" + like_escape(phrase) + "%";
  // A limit of 0 or below becomes 1, and one above the default is lowered to it.
  std::int64_t cap = std::clamp<std::int64_t>(limit, 1, SEARCH_DEFAULT_LIMIT);

  Json& hits = result["verses"];
  for (const std::string& code : codes) {
    // Each version may fill only what the earlier ones left: with a cap of 50 and 30 hits so far,
    // the next query asks for at most 20.
    std::int64_t remaining = cap - static_cast<std::int64_t>(hits.size());
    if (remaining <= 0) break;
    Statement rows(db(code),
                   "SELECT b.ID AS ID, b.VolumeSN AS VolumeSN, b.ChapterSN AS ChapterSN, b.VerseSN AS VerseSN, "
                   "b.Lection AS Lection, i.ShortName AS ShortName, i.FullName AS FullName "
                   "FROM Bible b JOIN BibleID i ON i.SN = b.VolumeSN WHERE b.Lection LIKE ? ESCAPE '\\' "
                   "ORDER BY b.VolumeSN, b.ChapterSN, b.VerseSN LIMIT ?");
    rows.bind(1, pattern).bind(2, remaining);
    std::string name = _version_display_name(code);
    while (rows.step()) {
      Json hit = _verse_dict(rows);
      hit["version"] = code;
      hit["version_name"] = name;
      hits.push_back(std::move(hit));
    }
  }
  return result;
}

// One book of one version that may be listed. "position" is the version's place in the search
// order, and "book" points into a list held by _book_search, so a candidate must not outlive that
// function's lists.
struct _Candidate {
  int rank;
  std::int64_t sn;
  std::size_t position;
  std::string code;
  const Json* book;
};

Json _book_search(const std::string& query, std::int64_t limit, std::string_view version) {
  Json result = {{"books", Json::array()}, {"verses", Json::array()}};
  std::string q_upper = to_upper(query);
  std::string cleaned = RE_CLEAN_CHAR.replace_all(q_upper, "");
  std::vector<std::string> codes = _ordered_version_codes(version);

  std::optional<std::int64_t> typed;
  if (auto m = RE_NUM_ONLY.match(query)) typed = safe_int_text(m->group(1));

  std::vector<BookList> lists;  // keeps every list alive while candidates point into it
  std::vector<_Candidate> candidates;
  std::set<std::int64_t> matched;
  std::set<std::pair<std::string, std::int64_t>> direct;
  for (std::size_t position = 0; position < codes.size(); ++position) {
    lists.push_back(init_book_cache(codes[position]));
    for (const Json& book : *lists.back()) {
      std::int64_t sn = book["sn"].get<std::int64_t>();
      // A typed number equal to the book's number ranks as an exact match; otherwise the names
      // decide.
      std::optional<int> rank = typed && *typed == sn ? std::optional<int>(0) : _book_match_rank(book, q_upper, cleaned);
      if (!rank) continue;
      matched.insert(sn);
      direct.emplace(codes[position], sn);
      candidates.push_back({*rank, sn, position, codes[position], &book});
    }
  }
  // Adds the Chinese counterpart of a book that matched only in another version: an English name
  // that finds book 1 also lists book 1 of a Chinese version. This needs the complete "matched"
  // set, so it cannot be merged into the loop above.
  for (std::size_t position = 0; position < codes.size(); ++position) {
    if (!starts_with(_lang_lower(codes[position]), "zh")) continue;
    for (const Json& book : *lists[position]) {
      std::int64_t sn = book["sn"].get<std::int64_t>();
      if (matched.count(sn) && !direct.count({codes[position], sn}))
        candidates.push_back({COUNTERPART_RANK, sn, position, codes[position], &book});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const _Candidate& a, const _Candidate& b) {
    // Rank comes before book number, so book 40 with rank 0 precedes book 1 with rank 1. Equal
    // books follow the version order.
    return std::tie(a.rank, a.sn, a.position) < std::tie(b.rank, b.sn, b.position);
  });

  // A limit of 0 stands for the default, and the book cap applies in either case.
  std::int64_t cap = std::min<std::int64_t>(limit == 0 ? SEARCH_DEFAULT_LIMIT : limit, SEARCH_BOOK_CAP);
  Json& hits = result["books"];
  std::set<std::pair<std::string, std::int64_t>> listed;
  for (const _Candidate& candidate : candidates) {
    // A version's book is listed once, and the sorting makes its best rank the one that stays.
    if (!listed.emplace(candidate.code, candidate.sn).second) continue;
    hits.push_back({{"sn", candidate.sn},
                    {"short", member(*candidate.book, "short")},
                    {"full", member(*candidate.book, "full")},
                    {"version", candidate.code},
                    {"version_name", _version_display_name(candidate.code)}});
    if (static_cast<std::int64_t>(hits.size()) >= cap) break;
  }
  return result;
}

}  // namespace

std::string like_escape(std::string_view text) {
  // The backslash goes first; later it would double the backslashes added for the wildcards. "50%"
  // becomes "50\%", which the ESCAPE clause of the verse query reads as a literal percent sign.
  std::string escaped = replace_all(text, "\\", "\\\\");
  escaped = replace_all(escaped, "%", "\\%");
  return replace_all(escaped, "_", "\\_");
}

// Ranks a match, lower being better: 0 for an exact name, pinyin, abbreviation or initials, 1 for
// the start of a name, 2 for a part of one, 3 for the start of the pinyin, initials or an
// abbreviation. Both query forms must arrive in upper case, since the book's names are raised to
// it before comparing.
std::optional<int> _book_match_rank(const Json& book, std::string_view q_upper, std::string_view cleaned_query) {
  std::string full = to_upper(book_field_text(book, "full"));
  std::string short_name = to_upper(book_field_text(book, "short"));
  std::string pinyin = to_upper(book_field_text(book, "pinyin"));
  std::int64_t sn = safe_int(member(book, "sn")).value_or(0);
  std::string_view initials = checked_book_pyinit(sn);

  // A query made only of removed characters is empty once cleaned and would equal a missing
  // pinyin, so it is kept out here.
  if (!cleaned_query.empty()) {
    if (cleaned_query == RE_CLEAN_CHAR.replace_all(full, "") || cleaned_query == RE_CLEAN_CHAR.replace_all(short_name, ""))
      return 0;
    if (cleaned_query == pinyin || book_abbr_matches(sn, cleaned_query, false) || cleaned_query == initials) return 0;
  }
  if (!q_upper.empty()) {
    if (starts_with(full, q_upper) || starts_with(short_name, q_upper)) return 1;
    if (full.find(q_upper) != std::string::npos || short_name.find(q_upper) != std::string::npos) return 2;
  }
  // An empty prefix would match every book, so the prefix tests below need a cleaned query with
  // content.
  if (cleaned_query.empty()) return std::nullopt;
  if (starts_with(pinyin, cleaned_query) || starts_with(initials, cleaned_query) || book_abbr_matches(sn, cleaned_query, true))
    return 3;
  return std::nullopt;
}

Json search(std::string_view q, std::int64_t limit, std::string_view version) {
  std::string query = trim(q);
  if (query.empty()) return {{"books", Json::array()}, {"verses", Json::array()}};
  if (query[0] == ':' || starts_with(query, "：")) return _verse_search(query, limit, version);
  return _book_search(query, limit, version);
}

}  // namespace corvale::scripture
