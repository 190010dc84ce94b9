/*
 * Holds the fixed table of canon books and finds a book's number from its identifier. The table is
 * constant and shared: the module reader uses the lookup to number verses and to drop books that
 * are not listed, while the converter walks the table itself to check that a module is complete
 * and to fill BibleID.
 */
#include "book_table.h"

namespace corvale::tools {

// Entries stand in number order, so the entry at index i has number i + 1. The size is fixed at
// 66: one entry too many does not compile, but one too few does, and leaves a last entry with
// number 0 and empty names.
const std::array<CanonBook, 66> CANON_BOOKS = {{
    {1, "Gen", "Genesis"},          {2, "Exod", "Exodus"},
    {3, "Lev", "Leviticus"},        {4, "Num", "Numbers"},
    {5, "Deut", "Deuteronomy"},     {6, "Josh", "Joshua"},
    {7, "Judg", "Judges"},          {8, "Ruth", "Ruth"},
    {9, "1Sam", "1 Samuel"},        {10, "2Sam", "2 Samuel"},
    {11, "1Kgs", "1 Kings"},        {12, "2Kgs", "2 Kings"},
    {13, "1Chr", "1 Chronicles"},   {14, "2Chr", "2 Chronicles"},
    {15, "Ezra", "Ezra"},           {16, "Neh", "Nehemiah"},
    {17, "Esth", "Esther"},         {18, "Job", "Job"},
    {19, "Ps", "Psalms"},           {20, "Prov", "Proverbs"},
    {21, "Eccl", "Ecclesiastes"},   {22, "Song", "Song of Solomon"},
    {23, "Isa", "Isaiah"},          {24, "Jer", "Jeremiah"},
    {25, "Lam", "Lamentations"},    {26, "Ezek", "Ezekiel"},
    {27, "Dan", "Daniel"},          {28, "Hos", "Hosea"},
    {29, "Joel", "Joel"},           {30, "Amos", "Amos"},
    {31, "Obad", "Obadiah"},        {32, "Jonah", "Jonah"},
    {33, "Mic", "Micah"},           {34, "Nah", "Nahum"},
    {35, "Hab", "Habakkuk"},        {36, "Zeph", "Zephaniah"},
    {37, "Hag", "Haggai"},          {38, "Zech", "Zechariah"},
    {39, "Mal", "Malachi"},         {40, "Matt", "Matthew"},
    {41, "Mark", "Mark"},           {42, "Luke", "Luke"},
    {43, "John", "John"},           {44, "Acts", "Acts"},
    {45, "Rom", "Romans"},          {46, "1Cor", "1 Corinthians"},
    {47, "2Cor", "2 Corinthians"},  {48, "Gal", "Galatians"},
    {49, "Eph", "Ephesians"},       {50, "Phil", "Philippians"},
    {51, "Col", "Colossians"},      {52, "1Thess", "1 Thessalonians"},
    {53, "2Thess", "2 Thessalonians"}, {54, "1Tim", "1 Timothy"},
    {55, "2Tim", "2 Timothy"},      {56, "Titus", "Titus"},
    {57, "Phlm", "Philemon"},       {58, "Heb", "Hebrews"},
    {59, "Jas", "James"},           {60, "1Pet", "1 Peter"},
    {61, "2Pet", "2 Peter"},        {62, "1John", "1 John"},
    {63, "2John", "2 John"},        {64, "3John", "3 John"},
    {65, "Jude", "Jude"},           {66, "Rev", "Revelation"},
}};

// The comparison is exact and case-sensitive: "Gen" gives 1, while "gen" and "Genesis" give none.
std::optional<int> canon_book_number(std::string_view osis_id) {
  for (const CanonBook& book : CANON_BOOKS)
    if (book.osis_id == osis_id) return book.sn;
  return std::nullopt;
}

}  // namespace corvale::tools
