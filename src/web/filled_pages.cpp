/*
 * Keeps the last filled page for each key and hands it out again while its inputs compare equal.
 * The lock covers just the map lookup and the store, so two requests that miss together may both
 * fill the page, and the later store stays.
 */
#include "web/filled_pages.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace corvale::web {

namespace {

// What a page was filled from, kept whole: a hash could match other values.
struct _FilledPage {
  std::vector<std::string> pieces;
  PlaceholderSteps steps;
  std::string page;
};

std::mutex _LAST_FILLED_LOCK;
std::map<std::string, std::shared_ptr<const _FilledPage>, std::less<>> _LAST_FILLED;

// The four-iterator std::equal also compares lengths, so an added or missing piece counts as a
// change.
bool _filled_from(const _FilledPage& filled, std::span<const std::string_view> pieces, const PlaceholderSteps& steps) {
  return filled.steps == steps && std::equal(filled.pieces.begin(), filled.pieces.end(), pieces.begin(), pieces.end());
}

}  // namespace

std::shared_ptr<const std::string> filled_page(std::string_view key, std::span<const std::string_view> pieces,
                                               PlaceholderSteps steps) {
  std::shared_ptr<const _FilledPage> last;
  {
    std::lock_guard guard(_LAST_FILLED_LOCK);
    if (auto found = _LAST_FILLED.find(key); found != _LAST_FILLED.end()) last = found->second;
  }
  // Compared outside the lock: a kept page is never changed, only replaced.
  if (last && _filled_from(*last, pieces, steps)) return {last, &last->page};
  auto made = std::make_shared<_FilledPage>();
  made->page = fill_placeholder_steps(pieces, steps);
  // Copied into owned strings, because the views may dangle once the caller returns.
  made->pieces.assign(pieces.begin(), pieces.end());
  made->steps = std::move(steps);
  std::shared_ptr<const _FilledPage> kept = std::move(made);
  {
    std::lock_guard guard(_LAST_FILLED_LOCK);
    _LAST_FILLED.insert_or_assign(std::string(key), kept);
  }
  // Points at the page text but owns the whole entry, so a page in use outlives its replacement.
  return {kept, &kept->page};
}

}  // namespace corvale::web
