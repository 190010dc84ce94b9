#pragma once
// Presentation text as lyrics lines: the cleaning shared by the PDF, PPTX and Keynote text
// imports, and the result every text extractor hands to the text import route.
#include <optional>
#include <string>
#include <vector>

namespace corvale::gallery {

// (lines, error, status, count): lines on success (possibly empty), else none with the message
// and HTTP status; count is the number of pages or slides, 0 when refused before counting.
struct PresentationTextResult {
  std::optional<std::vector<std::string>> lines;
  std::string error;
  int status = 200;
  int count = 0;
};

inline PresentationTextResult text_refusal(std::string error, int status, int count) {
  return {std::nullopt, std::move(error), status, count};
}

struct NormalizedPresentationText {
  std::optional<std::vector<std::string>> lines;
  std::string error;
};

// Each page's lines with blank runs collapsed and the ends trimmed, empty lines dropped, and one
// empty line between pages that kept any. Refuses more than 1000 content lines or more than
// 1 MiB (each line's UTF-8 length plus one).
NormalizedPresentationText _normalize_presentation_text(const std::vector<std::optional<std::string>>& pages);

// The normalised pages as an extractor's result for `count` pages.
PresentationTextResult presentation_text_result(const std::vector<std::optional<std::string>>& pages, int count);

}  // namespace corvale::gallery
