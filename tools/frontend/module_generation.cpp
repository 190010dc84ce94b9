/*
 * Builds the C++ source text that carries the composed resources inside the program. Resources are
 * composed from one shared set of catalogs, then compressed, encoded and cut into short string
 * literals, while a digest of the plain text goes into a second table. The emitted loader runs the
 * same path backwards and compares the digest before it hands a text out. The cutting works in two
 * steps: the payload is split into pieces at hyphens, and the pieces are packed greedily into
 * lines.
 */
#include "module_generation.h"

#include <algorithm>

#include "common/base85.h"
#include "common/digest.h"
#include "common/text.h"
#include "common/zlib_stream.h"
#include "frontend_errors.h"
#include "page_composition.h"
#include "translation_catalogs.h"

namespace corvale::frontend {

namespace {

bool _letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool _word(char c) { return _letter(c) || (c >= '0' && c <= '9'); }
bool _word_or_mark(char c) {
  return _word(c) || c == '!' || c == '&' || c == '?' || c == '.' || c == ',' || c == '"' || c == '\'';
}

// Length of a dash run of two or more hyphens at `pos` that follows a word-or-mark character
// and is followed by a word character; 0 when there is none.
std::size_t _dash_run(std::string_view text, std::size_t pos) {
  if (pos == 0 || !_word_or_mark(text[pos - 1])) return 0;
  std::size_t end = pos;
  while (end < text.size() && text[end] == '-') ++end;
  if (end - pos < 2 || end >= text.size() || !_word(text[end])) return 0;
  return end - pos;
}

bool _letter_at(std::string_view text, std::size_t pos) { return pos < text.size() && _letter(text[pos]); }

// A hyphen at `h` that ends a piece: letters on both sides as the wrapping rule wants them.
bool _breaking_hyphen(std::string_view text, std::size_t h) {
  if (text[h] != '-') return false;
  // The two letters before may have a hyphen between them: both "ab-cd" and "a-b-cd" can break
  // before "cd", while "x1-cd" cannot.
  bool before = (h >= 2 && _letter(text[h - 2]) && _letter(text[h - 1])) ||
                (h >= 3 && _letter(text[h - 3]) && text[h - 2] == '-' && _letter(text[h - 1]));
  if (!before) return false;
  return (_letter_at(text, h + 1) && _letter_at(text, h + 2)) ||
         (_letter_at(text, h + 1) && h + 2 < text.size() && text[h + 2] == '-' && _letter_at(text, h + 3));
}

// Loses no character: the pieces joined give the text again. "ab--cd" becomes "ab", "--", "cd",
// and "ab-cd" becomes "ab-", "cd".
std::vector<std::string> _pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::size_t run = _dash_run(text, pos)) {
      pieces.emplace_back(text.substr(pos, run));
      pos += run;
      continue;
    }
    std::size_t end = pos + 1;
    while (true) {
      if (end >= text.size()) break;
      if (_dash_run(text, end)) break;  // ends right before such a run
      if (end - 1 > pos && _breaking_hyphen(text, end - 1)) break;
      ++end;
    }
    pieces.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

}  // namespace

