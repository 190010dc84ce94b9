/*
 * Keeps HISTORY under HISTORY_LOCK and treats a value that is no array as an empty list.
 */
#include "projection/verse_history.h"

#include <mutex>

#include "core/records.h"
#include "store/setting_normalizers.h"

namespace corvale::projection {

namespace {

void _cut_locked(std::size_t limit) {
  if (!HISTORY.is_array()) HISTORY = Json::array();
  while (HISTORY.size() > limit) HISTORY.erase(HISTORY.end() - 1);
}

}  // namespace

void push_history(const Json& verse) {
  if (!truthy(verse)) return;
  int limit = 10;
  {
    // The limit is read first and CONFIG_LOCK released before HISTORY_LOCK is taken, so the two
    // are not held together.
    std::lock_guard guard(CONFIG_LOCK);
    limit = store::norm_hist_limit(member(CONFIG, "histLimit"));
  }
  std::lock_guard guard(HISTORY_LOCK);
  if (!HISTORY.is_array()) HISTORY = Json::array();
  const Json& ids = member(verse, "ids");
  // Pushing ids [2] onto [1], [2], [3] gives [2], [1], [3].
  Json kept = Json::array({verse});
  for (Json& entry : HISTORY)
    if (member(entry, "ids") != ids) kept.push_back(std::move(entry));
  HISTORY = std::move(kept);
  _cut_locked(static_cast<std::size_t>(limit));
}

Json history_copy() {
  std::lock_guard guard(HISTORY_LOCK);
  return HISTORY.is_array() ? HISTORY : Json::array();
}

void clear_history() {
  std::lock_guard guard(HISTORY_LOCK);
  HISTORY = Json::array();
}

void trim_history(int limit) {
  std::lock_guard guard(HISTORY_LOCK);
  // A negative limit would turn into a huge unsigned number and cut nothing, so it counts as 0 and
  // empties the list.
  _cut_locked(static_cast<std::size_t>(limit < 0 ? 0 : limit));
}

}  // namespace corvale::projection
