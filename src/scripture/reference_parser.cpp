#include "scripture/reference_parser.h"

#include <limits>
#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "scripture/bible_connections.h"
#include "scripture/book_table.h"
#include "scripture/parallel_verses.h"
#include "scripture/version_registry.h"

namespace corvale::scripture {

namespace {

// One typed number: its value, and its plain decimal form for the messages. A number beyond
// 64 bits keeps its digits for the text but never names a chapter or verse.
struct _Number {
  std::int64_t value;
  std::string decimal;
  bool beyond_range;
};

std::optional<_Number> _read_number(const std::string& piece) {
  std::optional<std::int64_t> value = safe_int_text(piece);
  if (!value) return std::nullopt;
  std::string digits;
  for (std::size_t pos = 0; pos < piece.size();) {
    int digit = decimal_digit_value(utf8_next(piece, pos));
    if (digit >= 0 && !(digits.empty() && digit == 0)) digits += static_cast<char>('0' + digit);
  }
  if (digits.empty()) digits = "0";
  static const std::string MAX = std::to_string(std::numeric_limits<std::int64_t>::max());
  bool beyond = digits.size() > MAX.size() || (digits.size() == MAX.size() && digits > MAX);
  return _Number{*value, digits, beyond};
}

// The reference patterns read white space as PCRE2's \s, which lacks U+001C..U+001F and has U+180E,
// and they backtrack over long white-space runs in quadratic time. Both are settled by rewriting
// the text each pattern sees, without changing whether or how it matches:
//  - In the book-and-numbers patterns every white-space position takes any run of one or more
//    characters, and the groups are only ever cleaned or split at white space afterwards, so each
//    run of the program's white space becomes one ASCII space.
//  - In the book-number pattern a run of ASCII spaces needs at most three (separator, number run,
//    separator); longer runs are cut to three. Each other white-space character of the program's
//    set that PCRE2 misses becomes a tab.
// U+180E is no white space here and becomes U+200B, which no pattern accepts either.
std::string _words_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t cp = utf8_next(text, pos);
    if (is_space(cp)) {
      if (!in_space) out += ' ';
      in_space = true;
      continue;
    }
    in_space = false;
    if (cp == 0x180E) out += "\u200B";
    else out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string _number_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int spaces = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t cp = utf8_next(text, pos);
    spaces = cp == ' ' ? spaces + 1 : 0;
    if (spaces > 3) continue;
    if (cp >= 0x1C && cp <= 0x1F) out += '\t';
    else if (cp == 0x180E) out += "\u200B";
    else out.append(text.substr(start, pos - start));
  }
  return out;
}

Json _error_reply(std::string message, std::int64_t book_sn, const _Number& chapter, const Json& full) {
  return {{"error", std::move(message)}, {"book_sn", book_sn}, {"chapter", chapter.value},
          {"ids", Json::array()},        {"ref", ""},           {"full", full}};
}

}  // namespace

std::optional<std::int64_t> match_book(std::string_view letters, std::string_view version) {
  std::string upper = trim(to_upper(letters));
  if (upper.empty()) return std::nullopt;
  std::string cleaned = RE_CLEAN_CHAR.replace_all(upper, "");
  if (cleaned.empty()) return std::nullopt;

  std::vector<std::string> order = _ordered_version_codes(_norm_ver(version));
  std::vector<BookList> lists;
  for (const std::string& code : order) lists.push_back(init_book_cache(code));

  for (std::int64_t sn = 1; sn <= 66; ++sn)
    if (checked_book_pyinit(sn) == cleaned) return sn;
  for (std::int64_t sn = 1; sn <= 66; ++sn)
    if (book_abbr_matches(sn, cleaned, false)) return sn;
  for (const std::string& code : order)
    if (BookIndex index = cached_index(code)) {
      auto it = index->find(cleaned);
      if (it != index->end()) return it->second;
    }
  // Prefixes: initials first, then abbreviations, then names in version order.
  for (std::int64_t sn = 1; sn <= 66; ++sn)
    if (starts_with(checked_book_pyinit(sn), cleaned)) return sn;
  for (std::int64_t sn = 1; sn <= 66; ++sn)
    if (book_abbr_matches(sn, cleaned, true)) return sn;
  for (const BookList& list : lists)
    for (const Json& book : *list) {
      if (starts_with(cleaned_upper(book_field_text(book, "full")), cleaned) ||
          starts_with(cleaned_upper(book_field_text(book, "short")), cleaned) ||
          starts_with(to_upper(book_field_text(book, "pinyin")), cleaned))
        return book["sn"].get<std::int64_t>();
    }
  return std::nullopt;
}

