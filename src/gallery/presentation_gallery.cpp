/*
 * Turns the pages of a PDF or the slides of a Keynote file into compressed JPEG images and saves
 * them as one gallery. The PDF and Keynote importers first resolve the name and conflict policy,
 * and return early if a choice is needed or the item is skipped. They then convert image by image,
 * testing for cancellation and size limits along the way, and hand the finished images to a shared
 * save step. Refusals come back as a message with an HTTP status and a page count.
 */
#include "gallery/presentation_gallery.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "common/image_compress.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "gallery/gallery_save.h"
#include "gallery/keynote_export.h"
#include "gallery/keynote_import.h"
#include "gallery/pdf_document.h"
#include "gallery/presentation_target.h"

namespace corvale::gallery {

namespace {

constexpr double _MAX_PDF_PAGE_SIDE = 100000;

PresentationImportResult _import_refusal(std::string error, int status, int count) {
  return {std::nullopt, std::move(error), status, count};
}

std::string _page_too_large(std::size_t number, const LyricsMediaLimits& limits) {
  return "第 " + std::to_string(number) + " 页转换后的图片超过 " + std::to_string(limits.image_mb) + " MB";
}

// Tests one more compressed image against the per-image limit and the running total.
std::optional<std::string> _size_refusal(const std::string& bytes, std::size_t number, std::int64_t& total,
                                         const LyricsMediaLimits& limits) {
  // An empty image gets the same message as an oversized one. The total grows only after this
  // test, so an image refused here is not added to it.
  if (bytes.empty() || static_cast<std::int64_t>(bytes.size()) > limits.image) return _page_too_large(number, limits);
  total += static_cast<std::int64_t>(bytes.size());
  // Reaching the limit exactly is allowed: with a total limit of 10, sizes 6 and 4 pass, while 6
  // and 5 stop at the second image.
  if (total > limits.total) return _presentation_total_size_error();
  return std::nullopt;
}

// The cut counts code points, so a multi-byte character is not split. A name that is blank after
// trimming becomes the fallback.
std::string _gallery_name(const Json& name, const char* fallback) {
  std::string clean = cut_code_points(trim(value_text(name)), MAX_GALLERY_NAME_LENGTH);
  return clean.empty() ? fallback : clean;
}

// The choice and skip forms are final answers, not save targets. Callers must test this before
// they read "name", which the choice form does not have.
bool _ends_before_conversion(const Json& target) {
  return truthy(member(target, "requiresChoice")) || truthy(member(target, "skipped"));
}

std::string _read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Both failures here use ImageConversionError, so the image loop reports them like a failed
  // compression, with 422.
  if (!in) throw ImageConversionError("cannot open " + path.filename().string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ImageConversionError("cannot read " + path.filename().string());
  return bytes;
}

// The per-image and total limits, labels "<name> <n>", the save over the target, the statistics.
PresentationImportResult _save_presentation_gallery_data(const std::vector<std::string>& image_data,
                                                         const std::string& gallery_name, int page_count,
                                                         const Json& target) {
  const LyricsMediaLimits limits = ACTIVE_LYRICS_MEDIA_LIMITS;
  std::vector<NewGalleryImage> new_images;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < image_data.size(); ++i) {
    // The importers have already run this test while converting, in order to stop early. Here the
    // sum starts again from zero over the full set.
    if (auto refusal = _size_refusal(image_data[i], i + 1, total, limits)) return _import_refusal(*refusal, 400, page_count);
    new_images.emplace_back(image_data[i], Json{{"label", gallery_name + " " + std::to_string(i + 1)}});
  }
  // A target that is not an object counts as an empty one. The const reference keeps the
  // conditional's temporary alive to the end of the function.
  const Json& resolution = target.is_object() ? target : Json::object();
  GallerySaveOptions options;
  // Only a JSON boolean true asks for a type replacement; the number 1 does not compare equal to
  // it.
  options.replace_type = member(resolution, "replaceType") == Json(true);
  options.limits = limits;
  GallerySaveResult saved = save_lyrics_gallery(member(resolution, "songId"), Json(gallery_name),
                                                Json{{"images", Json::array()}}, std::move(new_images), options);
  if (!saved.gallery) return _import_refusal(saved.error, saved.status, page_count);
  Json stats = Json::object();
  // These counts come from the resolved target, not from the save. A rename, for example, brings
  // duplicateCount 1, renamedCount 1 and zeros for the rest.
  for (const char* key : {"duplicateCount", "replacedCount", "renamedCount", "skippedCount", "protectedCount"})
    stats[key] = safe_int(member(resolution, key), 0);
  (*saved.gallery)["_importStats"] = std::move(stats);
  return {std::move(saved.gallery), {}, 200, page_count};
}

// Compresses each file in order (cancel tested before each), then saves.
PresentationImportResult _save_presentation_gallery_images(const std::vector<std::filesystem::path>& image_paths,
                                                           const std::string& gallery_name, const std::string& kind,
                                                           const Json& target) {
  const LyricsMediaLimits limits = ACTIVE_LYRICS_MEDIA_LIMITS;
  const int count = static_cast<int>(image_paths.size());
  std::vector<std::string> compressed;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < image_paths.size(); ++i) {
    if (PRESENTATION_IMPORT_CANCEL.is_set()) return _import_refusal("导入已停止", 409, count);
    std::string bytes;
    try {
      bytes = compress_display_jpeg(_read_whole_file(image_paths[i]));
    } catch (const ImageConversionError&) {
      return _import_refusal("压缩 " + kind + " 图片失败", 422, count);
    }
    if (auto refusal = _size_refusal(bytes, i + 1, total, limits)) return _import_refusal(*refusal, 400, count);
    compressed.push_back(std::move(bytes));
  }
  return _save_presentation_gallery_data(compressed, gallery_name, count, target);
}

}  // namespace

