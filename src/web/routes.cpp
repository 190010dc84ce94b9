/*
 * Keeps the process-wide registry of GET handlers, GET claims and POST handlers, and checks it
 * against the route table. Registration fills the maps under one mutex; the look-ups take the same
 * mutex briefly and hand out a pointer or a shared claim list, so handlers and claims run without
 * it. Because the pointers lead into the maps, registration belongs before requests are served.
 * The start-up check works on copied path lists and reports every disagreement in one exception.
 */
#include "web/routes.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace corvale::web {

namespace {

using _ClaimList = std::vector<std::pair<GetAccess, GetClaim>>;

// One mutex guards all three members. The maps keep their keys sorted, which gives the path lists
// their order, and their nodes do not move when other paths are inserted.
struct _Registry {
  std::mutex lock;
  std::map<std::string, GetRoute, std::less<>> get;
  // Replaced whole when a claim is added, so a request runs the list it took without a copy.
  std::shared_ptr<const _ClaimList> claims = std::make_shared<_ClaimList>();
  std::map<std::string, PostRoute, std::less<>> post;
};

// Built on first use, so a registration made during another source file's static initialisation
// still finds a constructed registry.
_Registry& _registry() {
  static _Registry registry;
  return registry;
}

}  // namespace

// The key is the exact text of the path, so "/a" and "/a/" are two routes. Registering a path
// again overwrites its handler without an error.
void register_get_route(std::string path, GetRoute route) {
  std::lock_guard guard(_registry().lock);
  _registry().get[std::move(path)] = std::move(route);
}

void register_get_claim(GetAccess access, GetClaim claim) {
  std::lock_guard guard(_registry().lock);
  // Copy, append and swap happen under one lock, so two registrations cannot lose each other's
  // claim, and a request already walking the old list is not disturbed.
  auto claims = std::make_shared<_ClaimList>(*_registry().claims);
  claims->emplace_back(access, std::move(claim));
  _registry().claims = std::move(claims);
}

void register_post_route(std::string path, PostRoute route) {
  std::lock_guard guard(_registry().lock);
  _registry().post[std::move(path)] = std::move(route);
}

// Entries are removed only by clear_routes_for_tests, never while a request is handled, so a pointer into the
// map stays valid.
const GetRoute* find_get_route(const std::string& route) {
  std::lock_guard guard(_registry().lock);
  auto found = _registry().get.find(route);
  return found == _registry().get.end() ? nullptr : &found->second;
}

bool run_get_claims(Handler& handler, const std::string& route, const QueryParams& params, GetAccess access) {
  std::shared_ptr<const _ClaimList> claims;
  {
    // The lock covers just the pointer copy. The mutex is not recursive, so a claim that looked up
    // a route while it was held would deadlock.
    std::lock_guard guard(_registry().lock);
    claims = _registry().claims;
  }
  // Claims of the wanted kind are asked in registration order, and the first that answers true
  // ends the walk.
  for (const auto& [kind, claim] : *claims)
    if (kind == access && claim(handler, route, params)) return true;
  return false;
}

const PostRoute* find_post_route(const std::string& route) {
  std::lock_guard guard(_registry().lock);
  auto found = _registry().post.find(route);
  return found == _registry().post.end() ? nullptr : &found->second;
}

namespace {

// Takes the lock itself, so a caller must not already hold it. The paths are copied and stay
// usable after it is released.
template <typename Routes>
std::vector<std::string> _paths_of(const Routes& routes) {
  std::lock_guard guard(_registry().lock);
  std::vector<std::string> paths;
  for (const auto& entry : routes) paths.push_back(entry.first);
  return paths;
}

// Prefix rows do not count: a handler registered below a declared prefix still needs an exact row
// of its own.
bool _declares(std::span<const RouteDeclaration> declarations, RouteMethod method, std::string_view path) {
  return std::any_of(declarations.begin(), declarations.end(), [&](const RouteDeclaration& declaration) {
    return !declaration.prefix && declaration.path == path &&
           (declaration.method == method || declaration.method == RouteMethod::Any);
  });
}

bool _answered_without_handler(const RoutePolicy& policy) {
  return policy.built_in != BuiltIn::None || !policy.alias_of.empty() || policy.delegate != Delegate::None;
}

}  // namespace

std::vector<std::string> registered_get_paths() { return _paths_of(_registry().get); }
std::vector<std::string> registered_post_paths() { return _paths_of(_registry().post); }

void check_routes_match_table(std::span<const RouteDeclaration> declarations) {
  std::vector<std::string> get = registered_get_paths();
  std::vector<std::string> post = registered_post_paths();
  std::string drift;
  auto note = [&drift](std::string_view method, std::string_view path, std::string_view problem) {
    drift += (drift.empty() ? "" : "; ") + std::string(method) + " " + std::string(path) + " " + std::string(problem);
  };
  for (const std::string& path : get)
    if (!_declares(declarations, RouteMethod::Get, path)) note("GET", path, "has a handler but no row");
  for (const std::string& path : post)
    if (!_declares(declarations, RouteMethod::Post, path)) note("POST", path, "has a handler but no row");
  auto handled = [](const std::vector<std::string>& paths, std::string_view path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  };
  // The reverse direction: a row for any method is satisfied by either handler, so one with just a
  // POST handler passes.
  for (const RouteDeclaration& declaration : declarations) {
    if (declaration.prefix || _answered_without_handler(declaration.policy)) continue;
    bool has_get = handled(get, declaration.path);
    bool has_post = handled(post, declaration.path);
    bool served = declaration.method == RouteMethod::Get    ? has_get
                  : declaration.method == RouteMethod::Post ? has_post
                                                            : has_get || has_post;
    if (!served)
      note(declaration.method == RouteMethod::Get ? "GET" : declaration.method == RouteMethod::Post ? "POST" : "GET/POST",
           declaration.path, "is declared but nothing handles it");
  }
  // Thrown after both directions are complete, so one failed start lists all the paths to put
  // right.
  if (!drift.empty()) throw RouteTableDrift("The route table and the route handlers disagree: " + drift);
}

void clear_routes_for_tests() {
  std::lock_guard guard(_registry().lock);
  _registry().get.clear();
  // An empty list rather than null, because run_get_claims dereferences the pointer without a
  // test.
  _registry().claims = std::make_shared<_ClaimList>();
  _registry().post.clear();
}

// Follows one step: the target's own alias_of is not looked at, so an alias should name the final
// route.
std::string settings_alias_target(std::string_view route) {
  std::string_view target = post_route_policy(route).alias_of;
  return std::string(target.empty() ? route : target);
}

}  // namespace corvale::web
