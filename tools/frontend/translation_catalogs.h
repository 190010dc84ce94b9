#pragma once
// The translation catalogs "i18n.json": one JSON object of sections, each (but
// "traditionalFallback") an object of language maps from source text or identifier to text.
// Loading refuses repeated keys, checks keys and parameters across the languages and runs
// the shared-help check, so a build never ships a catalog that breaks a page.
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "frontend_paths.h"

namespace corvale::frontend {

// Sections, language maps and entries in file order.
using TranslationCatalogs = Json;

inline constexpr std::string_view I18N_FILE = "i18n.json";
inline constexpr std::string_view TRANSLATION_PARAMETER_RE = R"(\{[A-Za-z_][A-Za-z0-9_]*\})";

// Reads, checks and returns the catalogs of `frontend_dir`. Throws FrontendReadError or
// FrontendContentError.
TranslationCatalogs _load_translation_catalog(const std::filesystem::path& frontend_dir = default_frontend_dir());

// The object of one JSON object's members in file order; throws FrontendContentError
// "Duplicate translation key: <key>" on the first repeated key.
Json _unique_json_object(std::vector<std::pair<std::string, Json>> pairs);

// Parses catalog text, building every object with _unique_json_object at its closing brace.
TranslationCatalogs _parse_catalog_text(std::string_view text);

void validate_translation_catalogs(const TranslationCatalogs& i18n);

// The language map i18n[section][language]; throws FrontendContentError when either is absent.
const Json& catalog_map(const TranslationCatalogs& i18n, std::string_view section, std::string_view language);

}  // namespace corvale::frontend
