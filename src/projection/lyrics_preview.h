#pragma once
// Previews of lyrics that are not in the library: rendered into a lyrics output for the
// editor, or projected on every display under a preview session that gives the previous picture
// back when it ends. At most one session exists; the preview id names it for the client that
// started it and coordinates equally authorised consoles (it is no access check). Sessions live
// in memory only.
#include <string>

#include "common/json.h"
#include "projection/route_reply.h"

namespace corvale::projection {

inline constexpr std::size_t MAX_LYRICS_PREVIEW_ID = 96;

// {"id", "state": the nine saved STATE keys} or null; guarded by STATE_LOCK.
inline Json LYRICS_PREVIEW_SESSION;

// (result, error, status): error empty on success.
struct LyricsOutcome {
  Json result;
  std::string error;
  int status = 200;
};

// The output of unsaved lyrics in the style of the item `song_id` (none: the defaults). Takes
// STATE_LOCK, then LYRICS_LOCK, one after the other.
LyricsOutcome _lyrics_preview_output(const Json& name, const Json& lines, const std::string& song_id,
                                     const Json& page_index, const Json& lines_per_page = nullptr,
                                     const Json& sermon_wrap_chars = nullptr);
// Projects the preview; with `update_only`, only while this session's preview is still on air.
// The caller holds PROJECTION_MUTATION_LOCK and no data lock.
LyricsOutcome show_lyrics_preview(const Json& name, const Json& lines, const std::string& song_id,
                                  const Json& page_index, const Json& preview_id, const Json& lines_per_page,
                                  bool update_only, const Json& sermon_wrap_chars);
// Ends the session; result true when the saved picture was put back.
LyricsOutcome stop_lyrics_preview(const Json& preview_id);

// "/api/lyrics/preview" (render false) and "/api/lyrics/render" (render true).
Reply lyrics_preview_route(const Json& body, bool render);

}  // namespace corvale::projection
