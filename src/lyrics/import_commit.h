#pragma once
// An import or restore is one explicit action whose reply says it is done, so it does not wait
// for the library's delayed save: the library is written at once, then the settings that may
// point into it, so that a crash at any moment finds both old or both new, never a meeting flow
// naming songs the library lacks. A write that fails puts memory back as it was before the
// import, so no later save can land half of it.
#include <optional>
#include <set>
#include <string>

#include "common/json.h"
#include "core/lyrics_touched.h"

namespace corvale::lyrics {

class ImportSnapshot {
 public:
  // Copies the library, STORE and the undo and redo slots before the import changes them. The
  // caller holds none of their locks, and holds LOCAL_DATA_MUTATION_LOCK so that no other
  // change lands between the copy and the commit.
  ImportSnapshot();

  // Writes the library file, then the settings file. After a failure the copies are put back
  // and published, the library file is written back when it had already taken the import, and
  // the pictures the import stored (`created_pictures`) are removed unless a file on disk may
  // still name them. Returns the reply's message after a failure, none after success.
  std::optional<std::string> commit(const std::set<std::string>& created_pictures = {});

  // Puts the copies back in memory and publishes them (raised revisions, a broadcast).
  void put_back();

 private:
  // Copies the records into the snapshot, or back into the records; what putting back changed
  // among the library's items.
  LyricsTouched _transfer(bool back);
  Json lyrics_, lyrics_undo_, lyrics_redo_;
  Json store_, flow_undo_, flow_redo_, favorite_history_;
};

}  // namespace corvale::lyrics
