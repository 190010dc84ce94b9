#pragma once
// Text made safe for HTML element content and quoted attribute values.
#include <string>
#include <string_view>

namespace corvale {

// "&", "<", ">", the double and the single quote as character references.
std::string html_escape(std::string_view text);

}  // namespace corvale
