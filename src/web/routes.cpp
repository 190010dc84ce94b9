#include "web/routes.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace corvale::web {

namespace {

using _ClaimList = std::vector<std::pair<GetAccess, GetClaim>>;

struct _Registry {
  std::mutex lock;
  std::map<std::string, std::pair<GetAccess, GetRoute>, std::less<>> get;
  // Replaced whole when a claim is added, so a request runs the list it took without a copy.
  std::shared_ptr<const _ClaimList> claims = std::make_shared<_ClaimList>();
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
  auto claims = std::make_shared<_ClaimList>(*_registry().claims);
  claims->emplace_back(access, std::move(claim));
  _registry().claims = std::move(claims);
}

void register_post_route(std::string path, PostStage stage, PostRoute route) {
  std::lock_guard guard(_registry().lock);
  _registry().post[std::move(path)] = {stage, std::move(route)};
}

// Entries are removed only by clear_routes_for_tests, never while a request is handled, so a pointer into the
// map stays valid.
const GetRoute* find_get_route(const std::string& route, GetAccess access) {
  std::lock_guard guard(_registry().lock);
  auto found = _registry().get.find(route);
  if (found == _registry().get.end() || found->second.first != access) return nullptr;
  return &found->second.second;
}

bool run_get_claims(Handler& handler, const std::string& route, const QueryParams& params, GetAccess access) {
  std::shared_ptr<const _ClaimList> claims;
  {
    std::lock_guard guard(_registry().lock);
    claims = _registry().claims;
  }
  for (const auto& [kind, claim] : *claims)
    if (kind == access && claim(handler, route, params)) return true;
  return false;
}

const PostRoute* find_post_route(const std::string& route, PostStage stage) {
  std::lock_guard guard(_registry().lock);
  auto found = _registry().post.find(route);
  if (found == _registry().post.end() || found->second.first != stage) return nullptr;
  return &found->second.second;
}

std::vector<std::string> registered_post_paths_for_tests() {
  std::lock_guard guard(_registry().lock);
  std::vector<std::string> paths;
  for (const auto& entry : _registry().post) paths.push_back(entry.first);
  return paths;
}

void clear_routes_for_tests() {
  std::lock_guard guard(_registry().lock);
  _registry().get.clear();
  _registry().claims = std::make_shared<_ClaimList>();
  _registry().post.clear();
}

std::string settings_alias_target(std::string_view route) {
  std::string_view target = post_route_policy(route).alias_of;
  return std::string(target.empty() ? route : target);
}

}  // namespace corvale::web
