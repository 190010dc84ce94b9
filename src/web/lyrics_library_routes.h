#pragma once
// Registration of the routes that change the lyrics library from the lyrics console: the
// playlist library, the song import, the song and divider edits, the item operations, undo and
// redo, and the save retry. The start-up calls it once, before the server accepts requests.
#include <functional>

#include "common/json.h"

namespace corvale::web {

// The lyrics console view and the scroll seek belong to the lyrics output of the projection;
// the program links them where it is assembled. Without a view the library route answers
// {"ok": true} alone; without a seek an edit leaves a running lyrics scroll alone.
struct LyricsConsoleLinks {
  std::function<Json()> lyrics_view;
  std::function<void(const Json& output)> seek_lyrics_scroll_page;
};
inline LyricsConsoleLinks LYRICS_CONSOLE_LINKS;

void register_lyrics_library_routes();

}  // namespace corvale::web
