#pragma once
// Registration of the routes that change the lyrics library from the lyrics console: the
// playlist library, the song import, the song and divider edits, the item operations, undo and
// redo, and the save retry. The start-up calls it once, before the server accepts requests.
namespace corvale::web {

void register_lyrics_library_routes();

}  // namespace corvale::web
