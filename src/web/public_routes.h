#pragma once
// The GET routes answered before the authorisation gate: the health probe, the web app
// manifests of the scripture console and the display, the SVG icon and the embedded images.
// None of them reveals a setting or any data.
#include <string>
#include <string_view>

#include "common/json.h"
#include "web/handler.h"

namespace corvale::web {

// The open-book icon that stands in when the PNG icons are not installed.
inline constexpr std::string_view PWA_SVG_ICON =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\"><rect width=\"512\" height=\"512\" rx=\"112\" "
    "fill=\"#4a9eff\"/><text x=\"50%\" y=\"55%\" dominant-baseline=\"middle\" text-anchor=\"middle\" font-size=\"280\" "
    "fill=\"#fff\">\xF0\x9F\x93\x96</text></svg>";

// The product's one-line description in a page language.
std::string app_description_for(std::string_view language);

void register_public_routes();

}  // namespace corvale::web
