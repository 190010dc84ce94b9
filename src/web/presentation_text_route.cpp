/*
 * Extracts the text lines of an uploaded PDF, PPTX or Keynote file and returns them in the reply,
 * without writing to the lyrics library here. Format, password and performance protection are
 * checked first; then the import lock is taken, the session stages the upload and the extractor of
 * the kind runs. The lock is the one the gallery import uses, because both work with the same
 * cancel flag and active media limits.
 */
#include <mutex>

#include "core/records.h"
#include "gallery/keynote_import.h"
#include "gallery/pdf_text.h"
#include "gallery/pptx_text.h"
#include "gallery/presentation_target.h"
#include "web/presentation_import_session.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

struct TextFormat {
  const char* label;
  const char* suffix;
};

std::optional<TextFormat> _text_format(const std::string& kind) {
  if (kind == "pdf") return TextFormat{"PDF", ".pdf"};
  if (kind == "pptx") return TextFormat{"PPTX", ".pptx"};
  if (kind == "keynote") return TextFormat{"Keynote", ".key"};
  return std::nullopt;
}

void _refuse_presentation(Handler& handler, int status, const std::string& error) {
  handler._json(Json{{"ok", false}, {"error", error}}, status);
}

}  // namespace

void _handle_presentation_text_import(Handler& handler, const std::string& kind) {
  std::optional<TextFormat> format = _text_format(kind);
  if (!format) return _refuse_presentation(handler, 400, "未知文本文件格式");
  gallery::PdfPassword password;
  if (kind == "pdf") {
    password = gallery::_decode_pdf_password(handler.header("X-Corvale-PDF-Password"));
    if (!password.error.empty()) return _refuse_presentation(handler, 400, password.error);
  }
  if (performance_protection_on()) return _refuse_presentation(handler, 423, "演出保护已开启");
  // Taken before the session and released after it, so limits, cancel flag and staged file are
  // handled by one import at a time. A busy lock means 409 without waiting.
  std::unique_lock import_lock(PRESENTATION_IMPORT_LOCK, std::try_to_lock);
  if (!import_lock.owns_lock()) return _refuse_presentation(handler, 409, "另一个文件正在导入");

  PresentationImportSession session(handler);
  auto upload = session.read_upload(format->suffix);
  if (!upload) return _refuse_presentation(handler, 400, std::string(format->label) + " 文件为空或超过 " + handler._lyrics_import_source_limit_label());
  gallery::PresentationTextResult result;
  if (kind == "pdf") result = gallery::extract_pdf_text(upload->string(), password.password);
  else if (kind == "pptx") result = gallery::extract_pptx_text(upload->string());
  else result = gallery::extract_keynote_text(upload->string());

  if (!result.error.empty()) {
    Json reply{{"ok", false}, {"error", result.error}};
    if (kind == "pdf" && is_pdf_password_refusal(result.error)) reply["passwordRequired"] = true;
    return handler._json(reply, result.status);
  }
  // Reached only without an error, where the lines are expected to be set. A file without text
  // counts as success: the reply has "skipped" and the reason "noText" instead of an empty list.
  if (result.lines->empty())
    return handler._json(Json{{"ok", true}, {"skipped", true}, {"reason", "noText"}, {"pageCount", result.count}});
  handler._json(Json{{"ok", true}, {"lines", *result.lines}, {"pageCount", result.count}});
}

}  // namespace corvale::web
