#include "projection/lyrics_page_cache.h"

#include <atomic>
#include <unordered_map>

#include "common/safe_int.h"
#include "lyrics/library_state.h"

namespace corvale::projection {

namespace {

struct CacheEntry {
  Json tree;  // the tree the caches were cut from
  lyrics::LyricsPageCaches caches;
};

// A library holds at most some thousands of items; past this bound the table starts over
// rather than keeping entries of items removed long ago.
constexpr std::size_t _MAX_ENTRIES = 8192;

std::unordered_map<std::string, CacheEntry>& _entries() {
  static std::unordered_map<std::string, CacheEntry> entries;
  return entries;
}

std::atomic<long long> _CUTS{0};

}  // namespace

LyricsItemPages lyrics_item_pages(const Json& song, lyrics::LyricsPageCaches& caches) {
  lyrics::LyricsPageList before = caches.pages;
  lyrics::LyricsPageList pages = lyrics::_lyrics_pages(song, caches);
  if (pages != before) ++_CUTS;
  return {pages, lyrics::_lyrics_public_pages(caches, pages, lyrics::lyrics_song_lines_per_page(song))};
}

LyricsItemPages lyrics_item_pages_locked(const Json& song) {
  auto& entries = _entries();
  std::string id = lyrics::lyrics_id_text(member(song, "id"));
  const Json& tree = member(song, "tree");
  auto found = entries.find(id);
  if (found == entries.end() || found->second.tree != tree) {
    if (found == entries.end() && entries.size() >= _MAX_ENTRIES) entries.clear();
    CacheEntry& entry = entries[id];
    entry.tree = tree;
    entry.caches = lyrics::LyricsPageCaches{};
    return lyrics_item_pages(song, entry.caches);
  }
  return lyrics_item_pages(song, found->second.caches);
}

long long lyrics_page_cuts() { return _CUTS; }

}  // namespace corvale::projection
