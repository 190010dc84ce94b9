#pragma once
// The one PDF layer of the program (poppler-cpp): the marker test before the library sees a
// file, opening with an optional password, and the page facts the imports need. The callers hold
// the presentation import lock, so one document is open at a time.
#include <memory>
#include <optional>
#include <string>

namespace poppler {
class document;
class page;
}

namespace corvale::gallery {

inline constexpr const char* PDF_INVALID = "PDF 文件无效或已损坏";
inline constexpr const char* PDF_PASSWORD_NEEDED = "PDF 需要密码";
inline constexpr const char* PDF_PASSWORD_WRONG = "PDF 密码错误";

// True when "%PDF-" lies wholly within the file's first 1024 bytes; false for an unreadable file.
bool pdf_marker_in_head(const std::string& path);

struct OpenedPdf {
  std::unique_ptr<poppler::document> document;  // set on success
  std::string error;                            // else the refusal and its status
  int status = 200;
};

// Opens a PDF that passed the marker test. A document that stays locked answers 422, with
// "PDF 需要密码" when no password was given and "PDF 密码错误" when one was.
OpenedPdf open_pdf(const std::string& path, const std::optional<std::string>& password);

// A page's size in points as it is shown: width and height swapped for a quarter turn.
struct PdfPageSize {
  double width = 0;
  double height = 0;
};
PdfPageSize pdf_page_size(const poppler::page& page);

// The page rendered at `scale` (72 × scale dots per inch) on opaque white, as packed RGB.
// Throws std::runtime_error when the library renders nothing.
struct RenderedPdfPage {
  std::string rgb;
  int width = 0;
  int height = 0;
};
RenderedPdfPage render_pdf_page(const poppler::page& page, double scale);

}  // namespace corvale::gallery
