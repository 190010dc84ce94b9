// One input is one lyrics item's text, one line per line of the input; a backslash followed by
// "n" stands for a line feed inside a line, as a JSON body can carry one. The text goes the
// whole road (parse, display pages, audience pages, output line count) and every line through
// the TXT import wrapper; the hand-written linear matchers are compared with the patterns they
// stand for. Any broken promise aborts, so libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "lyrics/display_pages.h"
#include "lyrics/lyrics_format.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics/output_line_count.h"
#include "lyrics/txt_import_wrap.h"

namespace {

using namespace corvale;
using namespace corvale::lyrics;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "lyrics_fuzz: broken promise: %s\n", what);
  std::abort();
}

std::vector<std::string> split_lines(std::string_view data) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t k = 0; k < data.size(); ++k) {
    if (data[k] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else if (data[k] == '\\' && k + 1 < data.size() && data[k + 1] == 'n') {
      line += '\n';
      ++k;
    } else {
      line += data[k];
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));  // a final line feed ends the last line
  return lines;
}

void check_positions(const Json& node, std::size_t line_count) {
  for (const char* key : {"sourceIndex", "sourceStart", "sourceEnd", "notesSourceIndex"})
    if (node.contains(key)) {
      require(node[key].is_number_integer(), "a source position is an integer");
      require(node[key].get<std::int64_t>() >= 0 && node[key].get<std::int64_t>() < static_cast<std::int64_t>(line_count),
              "a node's source position is a line of the text");
    }
  if (node.contains("children"))
    for (const Json& child : node["children"]) check_positions(child, line_count);
}

void check_pages(const Json& pages, std::size_t line_count, std::int64_t lines_per_page) {
  require(pages.is_array(), "pages are a list");
  for (const Json& page : pages) {
    require(page.is_object() && page.contains("items") && page["items"].is_array(), "a page holds its items");
    require(!page["items"].empty(), "no page is empty");
    if (page.contains("sourceStart")) {
      require(page["sourceStart"].get<std::int64_t>() <= page["sourceEnd"].get<std::int64_t>(), "a page range is ordered");
      require(page["sourceEnd"].get<std::int64_t>() < static_cast<std::int64_t>(line_count), "a page range lies in the text");
    }
    for (const Json& item : page["items"])
      if (item.value("type", "") == "score")
        require(item.contains("beamJoins") && item["beamJoins"].size() == item["notes"].size(),
                "every score item has one beam join per note");
  }
  LyricsAudience audience = build_lyrics_public_pages(pages, lines_per_page);
  require(audience.pages.size() == pages.size(), "one audience page per page");
  require(audience.fit_items.empty() == pages.empty(), "fit items come from a page");
  for (const Json& page : audience.pages) require(page.size() == 14, "an audience page has its fourteen keys");
}

void check_wrap(const std::string& raw, std::int64_t limit) {
  const std::string line = clean_lyric_line(raw);
  std::vector<std::string> pieces = _wrap_imported_lyric_line(Json(raw), Json(limit));
  require(!pieces.empty(), "a wrapped line yields at least one line");
  if (_is_lyrics_control_line(line)) require(pieces.size() == 1 && pieces[0] == line, "a control line comes back whole");
  std::string kept, kept_decoded, joined;
  auto keep_text = [](std::string_view text, std::string& out) {
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t start = pos;
      char32_t c = utf8_next(text, pos);
      if (!is_space(c)) out.append(text.substr(start, pos - start));
    }
  };
  keep_text(line, kept);
  keep_text(u32_to_utf8(utf8_to_u32(line)), kept_decoded);  // a wrapped line is decoded, bad bytes as U+FFFD
  for (const std::string& piece : pieces) {
    require(valid_utf8(piece) || !valid_utf8(line), "wrapping makes no bad UTF-8");
    if (limit > 0 && code_point_count(piece) > static_cast<std::size_t>(limit) && pieces.size() > 1) {
      for (std::size_t pos = 0; pos < piece.size();) require(!is_space(utf8_next(piece, pos)), "only one word overflows a line");
    }
    keep_text(piece, joined);
  }
  require(joined == kept || joined == kept_decoded, "wrapping loses and adds nothing but white space");

  if (line.size() <= 512)
    require(matches_sermon_directive(line) == SERMON_DIRECTIVE_RE.full_match(line),
            "the sermon directive check answers as its pattern");
  if (code_point_count(line) <= 160) {
    const std::u32string chars = utf8_to_u32(line);
    const EnglishWordScanner words(chars);
    const std::string text = u32_to_utf8(chars);  // invalid bytes read as U+FFFD by both
    std::size_t byte = 0;
    for (std::size_t index = 0; index < chars.size(); ++index) {
      auto match = LYRIC_ENGLISH_WORD_RE.match(std::string_view(text).substr(byte));
      std::size_t expected = index;
      if (match) expected = index + code_point_count(std::string_view(text).substr(byte, match->end));
      require(words.word_end(index) == expected, "the word scanner ends where the word pattern ends");
      utf8_next(text, byte);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> text = split_lines(input);
  // The page settings come from the input's size, so a seed is a plain text and still meets
  // every lines-per-page choice (3 and 0 read as 4) and sermon wrap width.
  const std::int64_t lines_per_page = std::vector<std::int64_t>{1, 2, 4, 3, 0}[size % 5];
  const std::int64_t wrap_chars = (size / 5) % 3 == 0 ? 0 : static_cast<std::int64_t>(1 + size % 17);

  LyricsParseResult result = _parse_lyrics_tree("t", Json(text));
  require(result.ok() == !result.tree.is_null(), "a text yields a tree or a refusal");
  if (!result.ok()) {
    require(result.lines.is_null(), "a refused text yields no lines");
    require(starts_with(result.error, "《t》第 "), "a refusal names the item and its line");
  } else {
    require(result.lines.is_array() && result.lines.size() == text.size(), "one cleaned line per source line");
    check_positions(result.tree, text.size());
    require(_parse_lyrics_tree("t", Json(text)).tree == result.tree, "the parse is a pure function of the text");

    Json song = {{"tree", result.tree}, {"linesPerPage", lines_per_page}, {"sermonWrapChars", wrap_chars}};
    LyricsPageCaches caches;
    LyricsPageList pages = _lyrics_pages(song, caches);
    require(pages && *pages == build_lyrics_pages(song), "the cached pages are the pages");
    check_pages(*pages, text.size(), lyrics_song_lines_per_page(song));
    LyricsAudiencePtr audience = _lyrics_public_pages(caches, pages, lyrics_song_lines_per_page(song));
    require(audience && _lyrics_public_pages(caches, pages, lyrics_song_lines_per_page(song)) == audience,
            "the audience pages are cached for their page list");
    require(_lyrics_output_line_count(result.tree["children"]) >= 0, "a line count is never negative");
  }

  const std::int64_t wrap_limit = static_cast<std::int64_t>(size % 41) - 2;  // -2 to 38, 0 and less only clean
  for (const std::string& line : text) check_wrap(line, wrap_limit);
  return 0;
}
