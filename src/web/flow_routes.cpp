/*
 * Reads and edits the meeting flow over one path: GET returns the view, POST picks an operation by
 * the body's "action" text. Each POST branch ends either in a refusal with an error and status, or
 * in a success reply that carries the whole view, so the client needs no second request to see the
 * result.
 */
#include "web/flow_routes.h"

#include "common/safe_int.h"
#include "core/limits.h"
#include "flow/meeting_flow_slot_actions.h"
#include "flow/meeting_flow_undo.h"
#include "flow/meeting_newcomers.h"
#include "projection/meeting_flow_activation.h"
#include "projection/meeting_flow_entry_edits.h"
#include "projection/meeting_flow_view.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

// {"ok": true}, the action's own keys, then every key of the view.
void _success(Handler& handler, Json reply) {
  // Built after the action has run, so the reply shows the flow as the action left it.
  Json view = projection::meeting_flow_view();
  // Room first: a growing object copies the members it holds, the view's entries among them.
  reply.get_ref<Json::object_t&>().reserve(reply.size() + view.size());
  // A view key replaces an action key of the same name. The values are moved out, so the view must
  // not be read after this loop.
  for (auto& [key, value] : view.items()) reply[key] = std::move(value);
  handler._json(std::move(reply));
}

void _refuse_flow(Handler& handler, const flow::FlowRefusal& refusal) {
  handler._json(Json{{"ok", false}, {"error", refusal.error}}, refusal.status);
}

// An outcome that holds a value is a refusal; an empty one means success.
void _answer(Handler& handler, const flow::FlowOutcome& outcome) {
  if (outcome) _refuse_flow(handler, *outcome);
  else _success(handler, Json{{"ok", true}});
}

// An activation carries an error text but no status, so the caller supplies it: 404 for
// "activate", 400 for "step".
void _answer(Handler& handler, const projection::FlowActivation& activation, int failure_status) {
  if (!activation.error.empty()) _refuse_flow(handler, flow::FlowRefusal{failure_status, activation.error});
  else _success(handler, Json{{"ok", true}, {"result", activation.result}});
}

void _newcomers(Handler& handler, const Json& body) {
  // Just an explicit false turns automatic clearing off; a missing value, null, 0 or the text
  // "false" leaves it on.
  const Json& auto_clear = member(body, "autoClear");
  flow::NewcomerSave saved =
      flow::save_meeting_newcomers(member(body, "text"), !(auto_clear.is_boolean() && !auto_clear.get<bool>()));
  if (!saved.error.empty()) return _refuse_flow(handler, flow::FlowRefusal{400, saved.error});
  _success(handler, Json{{"ok", true}});
}

void _flow_post(Handler& handler, const Json& body) {
  std::string action = value_text(member(body, "action"));
  const Json& version = member(body, "v");
  if (action == "switch") return _answer(handler, flow::switch_meeting_flow(body));
  if (action == "create") return _answer(handler, flow::create_meeting_flow(body));
  if (action == "move_flow") return _answer(handler, flow::move_meeting_flow(body));
  if (action == "delete_lock") return _answer(handler, flow::lock_meeting_flow(body));
  if (action == "delete_flow") return _answer(handler, flow::delete_meeting_flow(body));
  if (action == "memo") return _answer(handler, flow::set_meeting_flow_memo(body));
  if (action == "newcomers") return _newcomers(handler, body);
  if (action == "undo") return _answer(handler, flow::undo_meeting_flow());
  if (action == "redo") return _answer(handler, flow::redo_meeting_flow());
  // Both labels go through one function: the flag is true for "note" and false for "rename".
  if (action == "rename" || action == "note") return _answer(handler, flow::set_meeting_flow_label(body, action == "note"));
  if (action == "activate")
    return _answer(handler, projection::activate_meeting_flow_item(value_text(member(body, "id")), version), 404);
  // A direction that cannot be read as an integer counts as 1.
  if (action == "step") return _answer(handler, projection::step_meeting_flow(safe_int(member(body, "direction"), 1), version), 400);
  // Whatever action text matched nothing above arrives here, unknown ones included, so the entry
  // edits decide whether to refuse it. A refusal must be answered first, since the toggle state
  // and changed count are reported for a successful edit.
  projection::EntryEdit edit = projection::edit_meeting_flow_entries(action, body);
  if (edit.refusal) return _refuse_flow(handler, *edit.refusal);
  _success(handler, Json{{"ok", true}, {"toggleState", edit.toggle_state}, {"changedCount", edit.changed_count}});
}

}  // namespace

void register_flow_routes() {
  register_get_route("/api/flow",
                     [](Handler& handler, const QueryParams&) { handler._json(projection::meeting_flow_view()); });
  register_post_route("/api/flow",
                      [](Handler& handler, const std::string&, const Json& body) { _flow_post(handler, body); });
}

}  // namespace corvale::web
