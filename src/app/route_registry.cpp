#include "app/route_registry.h"

#include <mutex>

#include "scripture/bible_connections.h"
#include "web/handler.h"
#include "web/page_routes.h"
#include "web/program_routes.h"

namespace corvale {

void register_all_routes() {
  static std::once_flag once;
  std::call_once(once, [] {
    web::HANDLER_HOOKS.close_db = [] { scripture::close_db(); };
    web::register_program_routes();
    web::register_page_routes();
  });
}

}  // namespace corvale