// Chunks joined in order give the value back, which the payload depends on. The width must be at
// least 1, because with 0 nothing would ever be taken from a piece and the loop would not end.
std::vector<std::string> _literal_chunks(std::string_view value, std::size_t width) {
  std::vector<std::string> pieces = _pieces(value);
  std::vector<std::string> lines;
  std::size_t next = 0;
  while (next < pieces.size()) {
    std::string line;
    while (next < pieces.size() && line.size() + pieces[next].size() <= width) line += pieces[next++];
    if (next < pieces.size() && pieces[next].size() > width) {
      std::string& piece = pieces[next];
      // Only a piece longer than a whole line is cut; a shorter one that does not fit waits for
      // the next line. With width 96 and 90 characters already placed, a piece of 200 gives at
      // most its first 6 here.
      std::size_t take = width - line.size();
      if (piece.size() > take) {
        // Cut after the last hyphen that fits, if something other than hyphens stands before it:
        // with width 10, "ab1-cdefghijk" is cut into "ab1-" and "cdefghijk".
        std::size_t hyphen = piece.rfind('-', take == 0 ? 0 : take - 1);
        if (take == 0) hyphen = std::string::npos;
        if (hyphen != std::string::npos && hyphen > 0 && piece.find_first_not_of('-') < hyphen) take = hyphen + 1;
      }
      line += piece.substr(0, take);
      piece.erase(0, take);
      if (piece.empty()) ++next;
    }
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string _string_literal_chunks(std::string_view value, std::size_t width) {
  std::string out;
  // Escaping follows the split, so "\?" is never torn apart and a line may come out wider than the
  // width. Nothing else is escaped, so the value must hold no quote or backslash.
  for (const std::string& chunk : _literal_chunks(value, width)) {
    if (!out.empty()) out += '\n';
    // "\?" keeps every "??" of the payload from being read as a trigraph and warned about.
    out.append("        \"").append(replace_all(chunk, "?", "\\?")).append("\"");
  }
  return out;
}

std::string _module_text(const std::vector<std::pair<std::string, std::string>>& resources) {
  std::vector<std::string> lines{
      std::string(MODULE_DOC_LINE),
      "",
      "#include \"common/base85.h\"",
      "#include \"common/digest.h\"",
      "#include \"common/zlib_stream.h\"",
      "#include \"common/lru_cache.h\"",
      "",
      "static const corvale::web::EmbeddedEntry _PAYLOADS[] = {",
  };
  std::vector<std::string> hashes;
  for (const auto& [name, text] : resources) {
    lines.push_back("    {\"" + name + "\",");
    lines.push_back(_string_literal_chunks(base85_encode(zlib_compress(text, 9)), 96));
    lines.push_back("    },");
    // The digest is of the text before compression, as the loader checks what it has inflated.
    hashes.push_back("    {\"" + name + "\", \"" + sha256_hex(text) + "\"},");
  }
  lines.push_back("};");
  lines.push_back("static const corvale::web::EmbeddedEntry _HASHES[] = {");
  lines.insert(lines.end(), hashes.begin(), hashes.end());
  lines.push_back("};");
  lines.push_back("");
  lines.push_back("static corvale::LruCache cache_(" + std::to_string(resources.size()) + ");");
  lines.push_back(
      "std::string load_frontend_resource(const std::string& name) { return cache_.get(name, [&] { std::string raw;");
  lines.push_back("    try {");
  lines.push_back(
      "        raw = corvale::zlib_inflate(corvale::base85_decode(corvale::web::embedded_entry(_PAYLOADS, name)));");
  lines.push_back("    } catch (const std::exception& error) {");
  lines.push_back(
      "        std::throw_with_nested(std::runtime_error(\"Unable to load embedded frontend resource: \" + name)); }");
  // This check is emitted after the catch, so a digest mismatch keeps its own message instead of
  // being nested in the load error.
  lines.push_back("    if (corvale::sha256_hex(raw) != corvale::web::embedded_entry(_HASHES, name))");
  lines.push_back("        throw std::runtime_error(\"Embedded frontend resource validation failed: \" + name);");
  lines.push_back("    return raw; }); }");
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string generate_module(const std::filesystem::path& frontend_dir) {
  TranslationCatalogs i18n = _load_translation_catalog(frontend_dir);
  std::vector<std::pair<std::string, std::string>> resources;
  for (std::string_view name : RESOURCE_NAMES)
    resources.emplace_back(std::string(name), load_source_resource(name, &i18n, frontend_dir));
  // The server refuses to start with a broken music player marker; the build refuses it first.
  const std::string& lyrics =
      std::find_if(resources.begin(), resources.end(), [](const auto& r) { return r.first == "lyrics.html"; })->second;
  // Composition fills this marker in music.html only, so lyrics.html must still hold it, exactly
  // once, after all its fragments are in.
  std::size_t first = lyrics.find("__AUDIO_PLAYER_JS__");
  if (first == std::string::npos || lyrics.find("__AUDIO_PLAYER_JS__", first + 1) != std::string::npos)
    throw FrontendContentError("Music player module marker is invalid");
  return _module_text(resources);
}

}  // namespace corvale::frontend
