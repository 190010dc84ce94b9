/*
 * Turns missing translations, Linux commands in the help and repeated ids into a
 * FrontendContentError that stops the caller. The two translation checks share one path:
 * _inspect_html supplies visible texts and attribute values, is_han_text picks those that need
 * translating, and _missing looks them up in the maps that catalog_map returns. Sources gather in
 * a set, so a text used many times is reported once and messages keep the same order from run to
 * run.
 */
#include "page_validation.h"

#include <algorithm>
#include <set>

#include "common/regex.h"
#include "common/text.h"
#include "frontend_errors.h"
#include "frontend_sources.h"
#include "page_markup.h"

namespace corvale::frontend {

namespace {

// The pattern is compiled on the first call and reused by later ones.
const Regex& _linux_help_command_re() {
  static const Regex re(LINUX_HELP_COMMAND_RE);
  return re;
}

const Regex& _dynamic_translation_re() {
  static const Regex re(DYNAMIC_TRANSLATION_RE);
  return re;
}

std::string _joined(const std::set<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// Texts that no key of the maps holds, in code-point order (the order of UTF-8 bytes).
std::set<std::string> _missing(const std::set<std::string>& sources, const std::vector<const Json*>& maps) {
  std::set<std::string> missing;
  for (const std::string& source : sources) {
    // One map holding the text as a key is enough; the translated value is not looked at here. A
    // map that is not an object counts as holding nothing.
    bool found = std::any_of(maps.begin(), maps.end(), [&](const Json* map) { return map->is_object() && map->contains(source); });
    if (!found) missing.insert(source);
  }
  return missing;
}

}  // namespace

bool is_han_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // utf8_next moves i past the character it decodes, which is why the loop header has no step.
    char32_t cp = utf8_next(text, i);
    if (cp >= 0x3400 && cp <= 0x9FFF) return true;
  }
  return false;
}

void validate_shared_resources(const TranslationCatalogs& i18n, const std::filesystem::path& frontend_dir) {
  // The command search runs over the raw file, so it also sees markup and elements that the
  // inspector passes over.
  std::string help = read_frontend_source(frontend_dir, HELP_CONTENT_FILE);
  if (auto match = _linux_help_command_re().search(help))
    throw FrontendContentError("Shared help contains Linux-specific command usage: " + trim(match->group(0)));
  auto inspector = _inspect_html(help);
  std::set<std::string> sources;
  for (const auto* list : {&inspector.text, &inspector.attributes})
    for (const std::string& text : *list)
      if (is_han_text(text)) sources.insert(text);
  for (const char* language : {"en", "zh-Hant"}) {
    const Json& map = catalog_map(i18n, "help", language);
    auto missing = _missing(sources, {&map});
    if (!missing.empty())
      throw FrontendContentError(std::string("Missing ") + language + " help translations: " + _joined(missing));
  }
}

void validate_page_translations(std::string_view name, std::string_view text, const TranslationCatalogs& i18n) {
  auto row = PAGE_I18N_SECTIONS.find(name);
  // A page without a row in PAGE_I18N_SECTIONS is accepted without looking at its text.
  if (row == PAGE_I18N_SECTIONS.end() || row->second.empty()) return;
  auto inspector = _inspect_html(text);
  std::set<std::string> sources;
  for (const auto* list : {&inspector.text, &inspector.attributes})
    for (const std::string& piece : *list)
      if (piece.find("__") == std::string::npos && is_han_text(piece)) sources.insert(piece);
  // The inspector skips scripts, so message literals are searched for in the raw page text.
  for (const RegexMatch& match : _dynamic_translation_re().find_all(text)) {
    std::string literal = match.group(2);
    // The literal is compared as written, with escapes left undecoded, and one with outer blanks
    // is not collected.
    if (literal == trim(literal) && is_han_text(literal)) sources.insert(literal);
  }
  for (const char* language : {"en", "zh-Hant"}) {
    std::vector<const Json*> maps;
    // For "music.html" a text may sit in "common", "lyrics" or "audio", but each of these sections
    // must exist in both languages or catalog_map throws.
    for (const std::string& section : row->second) maps.push_back(&catalog_map(i18n, section, language));
    auto missing = _missing(sources, maps);
    if (!missing.empty())
      throw FrontendContentError(std::string("Missing ") + language + " page translations in " + std::string(name) + ": " +
                                 _joined(missing));
  }
}

void validate_html_resource(const std::filesystem::path& path, std::string_view text) {
  auto inspector = _inspect_html(text);
  std::map<std::string, int> counts;
  for (const std::string& id : inspector.ids) ++counts[id];
  std::set<std::string> repeated;
  // Ids a, b, a, a give the counts a=3 and b=1, so the message names "a" once.
  for (const auto& [id, count] : counts)
    if (count > 1) repeated.insert(id);
  if (!repeated.empty())
    throw FrontendContentError("Duplicate HTML ids in " + path.string() + ": " + _joined(repeated));
}

}  // namespace corvale::frontend
