#pragma once
// The favourites rows of STORE "favorites" (verse favourites and dividers), the values derived
// from one row, and the store view the scripture console shows for one Bible version.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::store {

using VerseTriple = std::array<std::int64_t, 3>;

// One favourite's verses in a version: the verse ids of its triples, in the order of the
// triples, and the projected verse of those ids (null when none of them exists in the version).
struct ResolvedPassage {
  Json ids;
  Json verse;
};

// The Bible lookups the store view needs, provided by the reference databases.
struct BibleLookup {
  // A registered version code stays; anything else gives the primary version's code.
  std::function<std::string(const Json& version)> norm_ver;
  // The ResolvedPassage of each list of triples of `bcv_lists`, in its order, all read together.
  std::function<std::vector<ResolvedPassage>(const Json& bcv_lists, const std::string& version)> resolve_passages;
  // The verse records ("book_sn", "chapter", "verse", ...) of the ids, in the order of the ids.
  std::function<Json(const Json& ids, const std::string& version)> verses_by_ids;
  // What a version's verses are read from (its file); the rows the view keeps for a version are
  // read again once this changes.
  std::function<std::string(const std::string& version)> version_source;
};
// Installed once at start-up (and by tests); the store view fails while none is installed.
void set_bible_lookup(BibleLookup lookup);

// One element of a verse triple: a number with its fraction dropped, or a text holding a
// decimal integer. Booleans, non-finite numbers and values beyond 64 bits give nothing.
std::optional<std::int64_t> verse_triple_number(const Json& value);

bool _is_divider_entry(const Json& entry);
std::string _divider_id(const Json& entry);
std::string _divider_name(const Json& entry);
// The row's lock flag (it does not expect STORE_LOCK to be held).
bool _entry_locked(const Json& entry);
// A copy of the row with "locked" set to the truth of `locked`, in place or appended.
Json _entry_with_lock(const Json& entry, const Json& locked);
// The row's "bcv" when it is a verse row with a true "bcv", else null.
Json _entry_bcv(const Json& entry);
// The distinct readable triples of a verse row, sorted; nothing for a divider or no triple.
std::optional<std::vector<VerseTriple>> _entry_key(const Json& entry);
// Whether _entry_key(entry) is `key`; a row holding a triple that `key` lacks is told apart
// without sorting its triples, since a duplicate check meets every row of a long list.
bool _entry_has_key(const Json& entry, const std::vector<VerseTriple>& key);
// "divider:<id>", "verse:b,c,v;b,c,v" or the empty text.
std::string _entry_selection_key(const Json& entry);
// The [book, chapter, verse] triples of a version's verse ids, in the order of the ids.
Json _ids_to_bcv(const Json& src_ids, const std::string& version);

// {"favorites", "version", "canUndo", "canRedo", "revision"} for one Bible version. The rows of
// a version are kept from one view to the next while the list and the version's source stay the
// same, and a row's verses while its "bcv" does, so a long list is not read again per request.
Json store_view(const Json& version = nullptr);
// The text json_dumps writes for store_view(version) with the members of `extra` after its own,
// in three pieces: the members before the rows, the rows, and those after them. The rows are the
// view's kept text, shared rather than copied, so that a reply sends a year of favourites
// without first copying them; it stays as it is while the pieces hold it.
struct StoreViewText {
  std::string head;
  std::shared_ptr<const std::string> rows;
  std::string tail;
  std::string joined() const;
};
StoreViewText store_view_pieces(const Json& version = nullptr, const Json& extra = Json::object());
// The pieces of store_view_pieces joined: what the routes send, written from the kept rows' text
// without building the rows again.
std::string store_view_text(const Json& version = nullptr, const Json& extra = Json::object());

}  // namespace corvale::store
