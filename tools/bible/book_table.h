#pragma once
// The 66 books of the Protestant canon as the Bible databases number them, keyed by the
// book identifiers the SWORD modules use, with the English names written to `BibleID`.
#include <array>
#include <optional>
#include <string_view>

namespace corvale::tools {

struct CanonBook {
  int sn;                       // 1 (Genesis) to 66 (Revelation)
  std::string_view osis_id;     // also the short name
  std::string_view full_name;
};

extern const std::array<CanonBook, 66> CANON_BOOKS;

// The book number of a SWORD book identifier, or none for books outside the canon
// (the deuterocanon of modules such as the World English Bible).
std::optional<int> canon_book_number(std::string_view osis_id);

}  // namespace corvale::tools
