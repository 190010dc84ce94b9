#pragma once
// The lyrics appearance and gallery images: GET "/api/lyrics/background-image",
// "/api/lyrics/media-image" and "/api/lyrics/sermon-logo" (displays and consoles), and the
// console's POST "/api/lyrics/background-image" and "/api/lyrics/sermon-logo" (upload, clear).
namespace corvale::web {

void register_lyrics_media_routes();

}  // namespace corvale::web
