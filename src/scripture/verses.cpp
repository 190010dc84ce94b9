/*
 * Reads verse rows from a version's database and shapes them into JSON, from plain chapter
 * listings to one projected passage. For a passage, the ids are deduplicated, fetched in chunks
 * into a map, put back in the order asked for, then sorted by id and merged into one text with one
 * reference. Code that already holds verse records can skip the reading and go straight to
 * combine_verses.
 */
#include "scripture/verses.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/safe_int.h"
#include "scripture/bible_connections.h"
#include "scripture/book_table.h"
#include "scripture/chunk_statements.h"

namespace corvale::scripture {

namespace {

// A count of 3 gives "?,?,?".
std::string _placeholders(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i ? ",?" : "?";
  return marks;
}

}  // namespace

Json verses_in_chapter(std::int64_t book_sn, std::int64_t chapter, std::string_view version) {
  Statement rows(db(version),
                 "SELECT ID, VerseSN, Lection FROM Bible WHERE VolumeSN=? AND ChapterSN=? ORDER BY VerseSN");
  rows.bind(1, book_sn).bind(2, chapter);
  Json out = Json::array();
  while (rows.step())
    out.push_back({{"id", rows.integer("ID")}, {"verse", rows.integer("VerseSN")}, {"text", clean(rows.text("Lection"))}});
  return out;
}

Json ids_in_verse_range(std::int64_t book_sn, std::int64_t chapter, std::int64_t first, std::int64_t last,
                        std::string_view version) {
  Statement rows(db(version),
                 "SELECT ID FROM Bible WHERE VolumeSN=? AND ChapterSN=? AND VerseSN BETWEEN ? AND ? ORDER BY VerseSN");
  // BETWEEN matches nothing when its lower bound is the larger, so a request for 18 to 16 is bound
  // as 16 and 18.
  rows.bind(1, book_sn).bind(2, chapter).bind(3, std::min(first, last)).bind(4, std::max(first, last));
  Json ids = Json::array();
  while (rows.step()) ids.push_back(rows.integer("ID"));
  return ids;
}

// The statement must stand on a row. A null book name stays null in "short" and "full" but reads
// as empty text inside "ref", which otherwise looks like "John 3:16".
Json _verse_dict(const Statement& row) {
  std::int64_t chapter = row.integer("ChapterSN");
  std::int64_t verse = row.integer("VerseSN");
  return {{"id", row.integer("ID")},
          {"book_sn", row.integer("VolumeSN")},
          {"chapter", chapter},
          {"verse", verse},
          {"text", clean(row.text("Lection"))},
          {"short", row.value("ShortName")},
          {"full", row.value("FullName")},
          {"ref", row.text("FullName") + " " + std::to_string(chapter) + ":" + std::to_string(verse)}};
}

// The inner join drops a verse whose VolumeSN has no BibleID row, so its id is missing from the
// map just like an unknown one. With 1200 ids the loop runs chunks of 500, 500 and 200, and the
// SQL for each size carries exactly that many placeholders.
std::map<std::int64_t, Json> verses_filed_by_id(const Database& connection, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, Json> found;
  ChunkStatements statements(connection, VERSE_ID_CHUNK, [](std::size_t count) {
    return "SELECT b.ID AS ID, b.VolumeSN AS VolumeSN, b.ChapterSN AS ChapterSN, b.VerseSN AS VerseSN, "
           "b.Lection AS Lection, i.ShortName AS ShortName, i.FullName AS FullName "
           "FROM Bible b JOIN BibleID i ON i.SN = b.VolumeSN WHERE b.ID IN (" +
           _placeholders(count) + ")";
  });
  for (std::size_t start = 0; start < ids.size(); start += VERSE_ID_CHUNK) {
    std::size_t count = std::min(VERSE_ID_CHUNK, ids.size() - start);
    Statement& rows = statements.for_chunk(count);
    // Parameters count from 1 and ids from 0, so the second chunk binds ids[500] to parameter 1.
    for (std::size_t i = 0; i < count; ++i) rows.bind(static_cast<int>(i + 1), ids[start + i]);
    while (rows.step()) found[rows.integer("ID")] = _verse_dict(rows);
  }
  return found;
}

Json verses_by_ids(const Json& ids, std::string_view version) {
  std::vector<std::int64_t> wanted;
  std::set<std::int64_t> seen;
  if (ids.is_array())
    for (const Json& value : ids) {
      std::optional<std::int64_t> id = safe_int(value);
      // insert().second is false for a repeat, so 5, 3, 5 becomes 5, 3.
      if (id && seen.insert(*id).second) wanted.push_back(*id);
    }
  Json out = Json::array();
  // Returning before db() is called means an empty request needs no connection.
  if (wanted.empty()) return out;

  std::map<std::int64_t, Json> found = verses_filed_by_id(db(version), wanted);
  for (std::int64_t id : wanted) {
    auto it = found.find(id);
    // Moving out of the map relies on wanted holding each id once; a repeat would find an emptied
    // record.
    if (it != found.end()) out.push_back(std::move(it->second));
  }
  return out;
}

std::string compress_verses(const std::vector<std::int64_t>& nums) {
  std::string out;
  for (std::size_t i = 0; i < nums.size();) {
    // i and j bracket one run: 16, 17, 18, 20 first stops with j on 18, then takes 20 alone,
    // giving "16-18,20". The INT64_MAX test keeps nums[j] + 1 from overflowing.
    std::size_t j = i;
    while (j + 1 < nums.size() && nums[j] != INT64_MAX && nums[j + 1] == nums[j] + 1) ++j;
    if (!out.empty()) out += ",";
    out += std::to_string(nums[i]);
    if (j > i) out += "-" + std::to_string(nums[j]);
    i = j + 1;
  }
  return out;
}

Json combined_verse(const Json& ids, std::string_view version) {
  Json verses = verses_by_ids(ids, version);
  std::vector<const Json*> records;
  // The pointers refer into verses, which must outlive the combine_verses call below.
  for (const Json& verse : verses) records.push_back(&verse);
  return combine_verses(std::move(records));
}

Json combine_verses(std::vector<const Json*> sorted) {
  if (sorted.empty()) return nullptr;
  // Id order decides the first and last verse, the joined text and the reference, whatever order
  // the caller passed.
  std::sort(sorted.begin(), sorted.end(), [](const Json* a, const Json* b) {
    return (*a)["id"].get<std::int64_t>() < (*b)["id"].get<std::int64_t>();
  });
  const Json& first = *sorted.front();
  const Json& last = *sorted.back();

  Json id_list = Json::array(), parts = Json::array(), bcv = Json::array();
  std::string text;
  std::vector<std::int64_t> numbers;
  bool one_chapter = true;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Json& verse = *sorted[i];
    if (i) text += " ";
    text += verse["text"].get<std::string>();
    id_list.push_back(verse["id"]);
    parts.push_back({{"v", verse["verse"]}, {"t", verse["text"]}});
    bcv.push_back(Json::array({verse["book_sn"], verse["chapter"], verse["verse"]}));
    numbers.push_back(verse["verse"].get<std::int64_t>());
    if (verse["book_sn"] != first["book_sn"] || verse["chapter"] != first["chapter"]) one_chapter = false;
  }
  // A single verse keeps its own reference. Verses 16, 17 and 18 of chapter 3 give the book name
  // and "3:16-18". A passage across chapters names only its two ends, as in "John 3:36 - John
  // 4:1", so gaps between them do not show.
  std::string ref;
  if (sorted.size() == 1) {
    ref = first["ref"].get<std::string>();
  } else if (one_chapter) {
    ref = book_field_text(first, "full") + " " + std::to_string(first["chapter"].get<std::int64_t>()) + ":" + compress_verses(numbers);
  } else {
    ref = first["ref"].get<std::string>() + " - " + last["ref"].get<std::string>();
  }
  return {{"id", last["id"]},         {"ids", id_list},        {"book_sn", first["book_sn"]},
          {"chapter", first["chapter"]}, {"chapterEnd", last["chapter"]}, {"verse", first["verse"]},
          {"verseEnd", last["verse"]}, {"text", text},          {"short", first["short"]},
          {"full", first["full"]},     {"ref", ref},            {"parts", parts},
          {"bcv", bcv}};
}

}  // namespace corvale::scripture
