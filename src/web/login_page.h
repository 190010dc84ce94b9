#pragma once
// The refusal of a request that failed its authorisation: the console-busy reply while another
// browser holds the console, the login page for a page request, and the JSON 401 otherwise.
#include <functional>
#include <string>
#include <string_view>

#include "web/handler.h"

namespace corvale::web {

// The login page of a scope ("access" or "display") in a page language, its placeholders
// filled in their fixed order.
std::string fill_login_page(std::string_view scope, std::string_view language);

// The whole console-busy page, given the lease endpoint and the page language. The lease
// component installs the full page; without it a plain page says the console is in use.
inline std::function<std::string(const std::string& endpoint, const std::string& language)> CONSOLE_BUSY_PAGE;

// The 426 page of a page request that a reverse proxy forwarded without HTTPS, in the page
// language of the request.
void send_plain_proxy_page(Handler& handler);

// The page form of Handler::_unauthorized; installed as its hook by register_page_routes.
void send_unauthorized_page(Handler& handler, std::string_view scope, bool busy);

}  // namespace corvale::web
