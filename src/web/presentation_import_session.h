#pragma once
// What the two presentation import routes share once they hold the import lock: the request's
// media limits for the time of the import, the cleared cancel flag, and the upload, deleted when
// the session ends whatever way the import leaves.
#include <filesystem>
#include <optional>
#include <string>

#include "core/records.h"
#include "web/handler.h"

namespace corvale::web {

class PresentationImportSession {
 public:
  explicit PresentationImportSession(Handler& handler);
  ~PresentationImportSession();
  PresentationImportSession(const PresentationImportSession&) = delete;
  PresentationImportSession& operator=(const PresentationImportSession&) = delete;

  // The staged upload within the request's source limit, or none.
  std::optional<std::filesystem::path> read_upload(const std::string& suffix);

 private:
  Handler& handler_;
  LyricsMediaLimitsToken limit_token_;
  std::optional<std::filesystem::path> upload_;
};

// Performance protection, read under LYRICS_LOCK.
bool performance_protection_on();
// The two refusals after which the console asks for the PDF's password.
bool is_pdf_password_refusal(const std::string& error);

void _handle_presentation_text_import(Handler& handler, const std::string& kind);
void _handle_presentation_import(Handler& handler, const std::string& kind);

}  // namespace corvale::web
