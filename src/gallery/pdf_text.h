#pragma once
// The embedded text of a PDF's pages, in reading order, as lyrics lines (no character recognition).
#include <optional>
#include <string>

#include "gallery/presentation_text.h"

namespace corvale::gallery {

// Reads the page limit from the request's media limits and stops with 409 when the import is
// cancelled before a page.
PresentationTextResult extract_pdf_text(const std::string& pdf_path,
                                        const std::optional<std::string>& password = std::nullopt);

}  // namespace corvale::gallery
