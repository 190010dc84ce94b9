#pragma once
// Passages across versions: verse triples [book, chapter, verse] name the same verse in every
// version, while ids are valid in one file only.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvale::scripture {

// Triples per statement of ids_from_bcv.
inline constexpr std::size_t TRIPLE_CHUNK = 250;

// The version's verse ids of the triples, in triple order (first occurrence); items that are not
// triples and triples the version lacks are left out. `bcv` is a list, or null for none.
Json ids_from_bcv(const Json& bcv, std::string_view version = {});

// One passage of passages_from_bcv: its ids as ids_from_bcv gives them, and the verse that
// combined_verse gives for those ids (null when the version has none of them).
struct Passage {
  Json ids;
  Json verse;
};
// The passages of a list of "bcv" lists, in its order, all read together: one statement per
// TRIPLE_CHUNK distinct triples and per VERSE_ID_CHUNK distinct ids of all the lists, however
// many lists there are. With no readable triple the database is not touched.
std::vector<Passage> passages_from_bcv(const Json& bcv_lists, std::string_view version = {});

// The ProjectedVerse of pv's triples read in version2, or null.
Json parallel_verse(const Json& pv, std::string_view version2);

// The second verse shown with a projected verse, and its version code; both null when there is none.
struct SecondVerse {
  Json verse;
  Json version;
};
// Decides the second version from the bilingual switch and the wanted code. Takes no lock.
SecondVerse _compute_verse2_with_settings(const Json& primary_v, std::string_view browse_ver, const Json& biln,
                                          const Json& version2);
// The same with "biln" and "ver2" read from STATE. Takes STATE_LOCK briefly: never call it while
// holding that lock.
SecondVerse _compute_verse2(const Json& primary_v, std::string_view browse_ver);

// The preferred version (or the primary) first, then every other code of VERSION_ORDER.
std::vector<std::string> _ordered_version_codes(std::string_view preferred = {});

}  // namespace corvale::scripture
