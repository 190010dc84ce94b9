/*
 * Walks a SWORD module verse by verse and returns its canonical verses as clean, sorted rows. Each
 * raw entry gets its footnotes replaced by marks, passes through SWORD's plain-text rendering, and
 * is then cleaned, with the marks deciding where spaces go. The marks must therefore survive
 * rendering, which is checked for each verse.
 */
#include "sword_module.h"

#include <algorithm>
#include <markupfiltmgr.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <swmgr.h>
#include <swmodule.h>
#include <tuple>
#include <versekey.h>

#include "book_table.h"
#include "common/text.h"
#include "verse_text.h"

namespace corvale::tools {

namespace {

// Counts the UTF-8 form of NOTE_MARK, stepping past each match.
std::size_t _count_marks(std::string_view text) {
  std::string mark;
  utf8_append(mark, NOTE_MARK);
  std::size_t count = 0;
  for (std::size_t pos = text.find(mark); pos != std::string_view::npos; pos = text.find(mark, pos + mark.size()))
    ++count;
  return count;
}

}  // namespace

std::vector<VerseRow> read_sword_bible(const std::filesystem::path& sword_path, const std::string& module) {
  // The manager owns the filter manager; plain-text markup drops every tag on rendering.
  sword::SWMgr manager(sword_path.c_str(), true, new sword::MarkupFilterMgr(sword::FMT_PLAIN), false, false);
  // Only the verse text itself is projected: no Strong's numbers, headings, notes or
  // cross references, and no colouring of the words of Christ.
  manager.setGlobalOption("Strong's Numbers", "Off");
  manager.setGlobalOption("Footnotes", "Off");
  manager.setGlobalOption("Headings", "Off");
  manager.setGlobalOption("Cross-references", "Off");
  manager.setGlobalOption("Words of Christ in Red", "Off");
  manager.setGlobalOption("Transliteration", "Off");

  // The manager owns the module, so the pointer is not freed here and is valid only while
  // `manager` lives.
  sword::SWModule* bible = manager.getModule(module.c_str());
  if (!bible) throw std::runtime_error("SWORD module " + module + " is not installed in " + sword_path.string());

  // The cast gives null when the module's key is not a verse key, which is how a module that is
  // not a Bible is recognised.
  std::unique_ptr<sword::VerseKey> key(dynamic_cast<sword::VerseKey*>(bible->createKey()));
  std::unique_ptr<sword::VerseKey> previous(dynamic_cast<sword::VerseKey*>(bible->createKey()));
  if (!key || !previous) throw std::runtime_error("SWORD module " + module + " is not a Bible");
  // Without introductions the key stops only at real verses, not at book or chapter headings.
  key->setIntros(false);

  std::vector<VerseRow> rows;
  bool have_previous = false;
  // Stepping past the last verse sets the key's error, which ends the loop.
  for (key->setPosition(sword::TOP); !key->popError(); key->increment()) {
    bible->setKey(*key);
    // `previous` moves on before any verse is skipped, so each verse is compared with its direct
    // neighbour: if verses 2 and 3 both share the entry of verse 1, only verse 1 is kept.
    bool linked = have_previous && bible->isLinked(previous.get(), key.get());
    *previous = *key;
    have_previous = true;
    std::optional<int> book = canon_book_number(key->getOSISBookName());
    if (!book || linked) continue;

    std::string marked = prepare_entry(bible->getRawEntry());
    std::string rendered = bible->renderText(marked.c_str(), static_cast<int>(marked.size())).c_str();
    if (_count_marks(rendered) != _count_marks(marked))
      throw std::runtime_error(std::string("footnote marks lost while rendering ") + key->getText());
    std::string text = plain_verse_text(rendered);
    if (text.empty()) continue;
    rows.push_back(VerseRow{*book, key->getChapter(), key->getVerse(), std::move(text)});
  }
  // The module's own book order may differ from the canon numbers, so rows are ordered by number:
  // (19, 150, 6) comes before (20, 1, 1).
  std::stable_sort(rows.begin(), rows.end(), [](const VerseRow& a, const VerseRow& b) {
    return std::tie(a.book, a.chapter, a.verse) < std::tie(b.book, b.chapter, b.verse);
  });
  return rows;
}

}  // namespace corvale::tools
