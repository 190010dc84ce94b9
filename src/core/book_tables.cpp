/*
 * Finds a book's short names by using its number, less one, as an index into two fixed tables.
 * Both tables keep the same book order, so a row added, dropped or moved in one of them has to be
 * matched in the other.
 */
#include "core/book_tables.h"

namespace corvale {

namespace {

constexpr std::array<std::string_view, 66> _BOOK_PYINIT{
    "CSJ", "CAJJ", "LWJ", "MSJ", "SMJ", "YSYJ", "SSJ", "LDJ",
    "SMEJS", "SMEJX", "LWJS", "LWJX", "LDZS", "LDZX", "YSLJ", "NXMJ",
    "YSTJ", "YBJ", "SP", "ZY", "CDS", "YG", "YSYS", "YLMS",
    "YLMAG", "YXJS", "DYLS", "HXAS", "YES", "AMSS", "EBDYS", "YNS",
    "MJS", "NHS", "HBGS", "XFYS", "HGS", "SJLYS", "MLJS", "MTFY",
    "MKFY", "LJFY", "YHFY", "STXC", "LMS", "GLDQS", "GLDHS", "JLTS",
    "YFSS", "FLBS", "GLXS", "TSLNJQS", "TSLNJHS", "TMTQS", "TMTHS", "TDS",
    "FLMS", "XBLS", "YGS", "BDQS", "BDHS", "YHYS", "YHES", "YHSS",
    "YDS", "QSL",
};

// Rows count from book 1, so {"GEN"} answers 1 and {"REV"} answers 66. A lost row would still
// compile: the later books would move up by one and the last entry would be an empty list.
const std::array<std::vector<std::string_view>, 66> _BOOK_EN_ABBR{{
    {"GEN"},
    {"EXO", "EXOD"},
    {"LEV"},
    {"NUM"},
    {"DEU", "DEUT"},
    {"JOS", "JOSH"},
    {"JDG", "JUDG"},
    {"RUT", "RTH", "RUTH"},
    {"1SA", "1SAM", "1S"},
    {"2SA", "2SAM", "2S"},
    {"1KI", "1KGS", "1K"},
    {"2KI", "2KGS", "2K"},
    {"1CH", "1CHR"},
    {"2CH", "2CHR"},
    {"EZR", "EZRA"},
    {"NEH"},
    {"EST", "ESTH"},
    {"JOB"},
    {"PSA", "PS", "PSS"},
    {"PRO", "PROV"},
    {"ECC", "ECCL"},
    {"SNG", "SONG", "SOS"},
    {"ISA"},
    {"JER"},
    {"LAM"},
    {"EZE", "EZEK"},
    {"DAN"},
    {"HOS"},
    {"JOE", "JOEL"},
    {"AMO", "AMOS"},
    {"OBA", "OBAD"},
    {"JON", "JONAH"},
    {"MIC"},
    {"NAH"},
    {"HAB"},
    {"ZEP", "ZEPH"},
    {"HAG"},
    {"ZEC", "ZECH"},
    {"MAL"},
    {"MAT", "MT", "MATT"},
    {"MRK", "MK", "MARK"},
    {"LUK", "LK", "LUKE"},
    {"JHN", "JN", "JOHN"},
    {"ACT", "ACTS"},
    {"ROM", "RO"},
    {"1CO", "1COR"},
    {"2CO", "2COR"},
    {"GAL"},
    {"EPH"},
    {"PHP", "PHIL"},
    {"COL"},
    {"1TH", "1THESS"},
    {"2TH", "2THESS"},
    {"1TI", "1TIM"},
    {"2TI", "2TIM"},
    {"TIT", "TITUS"},
    {"PHM", "PHILEM"},
    {"HEB"},
    {"JAS", "JAMES"},
    {"1PE", "1PET"},
    {"2PE", "2PET"},
    {"1JN", "1JO", "1JOHN"},
    {"2JN", "2JO", "2JOHN"},
    {"3JN", "3JO", "3JOHN"},
    {"JUD", "JUDE"},
    {"REV"},
}};

}  // namespace

// The range is tested before the cast, because 0 less one, made unsigned, would be an enormous
// index.
std::string_view book_pyinit(int book) {
  return book >= 1 && book <= 66 ? _BOOK_PYINIT[static_cast<std::size_t>(book - 1)] : std::string_view();
}

const std::vector<std::string_view>& book_en_abbr(int book) {
  // Lives until the program ends, because callers get a reference even for a number outside the
  // range.
  static const std::vector<std::string_view> none;
  return book >= 1 && book <= 66 ? _BOOK_EN_ABBR[static_cast<std::size_t>(book - 1)] : none;
}

}  // namespace corvale
