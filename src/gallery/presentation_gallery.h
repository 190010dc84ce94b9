#pragma once
// Presentation pages as one gallery of the active playlist: the PDF converter, the Keynote and
// PowerPoint converters, and the shared last steps (size limits, labels, save, statistics).
// Nothing is stored before the save, so every refusal leaves the library and the media folder
// as they were.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::gallery {

// (result, error, status, count): the saved gallery's summary with "_importStats", or the
// choice or skip form of the target; else none with the message and HTTP status. The count is
// the number of pages or slides.
struct PresentationImportResult {
  std::optional<Json> result;
  std::string error;
  int status = 200;
  int count = 0;
};

PresentationImportResult import_pdf_gallery(const std::string& pdf_path, const Json& name,
                                            const std::optional<std::string>& password,
                                            const std::string& conflict_policy = "");
PresentationImportResult import_keynote_gallery(const std::string& keynote_path, const Json& name,
                                                const std::string& conflict_policy = "");
// Slide images of PowerPoint files need PowerPoint, on Windows; elsewhere this answers 404 at once.
PresentationImportResult import_pptx_gallery(const std::string& pptx_path, const Json& name,
                                             const std::string& conflict_policy = "");

}  // namespace corvale::gallery
