// Gallery import figures through the real server. First, 200 phone photos of about 3 MB (about
// 800 MB of Base64) sent to "/api/lyrics/gallery" in one body: the server's peak memory above
// idle against the total of the JPEGs it stored (goal: no more than that total plus 256 MiB).
// Then a 100-page A4 PDF with text and a picture on every page through "/api/lyrics/pdf":
// milliseconds per page beside rendering and JPEG-encoding the same pages with poppler-cpp and
// libvips alone (goal: within 1.2 times). The first argument shrinks the photo count.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/gallery/presentation_fixtures.h"
#include "common/digest.h"
#include "common/image_compress.h"
#include "gallery/pdf_document.h"
#include "server_bench_support.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

constexpr int PDF_PAGES = 100;
constexpr int RUNS = 3;

fs::path scratch_folder() {
  fs::path folder = fs::temp_directory_path() / ("corvale-gallery-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

// A noisy 8-megapixel JPEG of about 3 MB; a block of grey `index` in a place of its own makes
// each one its own content.
std::string phone_photo(const vips::VImage& noise, int index) {
  vips::VImage mark = vips::VImage::black(48, 48, vips::VImage::option()->set("bands", 3)) + (index % 200);
  vips::VImage image = (noise + (index % 21 - 10)).insert(mark, (index * 48) % 3200, (index / 66) * 48)
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", 80));
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// The gallery body written straight to a file, one data URL after the other.
std::int64_t write_gallery_body(const fs::path& path, int count) {
  auto channel = [] {
    return vips::VImage::gaussnoise(3264, 2448, vips::VImage::option()->set("mean", 128)->set("sigma", 30));
  };
  vips::VImage noise = channel().bandjoin(channel()).bandjoin(channel());
  std::ofstream out(path, std::ios::binary);
  out << R"({"name": "Bench", "media": null, "imageItems": [)";
  std::int64_t source = 0;
  for (int i = 0; i < count; ++i) {
    std::string photo = phone_photo(noise, i);
    source += static_cast<std::int64_t>(photo.size());
    out << (i ? "," : "") << R"({"data": "data:image/jpeg;base64,)" << base64_encode(photo) << R"("})";
  }
  out << "]}";
  return source;
}

std::int64_t stored_jpeg_bytes(const fs::path& home) {
  std::int64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home))
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "images" &&
        entry.path().parent_path().parent_path().filename() == "lyrics-media")
      total += static_cast<std::int64_t>(entry.file_size());
  return total;
}

// A4 pages, each with a line of text and a 240 x 180 picture drawn over half the page.
std::string pdf_with_pictures(int pages) {
  std::string pixels;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 240; ++x) pixels += {static_cast<char>(x), static_cast<char>(y), static_cast<char>((x * y) & 0xff)};
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                   "<< /Type /XObject /Subtype /Image /Width 240 /Height 180 /ColorSpace /DeviceRGB "
                                   "/BitsPerComponent 8 /Length " + std::to_string(pixels.size()) + " >>\nstream\n" + pixels +
                                       "\nendstream"};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    int page = 5 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    std::string content = "q 400 0 0 300 97 300 cm /Im1 Do Q BT /F1 24 Tf 50 760 Td (Page " + std::to_string(i + 1) + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
                      "/XObject << /Im1 4 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return testing::pdf_document(objects);
}

// What the import does per page without the server: render into the 1920 x 1080 box, encode.
double library_pages_ms(const fs::path& pdf) {
  auto start = bench::Clock::now();
  gallery::OpenedPdf opened = gallery::open_pdf(pdf.string(), std::nullopt);
  for (int i = 0; i < opened.document->pages(); ++i) {
    std::unique_ptr<poppler::page> page(opened.document->create_page(i));
    gallery::PdfPageSize size = gallery::pdf_page_size(*page);
    gallery::RenderedPdfPage rendered = gallery::render_pdf_page(*page, std::min(1920 / size.width, 1080 / size.height));
    if (compress_display_jpeg_rgb(rendered.rgb, rendered.width, rendered.height).empty()) throw std::runtime_error("empty page");
  }
  return bench::elapsed_ms(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT("corvale-bench") != 0) return 1;
  int photos = argc > 1 ? std::atoi(argv[1]) : 200;
  fs::path folder = scratch_folder();
  fs::path body = folder / "gallery.json";
  std::int64_t source = write_gallery_body(body, photos);
  std::printf("(machine may be shared)\n%d photos, %.1f MiB of JPEG, %.1f MiB of JSON body\n", photos,
              static_cast<double>(source) / 1048576.0, static_cast<double>(fs::file_size(body)) / 1048576.0);
  {
    bench::ServerProgram server;
    bench::SampledPeak anonymous(server.pid(), "RssAnon:");
    bench::Timed upload = bench::timed(
        server, bench::upload_request("/api/lyrics/gallery", static_cast<std::int64_t>(fs::file_size(body)), "", "application/json"),
        body, {});
    double stored_mib = static_cast<double>(stored_jpeg_bytes(server.home())) / 1048576.0;
    double anonymous_mib = anonymous.stop_mib();
    std::printf("gallery upload: status %d, %.0f ms, peak above idle %.1f MiB (of it anonymous %.1f MiB; the rest is file-backed "
                "pages such as library code), stored JPEGs %.1f MiB; goal: peak <= %.1f MiB\n",
                upload.status, upload.ms, upload.peak_mib, anonymous_mib, stored_mib, stored_mib + 256);
    if (upload.status != 200) std::printf("reply: %s\n", upload.body.c_str());
  }
  fs::remove(body);

  fs::path pdf = folder / "pictures.pdf";
  std::ofstream(pdf, std::ios::binary) << pdf_with_pictures(PDF_PAGES);
  std::vector<double> route, library;
  {
    bench::ServerProgram server;
    for (int run = 0; run < RUNS; ++run) {
      bench::Timed imported = bench::timed(
          server,
          bench::upload_request("/api/lyrics/pdf?name=Bench", static_cast<std::int64_t>(fs::file_size(pdf)),
                                "X-Corvale-Conflict-Policy: replace\r\n", "application/pdf"),
          pdf, {});
      if (imported.status != 200) std::printf("PDF import failed: %d %s\n", imported.status, imported.body.c_str());
      route.push_back(imported.ms);
    }
  }
  for (int run = 0; run < RUNS; ++run) library.push_back(library_pages_ms(pdf));
  double best_route = *std::min_element(route.begin(), route.end()) / PDF_PAGES;
  double best_library = *std::min_element(library.begin(), library.end()) / PDF_PAGES;
  std::printf("PDF gallery, %d A4 pages with text and a picture (best of %d): route %.1f ms/page, library %.1f ms/page, "
              "ratio %.2f; goal: ratio <= 1.20\n",
              PDF_PAGES, RUNS, best_route, best_library, best_library > 0 ? best_route / best_library : 0.0);
  fs::remove_all(folder);
  return 0;
}
