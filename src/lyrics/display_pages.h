#pragma once
// What the screens show of a lyrics item: its display pages (cut, completed for score pages,
// marked and rewrapped for sermons) and the reduced audience pages sent to the displays. Both
// are cached on the song record in memory; a built list is frozen and shared, so a reader may
// keep it after LYRICS_LOCK is released and a new cut never changes what it holds.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::lyrics {

using LyricsPageList = std::shared_ptr<const Json>;  // a list of LyricsPage records

struct LyricsAudience {
  Json pages = Json::array();      // LyricsAudiencePage records
  Json fit_items = Json::array();  // copies of the items of the most crowded page
  bool has_chorus = false;
};
using LyricsAudiencePtr = std::shared_ptr<const LyricsAudience>;

// The two in-memory caches of one song record. No writer, view or export ever carries them.
struct LyricsPageCaches {
  struct Key {
    std::int64_t lines_per_page = 0;
    std::int64_t wrap_width = 0;
    bool operator==(const Key&) const = default;
  };
  // _pagesCache
  std::optional<Key> pages_key;
  LyricsPageList pages;
  // _publicPagesCache: the list it was made from, compared by identity.
  LyricsPageList public_source;
  LyricsAudiencePtr public_pages;

  // Called by every edit that changes the song's text or tree in place.
  void remove_pages_cache() {
    pages_key.reset();
    pages.reset();
  }
};

// The song's lines per page: 1, 2 or 4 (anything else, or a missing value, gives 4).
std::int64_t lyrics_song_lines_per_page(const Json& song);

// The pages of a song record ("linesPerPage", "sermonWrapChars", "tree"), built anew.
Json build_lyrics_pages(const Json& song);
// The cached list while its key (lines per page, wrap width) is unchanged, else a new one.
LyricsPageList _lyrics_pages(const Json& song, LyricsPageCaches& caches);

// The audience pages, fit items and chorus flag of a page list, built anew.
LyricsAudience build_lyrics_public_pages(const Json& pages, std::int64_t default_lines);
// Cached while `pages` is the very list the cache was made from.
LyricsAudiencePtr _lyrics_public_pages(LyricsPageCaches& caches, const LyricsPageList& pages,
                                       std::int64_t default_lines);

// A sermon card text wrapped greedily at `width` code points; line feeds are kept.
std::string rewrap_sermon_text(std::string_view text, std::int64_t width);

// A score item's note count, else the length of the longest line of its text.
std::int64_t lyrics_item_width(const Json& item);

}  // namespace corvale::lyrics
