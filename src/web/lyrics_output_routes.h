#pragma once
// Registration of the lyrics output routes: select, nav, progress, scroll, performance lock,
// preview and render (POST), and the lyrics console view, the library search, the playlist
// texts and the export (GET). The start-up calls both once, before the server accepts requests.
namespace corvale::web {

void register_lyrics_output_post_routes();
void register_lyrics_read_routes();

}  // namespace corvale::web
