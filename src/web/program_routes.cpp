/*
 * Registers the routes that end or restart the program, cancel an import and drive the Windows
 * display window. Restart and quit share one path: caller check, save, reply, then the stop on a
 * thread of its own. The cancel route only raises a flag that the import session clears at its
 * start.
 */
#include "web/program_routes.h"

#include <thread>

#include "core/records.h"
#include "store/settings_save.h"
#include "web/routes.h"
#include "windows/display_requests.h"

namespace corvale::web {

namespace {

// Saves first, so that nothing is lost when the program goes away; a failed save keeps it running.
void _stop_program(Handler& handler, bool restart, const std::function<void()>& stop_serving) {
  // Console authorisation is not enough here: a caller that is not exempt as local gets 403 before
  // anything is saved.
  if (!handler._local_exempt()) {
    handler._json(Json{{"ok", false},
                       {"error", restart ? "Program restart is available only on the local console."
                                         : "Program exit is available only on the local console."}},
                  403);
    return;
  }
  try {
    store::flush_save(true);
  } catch (const std::exception&) {
    handler._json(Json{{"ok", false}, {"error", "保存失败，程序尚未关闭，请检查磁盘后重试"}}, 500);
    return;
  }
  // Set after the save has succeeded and before the stop begins, so a failed save leaves no
  // restart pending.
  if (restart) RESTART_REQUESTED = true;
  handler._json(Json{{"ok", true}});
  // The reply has been handed over by now. The stop runs on a detached thread so that this request
  // can finish instead of waiting for the server that is serving it.
  std::thread(stop_serving).detach();
}

void _display_reply(Handler& handler, const windows::DisplayReply& reply) { handler._json(reply.body, reply.status); }

}  // namespace

// Each of the two lambdas keeps its own copy of stop_serving, so the caller's object need not
// outlive this call.
void register_program_routes(std::function<void()> stop_serving) {
  register_post_route("/api/restart",
                      [stop_serving](Handler& handler, const std::string&, const Json&) {
                        _stop_program(handler, true, stop_serving);
                      });
  register_post_route("/api/quit",
                      [stop_serving](Handler& handler, const std::string&, const Json&) {
                        _stop_program(handler, false, stop_serving);
                      });
  register_post_route("/api/lyrics/presentation-cancel",
                      [](Handler& handler, const std::string&, const Json&) {
                        // Does not touch the import lock, which the running import holds until it
                        // ends. A cancel sent while no import runs is dropped when the next
                        // session clears the flag.
                        PRESENTATION_IMPORT_CANCEL.set();
                        handler._json(Json{{"ok", true}, {"cancelled", true}});
                      });
  register_post_route("/api/windows-display/toggle", [](Handler& handler, const std::string&, const Json&) {
    _display_reply(handler, windows::open_windows_fullscreen_request(false, true));
  });
  register_post_route("/api/windows-display/open", [](Handler& handler, const std::string&, const Json& body) {
    _display_reply(handler, windows::open_windows_fullscreen_request(truthy(member(body, "alternate"))));
  });
  register_post_route("/api/windows-display/close", [](Handler& handler, const std::string&, const Json&) {
    _display_reply(handler, windows::close_windows_fullscreen_request());
  });
}

}  // namespace corvale::web
