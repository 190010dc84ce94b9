#include "web/routes.h"

#include <map>
#include <mutex>
#include <vector>

namespace corvale::web {

namespace {

struct _Registry {
  std::mutex lock;
  std::map<std::string, std::pair<GetAccess, GetRoute>, std::less<>> get;
  std::vector<std::pair<GetAccess, GetClaim>> claims;
  std::map<std::string, std::pair<PostStage, PostRoute>, std::less<>> post;
};

_Registry& _registry() {
  static _Registry registry;
  return registry;
}

}  // namespace

void register_get_route(std::string path, GetAccess access, GetRoute route) {
  std::lock_guard guard(_registry().lock);
  _registry().get[std::move(path)] = {access, std::move(route)};
}

void register_get_claim(GetAccess access, GetClaim claim) {
  std::lock_guard guard(_registry().lock);
  _registry().claims.emplace_back(access, std::move(claim));
}

void register_post_route(std::string path, PostStage stage, PostRoute route) {
  std::lock_guard guard(_registry().lock);
  _registry().post[std::move(path)] = {stage, std::move(route)};
}

// Entries are removed only by _clear_routes, never while a request is handled, so a pointer into the
// map stays valid.
const GetRoute* _find_get_route(const std::string& route, GetAccess access) {
  std::lock_guard guard(_registry().lock);
  auto found = _registry().get.find(route);
  if (found == _registry().get.end() || found->second.first != access) return nullptr;
  return &found->second.second;
}

bool _run_get_claims(Handler& handler, const std::string& route, const QueryParams& params, GetAccess access) {
  std::vector<GetClaim> claims;
  {
    std::lock_guard guard(_registry().lock);
    for (const auto& [kind, claim] : _registry().claims)
      if (kind == access) claims.push_back(claim);
  }
  for (const GetClaim& claim : claims)
    if (claim(handler, route, params)) return true;
  return false;
}

const PostRoute* _find_post_route(const std::string& route, PostStage stage) {
  std::lock_guard guard(_registry().lock);
  auto found = _registry().post.find(route);
  if (found == _registry().post.end() || found->second.first != stage) return nullptr;
  return &found->second.second;
}

void _clear_routes() {
  std::lock_guard guard(_registry().lock);
  _registry().get.clear();
  _registry().claims.clear();
  _registry().post.clear();
}

std::string settings_alias_target(std::string_view route) {
  if (route == "/api/settings/style") return "/api/style";
  if (route == "/api/settings/lyrics/config") return "/api/lyrics/config";
  return std::string(route);
}

}  // namespace corvale::web
