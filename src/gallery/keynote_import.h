#pragma once
// Keynote files as text or as a gallery: Keynote exports into a private temporary folder of the
// call's own, removed on every way out; slide images are taken in the natural order of their names.
#include <filesystem>
#include <string>
#include <vector>

#include "gallery/presentation_text.h"

namespace corvale::gallery {

// A fresh owner-only folder "<prefix><random>" in the system temporary folder, removed with
// everything in it when the guard goes. Throws std::system_error when it cannot be made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True when `a` comes before `b` by the slide order of base names: runs of digits by their value
// (compared as digit strings, so no length overflows), other text case-folded.
bool slide_name_before(const std::string& a, const std::string& b);

// The image files (".jpg", ".jpeg", ".png", any case) anywhere below `root`, in slide order.
std::vector<std::filesystem::path> keynote_slide_images(const std::filesystem::path& root);

PresentationTextResult extract_keynote_text(const std::string& keynote_path);

}  // namespace corvale::gallery
