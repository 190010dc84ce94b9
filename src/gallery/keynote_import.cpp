/*
 * Turns a Keynote file into text by exporting it to a PDF in a temporary folder and reading that
 * PDF, and lists slide images in natural name order. The ordering cuts names into text and digit
 * pieces and compares them pairwise, so slide 2 comes before slide 10.
 */
#include "gallery/keynote_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/text.h"
#include "core/records.h"
#include "gallery/keynote_export.h"
#include "gallery/pdf_text.h"

namespace corvale::gallery {

namespace {

bool _digit(char c) { return c >= '0' && c <= '9'; }

// The name cut into alternating text and digit pieces, always beginning and ending with text.
std::vector<std::string> _slide_name_pieces(const std::string& name) {
  // Text sits at even indexes and digits at odd ones: "Slide 10.jpg" gives "Slide ", "10", ".jpg",
  // and "7" gives "", "7", "". The comparison relies on this parity.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < name.size();) {
    if (_digit(name[i])) {
      std::size_t end = i;
      while (end < name.size() && _digit(name[end])) ++end;
      pieces.push_back(name.substr(i, end - i));
      pieces.emplace_back();
      i = end;
    } else {
      pieces.back().push_back(name[i++]);
    }
  }
  return pieces;
}

int _compare_digit_runs(std::string_view a, std::string_view b) {
  // Without leading zeros the longer run is the larger number, and runs of equal length compare as
  // text. A run of zeros becomes empty, so "00" equals "0".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so the pattern needs a writable buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "create temporary folder");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool slide_name_before(const std::string& a, const std::string& b) {
  std::vector<std::string> left = _slide_name_pieces(a), right = _slide_name_pieces(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    int order = i % 2 == 1 ? _compare_digit_runs(left[i], right[i]) : case_fold(left[i]).compare(case_fold(right[i]));
    if (order != 0) return order < 0;
  }
  // Reached when all shared pieces are equal: "a" has one piece and "a1" has three, so "a" comes
  // first.
  return left.size() < right.size();
}

std::vector<std::filesystem::path> keynote_slide_images(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> images;
  std::error_code error;
  auto options = std::filesystem::directory_options::skip_permission_denied;
  for (std::filesystem::recursive_directory_iterator it(root, options, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error)) continue;
    std::string lower = ascii_lower(it->path().filename().string());
    if (ends_with(lower, ".jpg") || ends_with(lower, ".jpeg") || ends_with(lower, ".png")) images.push_back(it->path());
  }
  // Names such as "s1.jpg" and "S01.jpg" compare equal, and the stable sort leaves them in the
  // order they were found.
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) {
    return slide_name_before(a.filename().string(), b.filename().string());
  });
  return images;
}

PresentationTextResult extract_keynote_text(const std::string& keynote_path) {
  // Must outlive the text extraction, because the exported PDF lies inside it.
  TemporaryFolder folder("corvale-keynote-text-");
  const std::string pdf_path = (folder.path() / "slides.pdf").string();
  if (PRESENTATION_IMPORT_CANCEL.is_set()) return text_refusal("导入已停止", 409, 0);
  KeynoteExportResult exported = _run_keynote_export(keynote_path, pdf_path, true);
  if (exported.error) return text_refusal(*exported.error, exported.status, exported.slide_count);
  PresentationTextResult result = extract_pdf_text(pdf_path);
  // A refusal made before the pages were counted carries 0, so the export's count fills in, for
  // example 12.
  if (result.count == 0) result.count = exported.slide_count;
  return result;
}

}  // namespace corvale::gallery
