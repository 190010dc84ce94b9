#pragma once
// The book table of each version (chapter counts, names, group and testament), read from its
// database once and shared by all threads, with the index of cleaned book names that book
// matching uses; plus the verse-text trim.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace corvale::scripture {

// A version's BibleBook records ({"sn", "chapters", "category", "testament", "pinyin", "short",
// "full"}) in ascending book number; never changed once stored.
using BookList = std::shared_ptr<const Json>;
// Cleaned book name to book number; a key belongs to the lowest book that produced it.
using BookIndex = std::shared_ptr<const std::map<std::string, std::int64_t, std::less<>>>;

// Both maps are written together under BOOK_CACHE_LOCK, so a reader finds a version's list and
// index complete or not at all.
inline std::map<std::string, BookList, std::less<>> BOOK_CACHE;
inline std::map<std::string, BookIndex, std::less<>> BOOK_INDEX;
inline std::mutex BOOK_CACHE_LOCK;

// The version's list (or null) and index (or null) as stored now; nothing is built.
BookList cached_books(std::string_view code);
BookIndex cached_index(std::string_view code);
void clear_book_cache();

// (group name, testament) of a book number; ("其他", "") outside the ten groups.
std::pair<std::string, std::string> category_of(std::int64_t sn);

// The version's book list, built with its index on first use. Database failures throw and
// leave nothing stored.
BookList init_book_cache(std::string_view version = {});
inline BookList list_books(std::string_view version = {}) { return init_book_cache(version); }

// The text upper-cased with the full case mapping and cleaned of every RE_CLEAN_CHAR match.
std::string cleaned_upper(std::string_view text);
// A book record's name field as text: null is the empty text, a number its decimal form.
std::string book_field_text(const Json& book, const char* key);
// The pinyin initials of a book number (empty outside 1..66).
std::string_view checked_book_pyinit(std::int64_t sn);
// Whether one of the book's English abbreviations equals (or, with prefix, begins with) the text.
bool book_abbr_matches(std::int64_t sn, std::string_view cleaned, bool prefix);

// Leading and trailing white space removed (the program's white-space set; U+200B and U+FEFF stay).
std::string clean(std::string_view text);

}  // namespace corvale::scripture
