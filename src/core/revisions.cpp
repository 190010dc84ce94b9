/*
 * Raises counters kept in STATE: the plain functions take STATE_LOCK and hand over to the _locked
 * ones, which must never call back into them because that mutex is not re-entrant.
 */
#include "core/revisions.h"

#include <mutex>

#include "common/safe_int.h"
#include "core/records.h"

namespace corvale {

long long raise_revision_locked(Revision revision) {
  const long long raised = safe_int(member(STATE, revision.counter), 0) + 1;
  STATE[revision.counter] = raised;
  return raised;
}

long long raise_revision_locked(SourcedRevision revision, const ChangeSource& source) {
  const long long raised = raise_revision_locked(Revision{revision.counter});
  // A set label, even an empty one, overwrites the source; a kept one leaves the old text.
  if (source.label()) STATE[revision.source] = *source.label();
  return raised;
}

long long raise_revision(Revision revision) {
  std::lock_guard guard(STATE_LOCK);
  return raise_revision_locked(revision);
}

long long raise_revision(SourcedRevision revision, const ChangeSource& source) {
  std::lock_guard guard(STATE_LOCK);
  return raise_revision_locked(revision, source);
}

}  // namespace corvale
