#pragma once
// The text of a PowerPoint file, read from its Office Open XML package on every platform: the
// slides in presentation order, each slide's paragraphs as lines.
#include <set>
#include <string>
#include <vector>

#include "gallery/pptx_archive.h"
#include "gallery/presentation_text.h"

namespace corvale::gallery {

inline constexpr const char* PPTX_INVALID = "PPTX 文件无效或已损坏";

// The entry names of the slide parts in presentation order (a part named twice stands twice).
std::vector<std::string> _pptx_slide_members(const ZipReader& archive, const ZipEntryMap& entries);

// Stops with 409 when the import is cancelled before a slide.
PresentationTextResult extract_pptx_text(const std::string& pptx_path);

}  // namespace corvale::gallery
