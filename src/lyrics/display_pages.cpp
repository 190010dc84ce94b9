/*
 * Cuts a song's tree into display pages, then derives from them the reduced pages for the
 * audience. Sermon songs are also marked, given headers and, when a wrap width is set, rewrapped,
 * after which their row counts are taken again. The first cache is keyed by lines per page and
 * wrap width, so an edit of the tree must drop it. The second is tied to the identity of the page
 * list, so a new cut makes it stale without any further call. While building the audience pages,
 * the most crowded one is picked by rows and widths and its items are kept apart.
 */
#include "lyrics/display_pages.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "lyrics/lyrics_pagination.h"
#include "lyrics/page_items.h"
#include "lyrics/score_meta.h"

namespace corvale::lyrics {

namespace {

// Line feeds are absent because the caller has already split at them. The ideographic space is not
// listed either, so it stays inside a run of text and offers no break.
bool _ascii_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\v' || c == U'\f' || c == U'\r'; }

bool _only_space(std::u32string_view chunk) { return std::all_of(chunk.begin(), chunk.end(), is_space); }

std::u32string _expand_tabs(std::u32string_view line) {
  std::u32string out;
  for (char32_t c : line) {
    // Pads to the next multiple of 8, counted in code points: after "ab" a tab becomes 6 spaces,
    // and at column 8 it becomes 8.
    if (c == U'\t') out.append(8 - out.size() % 8, U' ');
    else out += c;
  }
  return out;
}

// One line into rows: chunks are runs of ASCII white space and runs of everything else.
std::vector<std::u32string> _wrap_line(std::u32string_view raw, std::size_t width) {
  // The width must be at least 1: at 0 no chunk would ever fit or shrink and the loop below would
  // not end. The caller clamps it.
  std::u32string line = _expand_tabs(raw);
  std::vector<std::u32string> chunks;
  for (std::size_t i = 0; i < line.size();) {
    bool space = _ascii_space(line[i]);
    std::size_t end = i + 1;
    while (end < line.size() && _ascii_space(line[end]) == space) ++end;
    chunks.push_back(line.substr(i, end - i));
    i = end;
  }
  std::vector<std::u32string> rows;
  std::size_t next = 0;
  while (next < chunks.size()) {
    // Rows after the first never start with white space.
    if (!rows.empty() && _only_space(chunks[next])) ++next;
    std::vector<std::u32string> row;
    std::size_t length = 0;
    while (next < chunks.size() && length + chunks[next].size() <= width) {
      length += chunks[next].size();
      row.push_back(chunks[next++]);
    }
    if (next < chunks.size() && chunks[next].size() > width) {
      // A word longer than a row is cut, its first piece filling the current row.
      std::size_t room = width - length;
      // At width 5, "ab cdefghi" fills 3 places with "ab ", so room is 2: the row becomes "ab cd"
      // and "efghi" is left for the next one.
      row.push_back(chunks[next].substr(0, room));
      chunks[next].erase(0, room);
    }
    // The white space at a break is dropped: "ab cd" at width 3 first collects "ab ", then gives
    // the rows "ab" and "cd".
    if (!row.empty() && _only_space(row.back())) row.pop_back();
    // A row can end up empty when only white space was left, so a blank line yields no rows at
    // all.
    if (row.empty()) continue;
    std::u32string joined;
    for (const std::u32string& chunk : row) joined += chunk;
    rows.push_back(std::move(joined));
  }
  return rows;
}

Json _shallow_copies(const Json& items) {
  Json out = Json::array();
  // An item that is no object becomes an empty one instead of being left out, so positions in the
  // copy match the source.
  if (items.is_array())
    for (const Json& item : items) out.push_back(item.is_object() ? item : Json::object());
  return out;
}

}  // namespace

std::int64_t lyrics_song_lines_per_page(const Json& song) {
  std::int64_t lines = safe_int(member(song, "linesPerPage"), DEFAULT_LYRICS_LINES);
  return std::find(LYRICS_LINES_CHOICES.begin(), LYRICS_LINES_CHOICES.end(), lines) == LYRICS_LINES_CHOICES.end()
             ? DEFAULT_LYRICS_LINES
             : lines;
}

std::string rewrap_sermon_text(std::string_view text, std::int64_t width) {
  std::u32string chars = utf8_to_u32(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = chars.find(U'\n', start);
    std::u32string_view line = std::u32string_view(chars).substr(start, end == std::u32string::npos ? end : end - start);
    std::vector<std::u32string> rows = _wrap_line(line, static_cast<std::size_t>(std::max<std::int64_t>(width, 1)));
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (k > 0) out += '\n';
      out += u32_to_utf8(rows[k]);
    }
    // The line feed is added even when the line gave no rows, which keeps blank lines: "a\n\nb"
    // comes back unchanged.
    if (end == std::u32string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

Json build_lyrics_pages(const Json& song) {
  const std::int64_t lines = lyrics_song_lines_per_page(song);
  const std::int64_t wrap = safe_int(member(song, "sermonWrapChars"), 0);
  const Json& tree = member(song, "tree");
  Json pages = _lyrics_pages_from_nodes(member(tree, "children"), lines);
  _repeat_music_meta_on_score_pages(pages);
  // Only the boolean true counts; a missing or differently typed value leaves the pages as lyrics
  // pages.
  if (member(tree, "sermon") != true) return pages;
  for (Json& page : pages) page["sermon"] = true;
  _apply_sermon_card_headers(pages);
  if (wrap <= 0) return pages;
  for (Json& page : pages) {
    for (Json& item : page["items"]) {
      // Header items keep their text as it is and get no "wrap" mark.
      if (member(item, "type") == "sermon-header") continue;
      const Json& text = member(item, "text");
      item["text"] = rewrap_sermon_text(text.is_string() ? text.get<std::string>() : std::string(), wrap);
      item["wrap"] = true;
    }
    // Wrapping adds rows, so the count made at the cut no longer holds. The choice of the most
    // crowded page reads this value.
    page["visualRows"] = _lyrics_items_visual_rows(page["items"]);
  }
  return pages;
}

LyricsPageList _lyrics_pages(const Json& song, LyricsPageCaches& caches) {
  LyricsPageCaches::Key key{lyrics_song_lines_per_page(song), safe_int(member(song, "sermonWrapChars"), 0)};
  // The key holds settings only and cannot notice changed text. Edits have to call
  // remove_pages_cache, or the old cut is served again.
  if (caches.pages && caches.pages_key == key) return caches.pages;
  // The list is built before either field changes, so a build that throws leaves the old list and
  // key matching each other.
  caches.pages = std::make_shared<const Json>(build_lyrics_pages(song));
  caches.pages_key = key;
  return caches.pages;
}

std::int64_t lyrics_item_width(const Json& item) {
  if (member(item, "type") == "score") {
    const Json& notes = member(item, "notes");
    return notes.is_array() ? static_cast<std::int64_t>(notes.size()) : 0;
  }
  std::string text = value_text(member(item, "text"));
  std::size_t widest = 0, start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    // Code points are counted rather than bytes, so a Chinese character weighs the same as a Latin
    // letter.
    widest = std::max(widest, code_point_count(std::string_view(text).substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return static_cast<std::int64_t>(widest);
}

LyricsAudience build_lyrics_public_pages(const Json& pages, std::int64_t default_lines) {
  LyricsAudience out;
  std::tuple<std::int64_t, std::int64_t, std::int64_t> fit_size{0, 0, 0};
  std::optional<std::size_t> fit;
  if (!pages.is_array()) return out;
  for (const Json& page : pages) {
    Json audience = Json::object();
    Json items = _shallow_copies(member(page, "items"));
    std::int64_t widest = 0, total = 0;
    for (const Json& item : items) {
      std::int64_t width = lyrics_item_width(item);
      widest = std::max(widest, width);
      total += width;
    }
    // A stored row count wins over a fresh one. This must run before the next statement moves the
    // items away, since the fallback reads them.
    std::int64_t rows = safe_int(member(page, "visualRows")).value_or(_lyrics_items_visual_rows(items));
    audience["items"] = std::move(items);
    audience["linesPerPage"] = safe_int(member(page, "linesPerPage"), default_lines);
    audience["visualRows"] = rows;
    audience["chorus"] = truthy(member(page, "chorus"));
    audience["repeatCount"] = std::max<std::int64_t>(1, safe_int(member(page, "repeatCount"), 1));
    audience["sermon"] = truthy(member(page, "sermon"));
    audience["cardType"] = value_text(member(page, "cardType"));
    for (const char* key : {"sourceStart", "sourceEnd", "chorusTargetStart", "chorusTargetEnd", "chorusSourceStart",
                            "chorusSourceEnd"})
      audience[key] = safe_int(member(page, key), -1);
    audience["chorusStart"] = truthy(member(page, "chorusStart"));
    out.has_chorus = out.has_chorus || truthy(member(page, "chorus"));
    out.pages.push_back(std::move(audience));
    std::tuple<std::int64_t, std::int64_t, std::int64_t> size{rows, widest, total};
    // Tuples compare from the left: rows decide, then the widest item, then the sum of widths. (2,
    // 10, 15) therefore beats (2, 8, 16), and on a full tie the earlier page stays because the
    // test is strict.
    if (!fit || size > fit_size) {
      fit = out.pages.size() - 1;
      fit_size = size;
    }
  }
  if (fit) out.fit_items = _shallow_copies(out.pages[*fit]["items"]);
  return out;
}

LyricsAudiencePtr _lyrics_public_pages(LyricsPageCaches& caches, const LyricsPageList& pages,
                                       std::int64_t default_lines) {
  // A null list is never answered from the cache; an empty audience is built for it.
  if (caches.public_pages && pages && caches.public_source == pages) return caches.public_pages;
  static const Json no_pages = Json::array();
  caches.public_pages = std::make_shared<const LyricsAudience>(build_lyrics_public_pages(pages ? *pages : no_pages, default_lines));
  // Holding the source list keeps it alive, so a later list cannot reuse its address and be
  // mistaken for it.
  caches.public_source = pages;
  return caches.public_pages;
}

}  // namespace corvale::lyrics
