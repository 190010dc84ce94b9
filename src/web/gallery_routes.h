#pragma once
// The gallery routes of the lyrics console: POST "/api/lyrics/gallery" (create or save a gallery),
// "/api/lyrics/gallery/action" (move, remove or replace one picture) and
// "/api/lyrics/media-cleanup" (count or remove pictures nothing refers to).
namespace corvale::web {

void register_gallery_routes();

}  // namespace corvale::web
