// Gallery media figures: the display-form compression of a 12-megapixel EXIF-6 JPEG and a
// 4000 x 3000 RGBA PNG beside libvips's own thumbnail of the same file into the same box and
// quality; the public form of a 960-image gallery with sizes cached and with an empty cache,
// beside a plain deep copy of the same record (the least any public form costs); and a
// confirmed cleanup over 10,000 stored files of which 1,000 are unreferenced. The ratios of
// each conversion to its plain thumbnail and of the public form to the copy close the output. The process's
// peak resident memory is reported after each benchmark (run one benchmark per process, a second
// time once the inputs are cached, for the conversion's own peak).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <vips/vips8>

#include <filesystem>
#include <functional>
#include <string>

#include "common/atomic_file.h"
#include "common/image_compress.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "lyrics/media_cleanup.h"
#include "lyrics/media_records.h"
#include "lyrics/media_store.h"
#include "ratio_report.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string encoded(const vips::VImage& image, const char* suffix) {
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(suffix, &buffer, &length);
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// A noisy picture, so the encoders have real work.
vips::VImage picture(int bands) {
  static const bool started = VIPS_INIT("corvale-bench") == 0;
  if (!started) throw std::runtime_error("the image library failed to start");
  return vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("mean", 128)->set("sigma", 40))
      .bandjoin(std::vector<double>(static_cast<std::size_t>(bands - 1), 200))
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Inputs are kept in the temporary folder, so a later run measures the conversion's peak memory
// without the cost of making them.
std::string input_file(const char* name, const std::function<std::string()>& make) {
  fs::path path = fs::temp_directory_path() / name;
  if (fs::exists(path)) return read_file(path);
  std::string bytes = make();
  write_file_atomic(path, bytes);
  return bytes;
}

const std::string& exif6_jpeg() {
  static const std::string jpeg = input_file("corvale-media-bench-exif6.jpg", [] {
    vips::VImage image = picture(3).copy();
    image.set("orientation", 6);
    return encoded(image, ".jpg");
  });
  return jpeg;
}

const std::string& rgba_png() {
  static const std::string png = input_file("corvale-media-bench-rgba.png", [] { return encoded(picture(4), ".png"); });
  return png;
}

void compress(benchmark::State& state, const std::string& input) {
  for (auto _ : state) benchmark::DoNotOptimize(compress_display_jpeg(input));
  state.counters["peak_rss_mib"] = peak_mib();
}

void plain_thumbnail(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    VipsBlob* blob = vips_blob_new(nullptr, input.data(), input.size());
    vips::VImage image = vips::VImage::thumbnail_buffer(
        blob, 1920, vips::VImage::option()->set("height", 1080)->set("size", VIPS_SIZE_DOWN));
    vips_area_unref(VIPS_AREA(blob));
    if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    benchmark::DoNotOptimize(encoded(image.cast(VIPS_FORMAT_UCHAR), ".jpg[Q=75,optimize_coding,interlace,strip]"));
  }
  state.counters["peak_rss_mib"] = peak_mib();
}

void BM_CompressExif6Jpeg(benchmark::State& state) { compress(state, exif6_jpeg()); }
void BM_PlainThumbnailExif6Jpeg(benchmark::State& state) { plain_thumbnail(state, exif6_jpeg()); }
void BM_CompressRgbaPng(benchmark::State& state) { compress(state, rgba_png()); }
void BM_PlainThumbnailRgbaPng(benchmark::State& state) { plain_thumbnail(state, rgba_png()); }

struct Instance {
  Instance() {
    run_load_phase({});
    folder = fs::temp_directory_path() / ("corvale-media-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    DATA_PATH = (folder / "corvale-store.json").string();
  }
  ~Instance() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

Json gallery_of(int count) {
  Json images = Json::array();
  std::lock_guard guard(SAVE_IO_LOCK);
  for (int i = 0; i < count; ++i) {
    auto stored = lyrics::save_lyrics_media_image("\xFF\xD8\xFF picture " + std::to_string(i));
    images.push_back(Json{{"mediaId", stored.id}, {"revision", stored.revision}});
  }
  return Json{{"images", images}};
}

void BM_PublicMediaCached(benchmark::State& state) {
  Instance instance;
  Json media = gallery_of(960);
  lyrics::_lyrics_public_media(media);
  for (auto _ : state) benchmark::DoNotOptimize(lyrics::_lyrics_public_media(media));
}

void BM_CopyOfMedia(benchmark::State& state) {
  Instance instance;
  Json media = gallery_of(960);
  for (auto _ : state) benchmark::DoNotOptimize(Json(media));
}

void BM_PublicMediaEmptyCache(benchmark::State& state) {
  Instance instance;
  Json media = gallery_of(960);
  for (auto _ : state) {
    state.PauseTiming();
    for (const Json& image : media["images"]) lyrics::drop_lyrics_media_sizes(image["mediaId"].get<std::string>());
    state.ResumeTiming();
    benchmark::DoNotOptimize(lyrics::_lyrics_public_media(media));
  }
}

void BM_CleanupTenThousandFiles(benchmark::State& state) {
  Instance instance;
  Json referenced = gallery_of(9000);
  LYRICS["playlists"] = Json::array({Json{{"id", "p"}, {"songs", {Json{{"type", "image"}, {"media", referenced}}}}}});
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i)
      write_file_atomic(fs::path(lyrics::lyrics_media_images_dir()) / (std::string(24, 'e') + std::to_string(10000000 + i) + ".jpg"), "x");
    state.ResumeTiming();
    auto result = lyrics::cleanup_unused_lyrics_media(true);
    if (result.removed_count != 1000) state.SkipWithError("the cleanup did not remove the 1000 unreferenced files");
  }
}

}  // namespace

BENCHMARK(BM_CompressExif6Jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainThumbnailExif6Jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressRgbaPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainThumbnailRgbaPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublicMediaCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOfMedia)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublicMediaEmptyCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CleanupTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReport& report) {
    using R = bench::RatioReport;
    R::ratio("display form / plain thumbnail, EXIF-6 JPEG (processor)", report.cpu("BM_CompressExif6Jpeg"),
             report.cpu("BM_PlainThumbnailExif6Jpeg"));
    R::ratio("display form / plain thumbnail, RGBA PNG (processor)", report.cpu("BM_CompressRgbaPng"),
             report.cpu("BM_PlainThumbnailRgbaPng"));
    R::ratio("public media of 960 images, cached / copy (processor)", report.cpu("BM_PublicMediaCached"),
             report.cpu("BM_CopyOfMedia"));
  });
}
