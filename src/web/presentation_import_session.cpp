/*
 * Holds the set-up and clean-up of one presentation import, plus two small checks used by both
 * import routes. The constructor installs the request's media limits and clears the cancel flag,
 * read_upload stages the file, and the destructor restores the limits and deletes it.
 */
#include "web/presentation_import_session.h"

#include <mutex>

#include "gallery/pdf_document.h"
#include "web/backup_guard.h"

namespace corvale::web {

PresentationImportSession::PresentationImportSession(Handler& handler)
    : handler_(handler), limit_token_(set_active_lyrics_media_limits(handler._lyrics_media_limits())) {
  PRESENTATION_IMPORT_CANCEL.clear();
}

PresentationImportSession::~PresentationImportSession() {
  reset_active_lyrics_media_limits(limit_token_);
  if (upload_) _discard_temp_file(*upload_);
}

std::optional<std::filesystem::path> PresentationImportSession::read_upload(const std::string& suffix) {
  // Remembered in the session so that the destructor finds the file; without an upload it has
  // nothing to delete.
  upload_ = handler_._read_upload_to_temp(handler_._lyrics_import_source_limit(), suffix);
  return upload_;
}

bool performance_protection_on() {
  std::lock_guard guard(LYRICS_LOCK);
  return truthy(member(LYRICS, "performanceLocked"));
}

bool is_pdf_password_refusal(const std::string& error) {
  return error == gallery::PDF_PASSWORD_NEEDED || error == gallery::PDF_PASSWORD_WRONG;
}

}  // namespace corvale::web
