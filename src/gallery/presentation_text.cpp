/*
 * Cleans page texts into lyric lines and wraps them as an extractor's result. The line and byte
 * limits run over all pages together, and crossing one refuses the whole text instead of cutting
 * it.
 */
#include "gallery/presentation_text.h"

#include "common/text.h"
#include "core/limits.h"

namespace corvale::gallery {

namespace {

bool _is_blank_run_char(char c) { return c == '\t' || c == '\v' || c == '\f' || c == ' '; }

std::string _collapse_blank_runs(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool in_run = false;
  // Going byte by byte is enough, because the ASCII blanks tested here do not occur inside a
  // multi-byte UTF-8 character.
  for (char c : line) {
    if (_is_blank_run_char(c)) {
      if (!in_run) out.push_back(' ');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

}  // namespace

NormalizedPresentationText _normalize_presentation_text(const std::vector<std::optional<std::string>>& pages) {
  std::vector<std::string> result;
  std::size_t line_count = 0;
  std::int64_t byte_count = 0;
  for (const auto& page : pages) {
    std::string text;
    if (page) {
      text.reserve(page->size());
      for (char c : *page)
        if (c != '\0' && c != '\r') text.push_back(c);
    }
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = trim(_collapse_blank_runs(std::string_view(text).substr(start, end - start)));
      start = end + 1;
      if (line.empty()) continue;
      if (++line_count > static_cast<std::size_t>(MAX_LYRIC_LINES_PER_SONG))
        return {std::nullopt, "提取文字不能超过 " + std::to_string(MAX_LYRIC_LINES_PER_SONG) + " 行"};
      // The added one stands for the line break, so "ab" counts 3 bytes. The empty lines between
      // pages are not counted.
      byte_count += static_cast<std::int64_t>(line.size()) + 1;
      if (byte_count > MAX_PRESENTATION_TEXT_BYTES) return {std::nullopt, "提取文字不能超过 1 MB"};
      kept.push_back(std::move(line));
    }
    if (kept.empty()) continue;
    // Pages "a", blank and "b" give "a", an empty line and "b": the blank page adds no second
    // separator.
    if (!result.empty()) result.emplace_back();
    for (auto& line : kept) result.push_back(std::move(line));
  }
  return {std::move(result), {}};
}

PresentationTextResult presentation_text_result(const std::vector<std::optional<std::string>>& pages, int count) {
  NormalizedPresentationText normalized = _normalize_presentation_text(pages);
  if (!normalized.lines) return text_refusal(std::move(normalized.error), 400, count);
  return {std::move(normalized.lines), {}, 200, count};
}

}  // namespace corvale::gallery
