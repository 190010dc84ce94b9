#pragma once
// The newcomer registration page: the template filled for one language, with the login
// cool-down, the install tags and the row editor in place.
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::web::newcomer_registration {

// `language` outside the three gives the "zh-Hans" page. `app_name` is inserted as it is:
// callers pass only the fixed application names.
std::string render_page(std::string_view base_path, std::string_view app_name, std::string_view language = "zh-Hans");

}  // namespace corvale::web::newcomer_registration
