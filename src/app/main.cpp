#include "app/application.h"

#ifdef CORVALE_FRONTEND_FROM_SOURCE
#include <optional>
#include <string>

#include "frontend_errors.h"
#include "page_composition.h"
#include "web/page_delivery.h"
#endif

int main(int argc, char** argv) {
#ifdef CORVALE_FRONTEND_FROM_SOURCE
  // A development build composes every page from the source tree when it is loaded, and
  // uses the embedded copy only while the tree cannot be read.
  corvale::web::SOURCE_RESOURCE_COMPOSER = [](const std::string& name) -> std::optional<std::string> {
    try {
      return corvale::frontend::load_source_resource(name);
    } catch (const corvale::frontend::FrontendReadError&) {
      return std::nullopt;
    }
  };
#endif
  return corvale::run_application(argc, argv);
}
