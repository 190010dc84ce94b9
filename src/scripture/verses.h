#pragma once
// Verses of one version: a chapter listing, verses by id in one batched read, and the projected
// verse (ProjectedVerse) that the displays, the history, favourites and the meeting flow use.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "scripture/readonly_db.h"

namespace corvale::scripture {

// Ids per statement of verses_by_ids.
inline constexpr std::size_t VERSE_ID_CHUNK = 500;

// [{"id", "verse", "text"}] of one chapter, ascending by verse; empty when the version lacks it.
Json verses_in_chapter(std::int64_t book_sn, std::int64_t chapter, std::string_view version = {});

// The ids of verses `first` to `last` of one chapter (the two in either order), ascending by
// verse; empty when the version lacks them.
Json ids_in_verse_range(std::int64_t book_sn, std::int64_t chapter, std::int64_t first, std::int64_t last,
                        std::string_view version = {});

// The BibleVerse {"id", "book_sn", "chapter", "verse", "text", "short", "full", "ref"} of a row
// carrying ID, VolumeSN, ChapterSN, VerseSN, Lection, ShortName and FullName.
Json _verse_dict(const Statement& row);

// BibleVerse records of the given ids in input order (first occurrence); values that do not read
// as integers and ids the version lacks are left out. `ids` is a list, or null for none.
Json verses_by_ids(const Json& ids, std::string_view version = {});
// The BibleVerse records of distinct ids filed by id, one statement per VERSE_ID_CHUNK ids;
// an id the connection's version lacks has none.
std::map<std::int64_t, Json> verses_filed_by_id(const Database& connection, const std::vector<std::int64_t>& ids);

// The ProjectedVerse of the ids ({"id" (the last verse's), "ids", "book_sn", "chapter",
// "chapterEnd", "verse", "verseEnd", "text", "short", "full", "ref", "parts", "bcv"}), or null
// when none of them names a verse of the version.
Json combined_verse(const Json& ids, std::string_view version = {});
// The ProjectedVerse of BibleVerse records of distinct ids, in any order; null for none. The
// records are read where they are, so a verse in several passages is never copied.
Json combine_verses(std::vector<const Json*> verses);

// Runs of consecutive numbers as "a-b", joined by ","; in the given order, nothing sorted.
std::string compress_verses(const std::vector<std::int64_t>& nums);

}  // namespace corvale::scripture
