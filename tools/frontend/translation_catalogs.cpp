/*
 * Takes the catalog from file text to a checked Json value: read, parse, check the sections, then
 * check the shared help against the result. Parsing goes through _CatalogBuilder, which passes
 * each finished object to _unique_json_object. The first problem found throws, so a caller of
 * _load_translation_catalog receives a catalog only after both checks have passed. catalog_map is
 * the lookup that page_validation.cpp uses, so the two files depend on each other.
 */
#include "translation_catalogs.h"

#include <algorithm>
#include <set>

#include "common/regex.h"
#include "common/text.h"
#include "frontend_errors.h"
#include "frontend_sources.h"
#include "page_validation.h"

namespace corvale::frontend {

namespace {

// Builds values from parse events so that every object's members reach _unique_json_object
// in file order before any repeated key could be merged away.
class _CatalogBuilder : public nlohmann::json_sax<Json> {
 public:
  Json result;
  // Stays empty unless the parser reports a syntax error; _parse_catalog_text adds it to its own
  // message.
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  // The interface demands this handler, though JSON text has no binary values.
  bool binary(binary_t&) override { return put(nullptr); }
  bool start_object(std::size_t) override {
    frames_.push_back({true, {}, Json::array(), {}});
    return true;
  }
  bool key(string_t& value) override {
    // The key waits in the frame until put() receives its value; for a nested object or array that
    // is when the inner container closes.
    frames_.back().key = std::move(value);
    return true;
  }
  bool end_object() override {
    // The frame must be popped before put(), so that the finished object goes to its parent and
    // not into itself. A repeated key throws from here straight through the parser.
    _Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return put(_unique_json_object(std::move(frame.pairs)));
  }
  bool start_array(std::size_t) override {
    frames_.push_back({false, {}, Json::array(), {}});
    return true;
  }
  bool end_array() override {
    _Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return put(std::move(frame.items));
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& failure) override {
    error = std::string(failure.what()) + " (byte " + std::to_string(position) + ")";
    // Returning false ends the parse and makes sax_parse return false.
    return false;
  }

 private:
  // One open container: an object uses pairs and key, an array uses items.
  struct _Frame {
    bool object;
    std::vector<std::pair<std::string, Json>> pairs;
    Json items;
    std::string key;
  };

  // Places a finished value in the innermost open container, or in result when none is open. For
  // {"a":[1,2]}, 1 and 2 go to the array's items, the array then joins the object's pairs under
  // "a", and the object becomes result.
  bool put(Json value) {
    if (frames_.empty()) {
      result = std::move(value);
    } else if (frames_.back().object) {
      frames_.back().pairs.emplace_back(std::move(frames_.back().key), std::move(value));
    } else {
      frames_.back().items.push_back(std::move(value));
    }
    return true;
  }

  // Open containers from outermost to innermost; empty before and after the top-level value.
  std::vector<_Frame> frames_;
};

const Regex& _parameter_re() {
  static const Regex re(TRANSLATION_PARAMETER_RE, Regex::ASCII);
  return re;
}

std::vector<std::string> _parameters(std::string_view text) {
  std::vector<std::string> found;
  for (const RegexMatch& m : _parameter_re().find_all(text)) found.push_back(m.group(0));
  // Sorting lets a translation reorder its parameters while repeats still count: "{n} of {total}"
  // matches "{total}: {n}", but "{n}" does not match "{n} {n}".
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

Json _unique_json_object(std::vector<std::pair<std::string, Json>> pairs) {
  Json object = Json::object();
  for (auto& [key, value] : pairs) {
    // The test has to come before object[key], which would silently replace the earlier value.
    if (object.contains(key)) throw FrontendContentError("Duplicate translation key: " + key);
    object[key] = std::move(value);
  }
  return object;
}

TranslationCatalogs _parse_catalog_text(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the catalog file must not carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    throw FrontendContentError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  _CatalogBuilder builder;
  std::string copy(text);
  // The last two arguments refuse anything after the top-level value and treat comments as errors.
  bool ok = Json::sax_parse(copy, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) throw FrontendContentError("Invalid translation catalog JSON: " + builder.error);
  return std::move(builder.result);
}

const Json& catalog_map(const TranslationCatalogs& i18n, std::string_view section, std::string_view language) {
  const Json& block = member(i18n, section);
  if (!block.is_object()) throw FrontendContentError("Missing translation section: " + std::string(section));
  const Json& map = member(block, language);
  // An explicit null is treated like an absent language. Other values that are not objects pass,
  // and _missing then finds no keys in them.
  if (map.is_null()) throw FrontendContentError("Missing translation section: " + std::string(section) + "/" + std::string(language));
  return map;
}

void validate_translation_catalogs(const TranslationCatalogs& i18n) {
  if (!i18n.is_object()) throw FrontendContentError("Translation catalog must be a JSON object");
  for (auto section = i18n.begin(); section != i18n.end(); ++section) {
    const std::string& section_name = section.key();
    if (section_name == "traditionalFallback") continue;
    const Json& members = section.value();
    if (!members.is_object()) throw FrontendContentError("Translation section must be an object: " + section_name);
    // With "zh-Hans" present, its keys and texts are the standard for the section; without it,
    // each entry's own key serves as the reference text.
    const Json* reference = nullptr;
    if (members.contains("zh-Hans")) {
      reference = &members["zh-Hans"];
      if (!reference->is_object())
        throw FrontendContentError("Translation language must be an object: " + section_name + "/zh-Hans");
    }
    // "zh-Hans" itself goes through this loop too, which is how its own texts are checked for
    // being blank.
    for (auto language = members.begin(); language != members.end(); ++language) {
      const std::string where = section_name + "/" + language.key();
      const Json& map = language.value();
      if (!map.is_object()) throw FrontendContentError("Translation language must be an object: " + where);
      if (reference) {
        std::set<std::string> keys, reference_keys;
        for (auto it = map.begin(); it != map.end(); ++it) keys.insert(it.key());
        for (auto it = reference->begin(); it != reference->end(); ++it) reference_keys.insert(it.key());
        // Sets are compared, so languages may list the same keys in different orders.
        if (keys != reference_keys) throw FrontendContentError("Different translation keys: " + where);
      }
      for (auto entry = map.begin(); entry != map.end(); ++entry) {
        if (!entry.value().is_string()) continue;
        const std::string& value = entry.value().get_ref<const std::string&>();
        std::string reference_text = entry.key();
        if (reference) {
          // Indexing a const Json needs an existing key; the key comparison above guarantees it.
          const Json& ref = (*reference)[entry.key()];
          if (!ref.is_string())
            throw FrontendContentError("Reference translation must be text: " + section_name + "/zh-Hans/" + entry.key());
          reference_text = ref.get<std::string>();
        }
        // Without "zh-Hans", the key "Page {n}" accepts "Seite {n}" but refuses "Seite" and a text
        // of blanks only.
        if (trim(value).empty() || _parameters(value) != _parameters(reference_text))
          throw FrontendContentError("Invalid translation: " + where + "/" + entry.key());
      }
    }
  }
}

TranslationCatalogs _load_translation_catalog(const std::filesystem::path& frontend_dir) {
  std::string text = read_frontend_source(frontend_dir, I18N_FILE);
  TranslationCatalogs i18n = _parse_catalog_text(text);
  validate_translation_catalogs(i18n);
  // Runs second, when every language map of "help" is already known to be an object.
  validate_shared_resources(i18n, frontend_dir);
  return i18n;
}

}  // namespace corvale::frontend
