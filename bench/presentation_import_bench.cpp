// Presentation import figures: the text of a 240-slide PPTX and of a 960-page PDF (goals: under
// 1 s and under 5 s), and the PDF gallery conversion of A4 pages with text, per page, beside
// rendering and JPEG-encoding the same pages with poppler-cpp and libvips alone.
#include <benchmark/benchmark.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "../tests/gallery/presentation_fixtures.h"
#include "common/image_compress.h"
#include "gallery/pdf_document.h"
#include "gallery/pdf_text.h"
#include "gallery/pptx_text.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

fs::path bench_file(const std::string& name) { return fs::temp_directory_path() / ("corvale-bench-" + name); }

const std::string& pptx_240() {
  static const std::string path = [] {
    std::vector<std::string> slides;
    std::vector<int> order;
    for (int i = 0; i < 240; ++i) {
      slides.push_back(testing::pptx_slide({{"Verse ", std::to_string(i)}, {"Amazing grace how sweet the sound"}, {"That saved a wretch like me"}}));
      order.push_back(i);
    }
    std::string file = bench_file("240.pptx").string();
    testing::write_zip(file, testing::pptx_entries(slides, order));
    return file;
  }();
  return path;
}

const std::string& pdf_pages(int count) {
  static std::map<int, std::string> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  std::vector<testing::PdfPageLayout> pages;
  for (int i = 0; i < count; ++i) pages.push_back({{"Page " + std::to_string(i), "Amazing grace", "how sweet the sound"}});
  std::string file = bench_file(std::to_string(count) + ".pdf").string();
  testing::write_fixture(file, testing::pdf_bytes(pages));
  return made.emplace(count, file).first->second;
}

void PptxText240Slides(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gallery::extract_pptx_text(pptx_240()));
}
BENCHMARK(PptxText240Slides)->Unit(benchmark::kMillisecond);

void PdfText960Pages(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gallery::extract_pdf_text(pdf_pages(960)));
}
BENCHMARK(PdfText960Pages)->Unit(benchmark::kMillisecond);

// The conversion loop of the gallery import without the store: render into the box, encode.
void PdfGalleryPages(benchmark::State& state) {
  gallery::OpenedPdf opened = gallery::open_pdf(pdf_pages(10), std::nullopt);
  for (auto _ : state)
    for (int i = 0; i < 10; ++i) {
      std::unique_ptr<poppler::page> page(opened.document->create_page(i));
      gallery::PdfPageSize size = gallery::pdf_page_size(*page);
      gallery::RenderedPdfPage rendered = gallery::render_pdf_page(*page, std::min(1920 / size.width, 1080 / size.height));
      benchmark::DoNotOptimize(compress_display_jpeg_rgb(rendered.rgb, rendered.width, rendered.height));
    }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(PdfGalleryPages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
