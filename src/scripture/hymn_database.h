#pragma once
// The read-only hymn file "Hymns.db" in the static folder: search by title or author with a
// short preview, and the full text of one hymn. Nothing is cached, so a file that is added,
// changed or removed is seen at the next call.
#include <string>

#include "common/json.h"

namespace corvale::scripture {

inline constexpr std::int64_t HYMN_SEARCH_DEFAULT_LIMIT = 100;
inline constexpr std::size_t HYMN_QUERY_LENGTH = 80;
inline constexpr std::size_t HYMN_PREVIEW_LENGTH = 240;

// The static folder joined with "Hymns.db"; existence is not checked.
std::string hymns_db_path();
// Whether the hymn file exists as a regular file.
bool hymns_available();

// HymnSearchResult: {"available", "results"} for an empty query; {"available": false,
// "results": [], "error"} when the file is missing or broken; else {"available": true,
// "results": [{"id", "name", "langName", "author", "preview"}], "limit"}.
Json search_hymns(const Json& query, const Json& limit = HYMN_SEARCH_DEFAULT_LIMIT);

// HymnDetail {"id", "name", "langName", "author", "content"}, or null when the id does not read,
// the file is missing or unreadable, or no hymn has that id.
Json hymn_detail(const Json& id);

}  // namespace corvale::scripture
