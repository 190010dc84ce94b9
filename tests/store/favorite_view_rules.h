#pragma once
// The favourites view as its rules make it, read afresh from the reference databases row by row:
// what the kept rows of the view must always equal.
#include <string>

#include "common/json.h"
#include "scripture/parallel_verses.h"
#include "scripture/verses.h"
#include "store/favorites.h"

namespace corvale::testing {

// A favourite's view row in `version`; null when the view leaves it out.
inline Json rule_row(const Json& row, const std::string& version) {
  if (store::_is_divider_entry(row)) {
    std::string id = store::_divider_id(row);
    return Json{{"_is_divider", true}, {"id", id}, {"name", store::_divider_name(row)}, {"_fav_ids", {id}},
                {"_locked", store::_entry_locked(row)}};
  }
  Json bcv = store::_entry_bcv(row);
  if (bcv.is_null()) return nullptr;
  Json ids = scripture::ids_from_bcv(bcv, version);
  Json verse = scripture::combined_verse(ids, version);
  if (verse.is_null()) return nullptr;
  verse["_fav_ids"] = ids;
  verse["_fav_bcv"] = bcv;
  verse["_locked"] = store::_entry_locked(row);
  return verse;
}

inline Json rule_rows(const Json& favorites, const std::string& version) {
  Json rows = Json::array();
  for (const Json& row : favorites)
    if (Json shown = rule_row(row, version); !shown.is_null()) rows.push_back(std::move(shown));
  return rows;
}

}  // namespace corvale::testing
