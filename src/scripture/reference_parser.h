#pragma once
// Typed references ("John 3:16", "约 3:16-18", "yhfy 3", "40 5 3") to the verse ids of one
// chapter range in the browsed version, with a display reference.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::scripture {

// The book number of a typed book name (pinyin initials, English abbreviation, a version's name,
// then prefixes of these), or nullopt.
std::optional<std::int64_t> match_book(std::string_view letters, std::string_view version = {});

// ParsedReference {"book_sn", "chapter", "v1", "v2", "ids", "ref", "full"}, the error reply
// {"error", "book_sn", "chapter", "ids": [], "ref": "", "full"}, or null when the text is no
// reference of the version.
Json parse_ref(std::string_view q, std::string_view version = {});

}  // namespace corvale::scripture
