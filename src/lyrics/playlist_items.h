#pragma once
// Playlist items (text items, dividers, image galleries) and the one validator that turns an
// untrusted raw item list into fresh records, or refuses the whole list with one message.
#include <string>
#include <unordered_map>

#include "common/json.h"
#include "core/limits.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_parse.h"

namespace corvale::lyrics {

inline constexpr std::size_t MAX_LYRICS_SONG_NAME = 160;
inline constexpr std::size_t MAX_LYRICS_SERVER_SONG_ID = 128;
inline constexpr int MAX_LYRICS_SERMON_WRAP = 120;

// Parses the caller already has, by item id text. A raw item with that "id" whose "lines" equal
// the parse's cleaned lines takes the parse instead of being parsed again: the parse depends on
// the lines alone, and cleaned lines read back unchanged. Each parse is used at most once.
using KnownLyricsParses = std::unordered_map<std::string, LyricsParseResult>;

// Fresh records in input order (new ids, parse trees, line counts), or the first refusal.
// Reads no shared state and takes no lock.
CheckedJson _normalize_lyrics_songs(const Json& raw_songs, const Json& default_font = DEFAULT_LYRICS_FONT,
                                    KnownLyricsParses* known = nullptr);

// The label of a divider that was given none.
inline constexpr std::string_view LYRICS_DIVIDER_NAME = "*******";
// A new divider record with a fresh id.
Json lyrics_divider_record(const std::string& name, bool locked = false);
// A message about one item: "《" + name + "》" + rest.
std::string lyrics_item_message(const std::string& name, std::string_view rest);

}  // namespace corvale::lyrics
