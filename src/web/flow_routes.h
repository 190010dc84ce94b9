#pragma once
// GET and POST "/api/flow": the meeting-flow view, and the eighteen actions that change the
// slots, their entries, undo and redo, the newcomer list, or project the entries.
namespace corvale::web {

void register_flow_routes();

}  // namespace corvale::web
