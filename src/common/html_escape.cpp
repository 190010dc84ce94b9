/*
 * Escapes in one pass over the input, so the ampersands of the references it writes are never
 * escaped a second time.
 */
#include "common/html_escape.h"

namespace corvale {

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace corvale
