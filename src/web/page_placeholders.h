#pragma once
// The page placeholders: the fixed, ordered substitutions that turn a page template into the
// page one request receives. A snippet inserted early may carry placeholders a later step
// fills, so the order is part of the contract.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "web/handler.h"

namespace corvale::web {

inline constexpr std::string_view DEFAULT_SANS_FONT_SC =
    "'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC', 'Noto Sans SC', 'Source Han Sans SC', sans-serif";
inline constexpr std::string_view DEFAULT_SANS_FONT_TC =
    "'PingFang TC', 'Microsoft JhengHei', 'Noto Sans CJK TC', 'Noto Sans TC', 'Source Han Sans TC', sans-serif";
inline constexpr std::string_view DEFAULT_SANS_FONT_EN =
    "'Helvetica Neue', Arial, Helvetica, 'Liberation Sans', 'DejaVu Sans', sans-serif";

// What the per-request placeholders depend on.
struct PageRequestFacts {
  bool direct_https = false;   // this process serves TLS and the request did not come through the proxy
  bool local_exempt = false;   // a direct loopback request that needs no password
  LyricsMediaLimits media = LYRICS_MEDIA_REMOTE_LIMITS;
  std::int64_t import_source_limit = 0;  // bytes
};
PageRequestFacts page_request_facts(const Handler& handler);

// (placeholder, value) pairs in their order of substitution; every placeholder begins with "__".
using PlaceholderSteps = std::vector<std::pair<std::string, std::string>>;
// The text after every step, each replacing its placeholder at every occurrence as plain text,
// in order: a value carries placeholders of later steps filled and those of earlier ones as
// they are. Made in one walk over the text.
std::string fill_placeholder_steps(std::string_view text, const PlaceholderSteps& steps);
// The same over the concatenation of the pieces, without making it first.
std::string fill_placeholder_steps(std::span<const std::string_view> pieces, const PlaceholderSteps& steps);

// The page's steps in their order of substitution.
PlaceholderSteps page_placeholder_steps(const PageRequestFacts& facts);
// Every page step applied to the page.
std::string fill_page_placeholders(std::string_view page, const PageRequestFacts& facts);

}  // namespace corvale::web
