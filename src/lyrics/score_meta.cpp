/*
 * Two separate passes that edit a page list in place. The music pass carries the last seen meta
 * from page to page, so it needs the complete list in display order; the sermon pass first finds
 * the cover card, then puts its caption on the point pages. Both recount a page's visualRows after
 * changing its items, because the stored count would otherwise describe the old content.
 */
#include "lyrics/score_meta.h"

#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "lyrics/jianpu_timing.h"
#include "lyrics/page_items.h"

namespace corvale::lyrics {

namespace {

std::string _trimmed(const Json& record, std::string_view key) { return trim(value_text(member(record, key))); }

bool _item_is_type(const Json& item, std::string_view type) {
  const Json& value = member(item, "type");
  return value.is_string() && value.get_ref<const std::string&>() == type;
}

// The fallback is static, so the returned reference stays valid and callers can loop without a
// null check.
const Json& _list(const Json& record, std::string_view key) {
  static const Json empty = Json::array();
  const Json& value = member(record, key);
  return value.is_array() ? value : empty;
}

}  // namespace

Json& _repeat_music_meta_on_score_pages(Json& pages) {
  if (!pages.is_array()) return pages;
  // Survives pages without scores, so a score after such a page still inherits.
  std::string active_meta;
  for (Json& page : pages) {
    if (!page.is_object() || !member(page, "items").is_array()) continue;
    Json& items = page["items"];
    // Pointers into `items`; they hold because no item is added or removed while they are in use.
    std::vector<Json*> scores;
    for (Json& item : items)
      if (_item_is_type(item, "score") && item.is_object()) scores.push_back(&item);
    if (scores.empty()) continue;
    // Only the first score of a page inherits, and only if it has no meta of its own: after "4/4"
    // on page 1, a bare first score on page 2 shows "4/4". This runs before the loop below, which
    // reads the value back.
    if (_trimmed(*scores.front(), "meta").empty() && !active_meta.empty()) (*scores.front())["meta"] = active_meta;
    for (Json* score : scores) {
      std::string meta = _trimmed(*score, "meta");
      // A later score with its own meta changes the meter for itself and the scores after it; one
      // without is still beamed by the meter in force.
      if (!meta.empty()) active_meta = meta;
      (*score)["beamJoins"] = _jianpu_beam_joins(_list(*score, "notes"), _jianpu_meter(active_meta), _list(*score, "tuplets"));
    }
    page["visualRows"] = _lyrics_items_visual_rows(items);
  }
  return pages;
}

void _apply_sermon_card_headers(Json& pages) {
  if (!pages.is_array()) return;
  // The cover is the first page with a sermon title. It is recognized by address further down, so
  // the page list must not grow or shrink meanwhile.
  const Json* cover = nullptr;
  for (const Json& page : pages) {
    for (const Json& item : _list(page, "items"))
      if (_item_is_type(item, "sermon-title")) {
        cover = &page;
        break;
      }
    if (cover) break;
  }
  if (!cover) return;
  auto first_text = [&](std::string_view type) {
    for (const Json& item : _list(*cover, "items"))
      if (_item_is_type(item, type)) return _trimmed(item, "text");
    return std::string();
  };
  std::string caption = first_text("sermon-title");
  if (caption.empty()) return;
  // Empty parts leave no separator behind: title "T" with no reference and date "D" gives "T · D".
  for (const std::string& part : {first_text("sermon-reference"), first_text("sermon-date")})
    if (!part.empty()) caption += " · " + part;
  for (Json& page : pages) {
    if (&page == cover || !page.is_object()) continue;
    const Json& items = _list(page, "items");
    bool points = false;
    for (const Json& item : items) points = points || _item_is_type(item, "sermon-point");
    if (!points) continue;
    Json header = Json::object();
    header["type"] = "sermon-header";
    header["text"] = caption;
    Json& list = page["items"];
    // Inserting may move the items, so the scan through `items` must be over by now. Each run adds
    // a header, so the pass belongs once on a page list.
    list.insert(list.begin(), std::move(header));
    page["visualRows"] = _lyrics_items_visual_rows(list);
  }
}

}  // namespace corvale::lyrics
