#pragma once
// The flow package routes: GET "/api/flow/export" (the active slot as a download) and POST
// "/api/flow/import", "/api/flow/backup", "/api/flow/delete-backup", "/api/flow/load-assigned".
namespace corvale::web {

void register_flow_package_routes();

}  // namespace corvale::web
