/*
 * Opens a PDF, checks its page count against the image limit and collects the text of its pages
 * for presentation_text_result. Refusals carry the page count once it is known and 0 before that.
 */
#include "gallery/pdf_text.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "core/records.h"
#include "gallery/pdf_document.h"

namespace corvale::gallery {

PresentationTextResult extract_pdf_text(const std::string& pdf_path, const std::optional<std::string>& password) {
  const std::int64_t page_limit = ACTIVE_LYRICS_MEDIA_LIMITS.images;
  // Tested first, so a file without the marker never reaches the PDF library.
  if (!pdf_marker_in_head(pdf_path)) return text_refusal(PDF_INVALID, 400, 0);
  OpenedPdf opened = open_pdf(pdf_path, password);
  if (!opened.document) return text_refusal(opened.error, opened.status, 0);
  int page_count = opened.document->pages();
  if (page_count < 1) return text_refusal("PDF 文件没有页面", 400, 0);
  if (page_count > page_limit)
    return text_refusal("PDF 最多只能包含 " + std::to_string(page_limit) + " 页", 400, page_count);
  std::vector<std::optional<std::string>> pages;
  pages.reserve(static_cast<std::size_t>(page_count));
  for (int index = 0; index < page_count; ++index) {
    // Checked before each page, so a cancel takes effect between pages and the text gathered so
    // far is dropped.
    if (PRESENTATION_IMPORT_CANCEL.is_set()) return text_refusal("导入已停止", 409, page_count);
    std::unique_ptr<poppler::page> page(opened.document->create_page(index));
    if (!page) return text_refusal("提取 PDF 文字失败，请确认文件可以正常打开", 422, page_count);
    // An empty rectangle asks for the whole page.
    poppler::byte_array text = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    // The byte array has no terminating null, hence the range copy. A page without text still adds
    // an empty string, which keeps positions in step with page numbers.
    pages.emplace_back(std::string(text.begin(), text.end()));
  }
  return presentation_text_result(pages, page_count);
}

}  // namespace corvale::gallery
