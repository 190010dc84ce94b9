#pragma once
// Page delivery: the one loader of frontend resources, the Accept-Encoding test and the gzip
// cache of finished pages, and the reply that sends a console, display or feature page with
// its placeholders filled.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "web/handler.h"

namespace corvale::web {

// The composer of a development build, installed by its main before the load phase: the
// resource composed from the source tree, or nullopt when the tree cannot be read; it throws
// for a resource it cannot compose. A packaged build has none.
using SourceResourceComposer = std::function<std::optional<std::string>(const std::string& name)>;
inline SourceResourceComposer SOURCE_RESOURCE_COMPOSER;

// True in a packaged build (no composer): only the embedded page table is read, never a
// source tree beside the program.
bool _is_compiled_app();

// The text of a frontend resource. A development build falls back to the embedded table
// only when the source tree cannot be read; every other failure reaches the caller.
std::string load_frontend_resource(const std::string& name);

// Whether an Accept-Encoding value admits gzip: the explicit "gzip" record, else "*", must have
// a quality above 0. Qualities are read strictly as decimal numbers ("inf", "nan", "0x1" are 0).
bool _accepts_gzip(const std::optional<std::string>& value);

// The gzip member of a finished page (level 6, no name, time 0), cached by the SHA-256 of the
// page bytes; at most _HTML_GZIP_CACHE_LIMIT pages, the oldest inserted leaving first.
inline constexpr std::size_t _HTML_GZIP_CACHE_LIMIT = 8;
std::string _gzip_html(std::string_view data);
std::size_t html_gzip_cache_size_for_tests();
bool html_gzip_cache_holds_for_tests(std::string_view data);
void clear_html_gzip_cache_for_tests();  // tests

// The console-lock widget pasted before "</body>" of a console page, given the lease endpoint
// and the lease as this browser sees it. Installed by the lease component; empty without it.
inline std::function<std::string(const std::string& endpoint, const Json& state)> CONSOLE_LOCK_WIDGET;

// Fills the page's placeholders for this request and sends it (200, gzip when accepted, Vary
// always). Console paths get the console-lock widget before "</body>" and, for a browser
// without a valid console token, a new console-lock cookie.
void send_page(Handler& handler, const std::string& html);

// Every template must hold exactly one "</body>", where the widget goes. Throws
// std::runtime_error naming the template otherwise.
void check_page_body_markers();

}  // namespace corvale::web
