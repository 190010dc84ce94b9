#include "windows/display_errors.h"

namespace corvale::windows {

std::string_view windows_display_error_text(std::string_view code) {
  for (const auto& [name, message] : WINDOWS_DISPLAY_ERROR_TEXT)
    if (name == code) return message;
  return {};
}

}  // namespace corvale::windows
