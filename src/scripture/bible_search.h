#pragma once
// The scripture console's search box: a book search across every version (names, pinyin
// initials, English abbreviations, book numbers), or, after ":" or "：", a full-text verse search.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::scripture {

inline constexpr std::int64_t SEARCH_DEFAULT_LIMIT = 60;
inline constexpr std::int64_t SEARCH_BOOK_CAP = 12;
inline constexpr std::size_t SEARCH_PHRASE_LENGTH = 120;

// Rank of a book for a query (0 exact, 1 name prefix, 2 name contains, 3 pinyin, initials or
// abbreviation prefix), or nullopt. q_upper is the upper-cased query, cleaned_query the same
// with every RE_CLEAN_CHAR match removed.
std::optional<int> _book_match_rank(const Json& book, std::string_view q_upper, std::string_view cleaned_query);

// BibleSearchResult {"books", "verses"}; one of the lists is always empty.
Json search(std::string_view q, std::int64_t limit = SEARCH_DEFAULT_LIMIT, std::string_view version = {});

// Text escaped for LIKE with the escape character backslash.
std::string like_escape(std::string_view text);

}  // namespace corvale::scripture
