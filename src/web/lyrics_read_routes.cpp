// The GET reads of the lyrics console: its view, the search across playlists, the texts of the
// active playlist and the export of one item. The reply operation adds "lyricsRev" to each.
#include "common/safe_int.h"
#include "lyrics/library_search.h"
#include "projection/lyrics_console_view.h"
#include "projection/lyrics_text_views.h"
#include "web/lyrics_output_routes.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

// A query value, or `fallback` when the parameter is absent.
Json _query_param(const QueryParams& params, const std::string& name, Json fallback) {
  auto found = params.find(name);
  return found == params.end() ? std::move(fallback) : Json(found->second);
}

}  // namespace

void register_lyrics_read_routes() {
  register_get_route("/api/lyrics", [](Handler& handler, const QueryParams& params) {
    std::string prepared = _query_param(params, "preparedSongId", "").get<std::string>();
    std::int64_t page = safe_int(_query_param(params, "preparedPageIndex", 0), 0);
    handler._json(projection::lyrics_view(prepared, page));
  });
  register_get_route("/api/lyrics/playlist-search", [](Handler& handler, const QueryParams& params) {
    handler._json(lyrics::lyrics_library_search(_query_param(params, "q", ""), _query_param(params, "limit", lyrics::DEFAULT_LYRICS_SEARCH_LIMIT)));
  });
  register_get_route("/api/lyrics/texts",
                     [](Handler& handler, const QueryParams&) { handler._json(projection::lyrics_texts_view()); });
  register_get_route("/api/lyrics/export", [](Handler& handler, const QueryParams& params) {
    Json exported = projection::lyrics_export_view(_query_param(params, "songId", nullptr));
    if (exported.is_object() && !exported.empty()) return handler._json(exported);
    handler._json(Json{{"error", "找不到要导出的歌曲"}}, 404);
  });
}

}  // namespace corvale::web
