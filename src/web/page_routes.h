#pragma once
// The routes right behind the authorisation gate: the key exchange of a page address, the QR
// code images and the three pages. register_page_routes installs them with the public routes
// and the login page once, before the server accepts requests.
#include <string>
#include <string_view>

#include "web/handler.h"

namespace corvale::web {

// The four page paths: refusals there are pages, and only they exchange a "key".
bool page_path(const std::string& route);

// Paths answered with a page when the request is admitted: the consoles, the display, and the
// pages of the intercom, the music remote, the screen share and the newcomers' form.
bool serves_page(std::string_view route);

// The one reader of the "key" parameter: on a page path of a direct (not proxied) request, a
// key that matches the page's password is exchanged for session cookies with a 303 to the
// page's own address without any query, even when the gate would have refused the request.
// A wrong key counts one failure under the page's own limiter key ("display:" or "access:"
// and the client address). True when it answered.
bool page_key_exchange(Handler& handler, const std::string& route, const QueryParams& params);

// Checks the page templates and registers every route of page delivery. Throws std::runtime_error when a template lacks its one "</body>".
void register_page_routes();

}  // namespace corvale::web
