/*
 * Turns loosely typed settings values into values the lyrics code can rely on, with a fallback
 * instead of an error for unusable input. Name cleaning and duplicate detection share one folded
 * key, so they agree on which names are the same. A separate helper maps a caught exception to a
 * short type name.
 */
#include "lyrics/library_norms.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "app/limits.h"
#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"

namespace corvale::lyrics {

namespace {

constexpr std::size_t _LOCKED_NAME_MAX = 160;

}  // namespace

std::string norm_lyrics_song_name(const Json& value) { return case_fold(trim(value_text(value))); }

Json norm_lyrics_locked_names(const Json& values) {
  Json names = Json::array();
  if (!values.is_array()) return names;
  std::unordered_set<std::string> seen;
  for (const Json& item : values) {
    std::string name = cut_code_points(trim(value_text(item)), _LOCKED_NAME_MAX);
    std::string key = norm_lyrics_song_name(name);
    // The key comes from the cut name, so two names that differ only after the cut count as
    // repeats.
    if (key.empty() || !seen.insert(key).second) continue;
    names.push_back(name);
  }
  return names;
}

int norm_lyrics_default_font(const Json& value) {
  std::int64_t size = std::clamp<std::int64_t>(safe_int(value, DEFAULT_LYRICS_FONT), LYRICS_DEFAULT_FONT_MIN,
                                               LYRICS_DEFAULT_FONT_MAX);
  constexpr int step = LYRICS_DEFAULT_FONT_STEP;
  // Adding half a step before the integer division rounds to nearest: with step 50, 174 gives 150
  // and 175 gives 200.
  return static_cast<int>((size + step / 2) / step * step);
}

Json norm_lyrics_columns(const Json& value) {
  if (!truthy(value) || to_lower(trim(value_text(value))) == "auto") return "auto";
  std::optional<std::int64_t> columns = safe_int(value);
  if (columns && std::find(LYRICS_COLUMN_CHOICES.begin(), LYRICS_COLUMN_CHOICES.end(), *columns) !=
                     LYRICS_COLUMN_CHOICES.end())
    return *columns;
  return "auto";
}

std::string _failure_type_name(const std::exception_ptr& failure) {
  // Handlers are tried in order, so derived types must stay above their bases. The pointer must
  // not be null.
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error&) {
    return "OSError";
  } catch (const Json::out_of_range&) {
    return "KeyError";
  } catch (const Json::exception&) {
    return "TypeError";
  } catch (const ValueError&) {
    return "ValueError";
  } catch (const std::exception&) {
    return "RuntimeError";
  } catch (...) {
    return "UnknownError";
  }
}

}  // namespace corvale::lyrics
