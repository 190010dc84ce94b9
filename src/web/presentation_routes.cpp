/*
 * Registers one gallery route and one text route per kind; the kind is both the end of the path
 * and the argument of the shared handler. The handlers ignore the JSON argument because their rows
 * in the route table read their own body.
 */
#include "web/presentation_routes.h"

#include "web/presentation_import_session.h"
#include "web/routes.h"

namespace corvale::web {

void register_presentation_routes() {
  for (const char* kind : {"pdf", "pptx", "keynote"})
    register_post_route(std::string("/api/lyrics/") + kind,
                        [kind = std::string(kind)](Handler& handler, const std::string&, const Json&) {
                          _handle_presentation_import(handler, kind);
                        });
  for (const char* kind : {"pdf", "pptx", "keynote"})
    register_post_route(std::string("/api/lyrics/text/") + kind,
                        [kind = std::string(kind)](Handler& handler, const std::string&, const Json&) {
                          _handle_presentation_text_import(handler, kind);
                        });
}

}  // namespace corvale::web
