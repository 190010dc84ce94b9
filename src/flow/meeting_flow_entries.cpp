/*
 * Cleans lists of flow entries and derives the identity by which two entries count as pointing at
 * the same thing. The cleaner walks the list once, picks a builder by type and keeps what it
 * returns, so a result carries only the fields the builders write. The key and the token describe
 * one identity in two forms, so a change to either must be made in both. Nothing here takes a lock
 * or touches shared settings.
 */
#include "flow/meeting_flow_entries.h"

#include <algorithm>
#include <charconv>

#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "store/favorites.h"

namespace corvale::flow {

namespace {

constexpr std::size_t _ID_MAX = 80;
constexpr std::size_t _NAME_MAX = 160;
constexpr std::size_t _VERSION_MAX = 40;

std::string _text(const Json& entry, std::string_view key) { return value_text(member(entry, key)); }

// Trims before cutting, so leading blanks do not use up the limit. The limit counts code points,
// not bytes, so a multi-byte character is not split.
std::string _trimmed(const Json& entry, std::string_view key, std::size_t limit) {
  return cut_code_points(trim(_text(entry, key)), limit);
}

// The distinct readable triples in order of first appearance.
Json _scripture_triples(const Json& bcv) {
  Json triples = Json::array();
  if (!bcv.is_array()) return triples;
  for (const Json& item : bcv) {
    // Members after the third are ignored: [1, 2, 3] and [1, 2, 3, 9] reduce to the same triple,
    // which is then kept once.
    if (!item.is_array() || item.size() < 3) continue;
    auto book = store::verse_triple_number(item[0]);
    auto chapter = store::verse_triple_number(item[1]);
    auto verse = store::verse_triple_number(item[2]);
    if (!book || !chapter || !verse) continue;
    Json triple = Json::array({*book, *chapter, *verse});
    if (std::find(triples.begin(), triples.end(), triple) == triples.end()) triples.push_back(std::move(triple));
  }
  return triples;
}

// The origin field, else the field it was first copied from.
std::string _origin(const Json& element, std::string_view origin_key, std::string_view key) {
  // An origin that is already set survives later changes of the reference: originSongId "a" with
  // songId "b" gives "a". Without an origin the result is "b", which the entry then stores as its
  // origin.
  std::string origin = _text(element, origin_key);
  return origin.empty() ? _text(element, key) : origin;
}

std::optional<Json> _scripture_entry(const Json& element, const std::string& id, const std::string& title) {
  Json triples = _scripture_triples(member(element, "bcv"));
  // One readable triple is enough to keep the passage; unreadable ones beside it are simply left
  // out.
  if (triples.empty()) return std::nullopt;
  Json entry = {{"id", id}, {"type", "scripture"}, {"title", title.empty() ? "经文" : title}, {"bcv", triples}};
  std::string version = _trimmed(element, "version", _VERSION_MAX);
  if (!version.empty()) entry["version"] = version;
  return entry;
}

std::optional<Json> _lyrics_entry(const Json& element, const std::string& id, const std::string& title) {
  // The song name is the one field a lyrics entry cannot do without; its playlist and song ids may
  // be empty.
  std::string song_name = _trimmed(element, "songName", _NAME_MAX);
  if (song_name.empty()) return std::nullopt;
  Json entry = {{"id", id},
                {"type", "lyrics"},
                {"title", title.empty() ? song_name : title},
                {"playlistId", cut_code_points(_text(element, "playlistId"), _ID_MAX)},
                {"playlistName", _trimmed(element, "playlistName", _NAME_MAX)},
                {"songId", cut_code_points(_text(element, "songId"), _ID_MAX)},
                {"songName", song_name},
                {"sermon", truthy(member(element, "sermon"))},
                {"gallery", truthy(member(element, "gallery"))}};
  // An unreadable page counts as 0, and a number outside the range moves to the nearest end, so -3
  // becomes 0. Page 0 is not stored, so an entry without pageIndex starts at the first page.
  std::int64_t page = std::clamp<std::int64_t>(safe_int(member(element, "pageIndex"), 0), 0, MAX_LYRIC_LINES - 1);
  if (page != 0) entry["pageIndex"] = page;
  std::string origin_playlist = cut_code_points(_origin(element, "originPlaylistId", "playlistId"), _ID_MAX);
  std::string origin_name = cut_code_points(trim(_origin(element, "originPlaylistName", "playlistName")), _NAME_MAX);
  std::string origin_song = cut_code_points(_origin(element, "originSongId", "songId"), _ID_MAX);
  if (!origin_playlist.empty()) entry["originPlaylistId"] = origin_playlist;
  if (!origin_name.empty()) entry["originPlaylistName"] = origin_name;
  if (!origin_song.empty()) entry["originSongId"] = origin_song;
  return entry;
}

}  // namespace

Json meeting_flow_reference_key(const Json& item) {
  // Whatever is not scripture gets the lyrics form, so callers should pass cleaned entries. A
  // passage for which no entry key can be made still gets a result, with an empty list of triples.
  if (_text(item, "type") == "scripture") {
    Json triples = Json::array();
    if (auto key = store::_entry_key(item))
      for (const store::VerseTriple& t : *key) triples.push_back(Json::array({t[0], t[1], t[2]}));
    return Json::array({"scripture", _text(item, "version"), triples});
  }
  return Json::array({"lyrics", _text(item, "playlistId"), _text(item, "songId")});
}

namespace {

// A member as the key holds it (its text form), as a JSON string.
void _append_key_text(std::string& token, const Json& item, std::string_view key) {
  const Json& value = member(item, key);
  if (value.is_string()) json_append_string(token, value.get_ref<const std::string&>());
  else json_append_string(token, value_text(value));
}

void _append_number(std::string& token, std::int64_t number) {
  // A signed 64-bit number needs at most 20 characters. to_chars writes no terminator, so the end
  // pointer it returns sets the length.
  char digits[24];
  token.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

// The key's compact text written member by member into one buffer, without building the key
// first: every view writes a token for each entry of every slot.
std::string meeting_flow_reference_token(const Json& item) {
  std::string token;
  token.reserve(64);
  // Must branch exactly as meeting_flow_reference_key does, and add no spaces, or the text would
  // no longer match the one the pages build.
  if (_text(item, "type") != "scripture") {
    token += "[\"lyrics\",";
    _append_key_text(token, item, "playlistId");
    token += ',';
    _append_key_text(token, item, "songId");
    token += ']';
    return token;
  }
  token += "[\"scripture\",";
  _append_key_text(token, item, "version");
  token += ",[";
  if (auto key = store::_entry_key(item))
    for (std::size_t i = 0; i < key->size(); ++i) {
      // Version "v1" with the triples 1,2,3 and 1,2,4 gives ["scripture","v1",[[1,2,3],[1,2,4]]]:
      // the first triple opens with a bracket alone, the second with a comma before it.
      token += i ? ",[" : "[";
      const store::VerseTriple& t = (*key)[i];
      for (std::size_t part = 0; part < t.size(); ++part) {
        if (part) token += ',';
        _append_number(token, t[part]);
      }
      token += ']';
    }
  token += "]]";
  return token;
}

Json norm_meeting_flow(const Json& values) {
  Json entries = Json::array();
  if (!values.is_array()) return entries;
  // The cut comes before validation: invalid elements among the first 200 are not replaced.
  std::size_t examined = std::min(values.size(), static_cast<std::size_t>(MEETING_FLOW_MAX_ITEMS));
  for (std::size_t i = 0; i < examined; ++i) {
    const Json& element = values[i];
    if (!element.is_object()) continue;
    std::string type = _text(element, "type");
    std::string id = _text(element, "id");
    // A new id has 37 characters and so passes the cut below unchanged. Ids that occur twice in
    // the list are kept as they are.
    if (id.empty()) id = "flow-" + uuid4_hex();
    id = cut_code_points(id, _ID_MAX);
    std::string title = _trimmed(element, "title", _NAME_MAX);
    std::optional<Json> entry;
    // An element of another type matches neither branch, leaves the entry unset and is dropped.
    if (type == "scripture") entry = _scripture_entry(element, id, title);
    else if (type == "lyrics") entry = _lyrics_entry(element, id, title);
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace corvale::flow