PresentationImportResult import_pdf_gallery(const std::string& pdf_path, const Json& name,
                                            const std::optional<std::string>& password,
                                            const std::string& conflict_policy) {
  const LyricsMediaLimits limits = ACTIVE_LYRICS_MEDIA_LIMITS;
  // The target is resolved before the file is opened, so an invalid policy or an item to be
  // skipped costs no conversion. These early returns carry a count of 0.
  PresentationTarget resolved = _resolve_presentation_gallery_target(Json(_gallery_name(name, "PDF")), Json(conflict_policy));
  if (!resolved.target) return _import_refusal(resolved.error, 400, 0);
  if (_ends_before_conversion(*resolved.target)) return {std::move(resolved.target), {}, 200, 0};
  const std::string gallery_name = member(*resolved.target, "name").get<std::string>();

  if (!pdf_marker_in_head(pdf_path)) return _import_refusal(PDF_INVALID, 400, 0);
  OpenedPdf opened = open_pdf(pdf_path, password);
  if (!opened.document) return _import_refusal(opened.error, opened.status, 0);
  const int page_count = opened.document->pages();
  if (page_count < 1) return _import_refusal("PDF 文件没有页面", 400, 0);
  if (page_count > limits.images)
    return _import_refusal("PDF 最多只能包含 " + std::to_string(limits.images) + " 页", 400, page_count);

  std::vector<std::string> compressed;
  std::int64_t total = 0;
  for (int index = 0; index < page_count; ++index) {
    if (PRESENTATION_IMPORT_CANCEL.is_set()) return _import_refusal("导入已停止", 409, page_count);
    std::string bytes;
    try {
      std::unique_ptr<poppler::page> page(opened.document->create_page(index));
      if (!page) throw std::runtime_error("page cannot be loaded");
      PdfPageSize size = pdf_page_size(*page);
      // The negated form also refuses NaN, for which these comparisons are false.
      if (!(size.width > 0 && size.width <= _MAX_PDF_PAGE_SIDE && size.height > 0 && size.height <= _MAX_PDF_PAGE_SIDE))
        return _import_refusal("PDF 第 " + std::to_string(index + 1) + " 页尺寸无效", 400, page_count);
      // The smaller ratio keeps the proportions and fits both limits: with ratios 2 and 1.5 the
      // page is drawn at 1.5. A ratio above 1 enlarges a small page.
      double scale = std::min(PRESENTATION_IMAGE_MAX_WIDTH / size.width, PRESENTATION_IMAGE_MAX_HEIGHT / size.height);
      RenderedPdfPage rendered = render_pdf_page(*page, scale);
      // Only the rendered pixels are needed from here, so the page is released before the
      // compression.
      page.reset();
      bytes = compress_display_jpeg_rgb(rendered.rgb, rendered.width, rendered.height);
    } catch (const std::runtime_error&) {
      return _import_refusal("转换 PDF 失败，请确认文件可以正常打开", 422, page_count);
    }
    // Testing inside the loop ends the import at the first page over a limit, before later pages
    // are rendered. The message counts pages from 1, the index from 0.
    if (auto refusal = _size_refusal(bytes, static_cast<std::size_t>(index) + 1, total, limits))
      return _import_refusal(*refusal, 400, page_count);
    compressed.push_back(std::move(bytes));
  }
  // The save needs only the compressed images, so the document is released first.
  opened.document.reset();
  return _save_presentation_gallery_data(compressed, gallery_name, page_count, *resolved.target);
}

PresentationImportResult import_keynote_gallery(const std::string& keynote_path, const Json& name,
                                                const std::string& conflict_policy) {
  const LyricsMediaLimits limits = ACTIVE_LYRICS_MEDIA_LIMITS;
  PresentationTarget resolved =
      _resolve_presentation_gallery_target(Json(_gallery_name(name, "Keynote")), Json(conflict_policy));
  if (!resolved.target) return _import_refusal(resolved.error, 400, 0);
  if (_ends_before_conversion(*resolved.target)) return {std::move(resolved.target), {}, 200, 0};
  const std::string gallery_name = member(*resolved.target, "name").get<std::string>();

  // The exported images lie in this folder and are read by the save step at the end, so the object
  // must stay in scope until the function returns.
  TemporaryFolder folder("corvale-keynote-");
  if (PRESENTATION_IMPORT_CANCEL.is_set()) return _import_refusal("导入已停止", 409, 0);
  KeynoteExportResult exported = _run_keynote_export(keynote_path, (folder.path() / "slides").string());
  if (exported.error) return _import_refusal(*exported.error, exported.status, exported.slide_count);
  std::vector<std::filesystem::path> images = keynote_slide_images(folder.path());
  const int found = static_cast<int>(images.size());
  if (images.empty()) return _import_refusal("Keynote 文件没有可导入的幻灯片", 400, 0);
  // A reported count of 0 skips this comparison. Otherwise a report of 12 slides with 11 images
  // found gives 422 and count 11, and nothing is saved.
  if (exported.slide_count != 0 && found != exported.slide_count)
    return _import_refusal("Keynote 导出的幻灯片数量不完整，请重试", 422, found);
  if (found > limits.images)
    return _import_refusal("Keynote 最多只能包含 " + std::to_string(limits.images) + " 页", 400, found);
  return _save_presentation_gallery_images(images, gallery_name, "Keynote", *resolved.target);
}

// The path is not opened and the policy is not checked, so even an unknown policy gets this 404.
PresentationImportResult import_pptx_gallery(const std::string&, const Json&, const std::string&) {
  return _import_refusal("仅 Windows 支持导入 PPTX", 404, 0);
}

}  // namespace corvale::gallery
