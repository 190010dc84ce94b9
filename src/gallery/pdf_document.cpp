#include "gallery/pdf_document.h"

#include <fstream>
#include <mutex>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <stdexcept>

namespace corvale::gallery {

namespace {

// The library's own complaints about damaged files would only fill the console.
void _ignore_library_message(const std::string&, void*) {}

void _silence_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(_ignore_library_message, nullptr); });
}

}  // namespace

bool pdf_marker_in_head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.find("%PDF-") != std::string::npos;
}

OpenedPdf open_pdf(const std::string& path, const std::optional<std::string>& password) {
  _silence_library_once();
  // The password serves as owner and user password alike: either one opens the document.
  std::string secret = password.value_or(std::string());
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path, secret, secret));
  if (!document) return {nullptr, PDF_INVALID, 400};
  if (document->is_locked()) return {nullptr, password ? PDF_PASSWORD_WRONG : PDF_PASSWORD_NEEDED, 422};
  return {std::move(document), {}, 200};
}

PdfPageSize pdf_page_size(const poppler::page& page) {
  poppler::rectf box = page.page_rect(poppler::crop_box);
  PdfPageSize size{box.width(), box.height()};
  auto turn = page.orientation();
  if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(size.width, size.height);
  return size;
}

RenderedPdfPage render_pdf_page(const poppler::page& page, double scale) {
  _silence_library_once();
  poppler::page_renderer renderer;
  renderer.set_paper_color(0xffffffff);
  // Smoothed edges as any viewer shows them; without them text renders jagged.
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  poppler::image image = renderer.render_page(&page, 72.0 * scale, 72.0 * scale);
  if (!image.is_valid() || image.width() < 1 || image.height() < 1) throw std::runtime_error("page rendered nothing");
  RenderedPdfPage rendered;
  rendered.width = image.width();
  rendered.height = image.height();
  rendered.rgb.resize(static_cast<std::size_t>(rendered.width) * static_cast<std::size_t>(rendered.height) * 3);
  const char* rows = image.const_data();
  char* out = rendered.rgb.data();
  for (int y = 0; y < rendered.height; ++y) {
    // Each pixel is one native-endian 0xAARRGGBB word: blue, green, red, alpha in memory here.
    const unsigned char* pixel = reinterpret_cast<const unsigned char*>(rows + static_cast<std::size_t>(y) * image.bytes_per_row());
    for (int x = 0; x < rendered.width; ++x, pixel += 4) {
      *out++ = static_cast<char>(pixel[2]);
      *out++ = static_cast<char>(pixel[1]);
      *out++ = static_cast<char>(pixel[0]);
    }
  }
  return rendered;
}

}  // namespace corvale::gallery

#if defined(__SANITIZE_ADDRESS__)
// The font configuration that rendering page text needs is cached by its library for the life of
// the process and never freed; the leak check of sanitizer builds would report it at every exit.
// What GLib allocates for itself, such as the thread data of the image library's worker threads,
// can still be held when the check runs at exit; GLib's frames carry no frame pointers, so such
// a report names no caller at all.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libglib-2.0.so\n"; }
#endif
