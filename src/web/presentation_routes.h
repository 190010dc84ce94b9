#pragma once
// The presentation imports: POST "/api/lyrics/text/pdf", "/api/lyrics/text/pptx" and
// "/api/lyrics/text/keynote" (text lines for the lyrics text import), and POST
// "/api/lyrics/pdf", "/api/lyrics/pptx" and "/api/lyrics/keynote" (a gallery of the pages).
namespace corvale::web {

void register_presentation_routes();

}  // namespace corvale::web
