#include "windows/display_errors.h"

#include <string>

namespace corvale::windows {

namespace {

// The message of a code; the empty text for an unknown code.
std::string_view windows_display_error_text(std::string_view code) {
  for (const auto& [name, message] : WINDOWS_DISPLAY_ERROR_TEXT)
    if (name == code) return message;
  return {};
}

}  // namespace

DisplayReply _windows_display_error(std::string_view code, int status) {
  std::string_view message = windows_display_error_text(code);
  if (message.empty()) message = windows_display_error_text("launch_failed");
  return {Json{{"ok", false}, {"errorCode", std::string(code)}, {"error", std::string(message)}}, status};
}

}  // namespace corvale::windows