Json parse_ref(std::string_view q, std::string_view version) {
  std::string text = trim(q);
  if (text.empty()) return nullptr;
  bool open_end = RE_OPEN_END.contains(text);
  if (auto tail = RE_TRAILING_DELIM.search(text)) text.erase(tail->start);

  std::string code = _norm_ver(version);
  std::int64_t book_sn = 0;
  std::string number_text;
  std::string words = _words_form(text);
  std::optional<RegexMatch> m = RE_PARSE_REF_1.match(words);
  if (!m) m = RE_PARSE_REF_2.match(words);
  if (m) {
    std::optional<std::int64_t> found = match_book(m->group(1), version);
    if (!found) return nullptr;
    book_sn = *found;
    number_text = m->group(2);
  } else {
    m = RE_PARSE_REF_NUM.match(_number_form(text));
    if (!m) return nullptr;
    book_sn = safe_int_text(m->group(1)).value_or(0);
    number_text = trim(m->group(2));
  }
  BookList books = init_book_cache(code);
  const Json* record = nullptr;
  for (const Json& book : *books)
    if (book["sn"].get<std::int64_t>() == book_sn) {
      record = &book;
      break;
    }
  if (!record) return nullptr;

  std::vector<_Number> numbers;
  for (const std::string& piece : RE_SPLIT_NUMS.split(number_text)) {
    std::string trimmed = trim(piece);
    if (trimmed.empty()) continue;
    std::optional<_Number> number = _read_number(trimmed);
    if (!number) return nullptr;
    numbers.push_back(*number);
  }
  if (numbers.empty()) return nullptr;
  const _Number& chapter = numbers[0];
  const _Number* v1 = numbers.size() > 1 ? &numbers[1] : nullptr;
  const _Number* v2 = numbers.size() > 2 ? &numbers[2] : nullptr;

  const Json& full = (*record)["full"];
  std::string full_text = book_field_text(*record, "full");
  std::int64_t chapter_count = safe_int((*record)["chapters"]).value_or(0);
  if (chapter.value < 1 || (chapter_count != 0 && (chapter.beyond_range || chapter.value > chapter_count)))
    return _error_reply(full_text + "没有第 " + chapter.decimal + " 章（共 " + std::to_string(chapter_count) + " 章）",
                        book_sn, chapter, full);

  Json ids = Json::array();
  Json first_verse = nullptr, second_verse = nullptr;
  std::string ref = full_text + " " + chapter.decimal;
  bool out_of_range = chapter.beyond_range || (v1 && v1->beyond_range) || (v2 && v2->beyond_range);
  const Database& connection = db(code);
  if (!v1) {
    Statement rows(connection, "SELECT ID FROM Bible WHERE VolumeSN=? AND ChapterSN=? ORDER BY VerseSN");
    rows.bind(1, book_sn).bind(2, chapter.value);
    while (!out_of_range && rows.step()) ids.push_back(rows.integer("ID"));
  } else if (open_end && !v2) {
    Statement rows(connection,
                   "SELECT ID, VerseSN FROM Bible WHERE VolumeSN=? AND ChapterSN=? AND VerseSN>=? ORDER BY VerseSN");
    rows.bind(1, book_sn).bind(2, chapter.value).bind(3, v1->value);
    std::string last = v1->decimal;
    while (!out_of_range && rows.step()) {
      ids.push_back(rows.integer("ID"));
      last = std::to_string(rows.integer("VerseSN"));
    }
    first_verse = v1->value;
    ref += ":" + v1->decimal + "-" + last;
  } else {
    const _Number* low = v1;
    const _Number* high = v2 ? v2 : v1;
    if (high->value < low->value) std::swap(low, high);
    Statement rows(connection,
                   "SELECT ID FROM Bible WHERE VolumeSN=? AND ChapterSN=? AND VerseSN BETWEEN ? AND ? ORDER BY VerseSN");
    rows.bind(1, book_sn).bind(2, chapter.value).bind(3, low->value).bind(4, high->value);
    while (!out_of_range && rows.step()) ids.push_back(rows.integer("ID"));
    first_verse = low->value;
    if (v2) second_verse = high->value;
    ref += ":" + low->decimal;
    if (low->decimal != high->decimal) ref += "-" + high->decimal;
  }
  if (ids.empty())
    return _error_reply(full_text + " " + chapter.decimal + " 章没有找到对应经节", book_sn, chapter, full);
  return {{"book_sn", book_sn}, {"chapter", chapter.value}, {"v1", first_verse}, {"v2", second_verse},
          {"ids", ids},         {"ref", ref},               {"full", full}};
}

}  // namespace corvale::scripture
