#pragma once
// The two kinds of failure of page composition and its checks. Page delivery falls back to
// the embedded pages after a read failure only; a content failure always reaches its caller.
#include <filesystem>
#include <string>
#include <system_error>

#include "common/errors.h"

namespace corvale::frontend {

// A source file that is missing, is a folder, or cannot be opened or read.
class FrontendReadError : public std::system_error {
 public:
  using std::system_error::system_error;
};

// A failed check, undecodable text, bad JSON or a catalog that lacks what a page needs.
class FrontendContentError : public ValueError {
 public:
  using ValueError::ValueError;
};

// The whole file as bytes; throws FrontendReadError.
std::string read_source_bytes(const std::filesystem::path& path);
// The file as UTF-8 text with CR LF and lone CR read as LF (a byte-order mark stays);
// throws FrontendReadError, or FrontendContentError for bytes that are not UTF-8.
std::string read_source_text(const std::filesystem::path& path);
// CR LF, then every remaining CR, become LF.
std::string normalize_line_ends(std::string_view text);

}  // namespace corvale::frontend
