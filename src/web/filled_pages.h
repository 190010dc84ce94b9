#pragma once
// The last page filled from each route's template. A fill depends on nothing but the pieces and
// the steps' values, which cost little to make per request, while the fill of a console page
// makes and frees a megabyte: a page is filled again only when one of them changed.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "web/page_placeholders.h"

namespace corvale::web {

// The pieces filled by the steps, as fill_placeholder_steps gives them. The page last filled under
// `key` is handed out again while every piece and every step (placeholder and value) is equal;
// it is never changed, so requests share it without a copy.
std::shared_ptr<const std::string> filled_page(std::string_view key, std::span<const std::string_view> pieces,
                                               PlaceholderSteps steps);

}  // namespace corvale::web
