// The route table held against the documented policy of every POST route: the mutation locks of
// the POST lock order, the body limits and upload suffixes, who may call a route, the router's
// revision and playlist gates, the revision each reply carries, the JSON gate and delegations,
// and the real registry held against the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/route_registry.h"
#include "projection/projection_state.h"
#include "web/page_templates.h"
#include "web/route_table.h"
#include "web/routes.h"

using namespace corvale;
using namespace corvale::web;

namespace {

// ---- The documented sets, written out.
const StringSet DOCUMENTED_PROJECTION{"/api/nav",         "/api/show",       "/api/clear",        "/api/mode",
                                      "/api/black",       "/api/notice",     "/api/audio-remote", "/api/lyrics/nav",
                                      "/api/lyrics/select", "/api/lyrics/preview", "/api/lyrics/progress"};
const StringSet DOCUMENTED_LYRICS_REVISION{
    "/api/lyrics/background-image", "/api/lyrics/bulk-edit", "/api/lyrics/clear",        "/api/lyrics/config",
    "/api/lyrics/divider",          "/api/lyrics/edit",      "/api/lyrics/gallery",      "/api/lyrics/gallery/action",
    "/api/lyrics/keynote",          "/api/lyrics/library",   "/api/lyrics/load",         "/api/lyrics/lock",
    "/api/lyrics/pdf",              "/api/lyrics/performance-lock", "/api/lyrics/playlist/import", "/api/lyrics/pptx",
    "/api/lyrics/redo",             "/api/lyrics/remove",    "/api/lyrics/rename",       "/api/lyrics/reorder",
    "/api/lyrics/sermon-logo",      "/api/lyrics/transfer",  "/api/lyrics/undo"};
const StringSet NOT_ACTIVE_PLAYLIST_WRITES{"/api/lyrics/library", "/api/lyrics/performance-lock",
                                           "/api/lyrics/playlist/import", "/api/lyrics/transfer"};
const StringSet DOCUMENTED_DISPLAY_POST{"/api/display/scroll-stop", "/api/lyrics/progress"};
const StringSet DOCUMENTED_DISPLAY_GET{"/display", "/api/display/bootstrap", "/api/lyrics/background-image",
                                       "/api/lyrics/media-image", "/api/lyrics/sermon-logo"};

// The POST lock order: one lock of the first tier, then the lyrics, flow and favourites locks.
const char* const CLOUD_PREFIX = "/api/corvale-server/";
const StringSet NO_FIRST_TIER{"/api/logout", "/api/security/logout", "/api/lyrics/presentation-cancel",
                              "/api/corvale-server/playlist-statuses"};
const StringSet LYRICS_LOCK_EXTRA{"/api/flow/import", "/api/flow/load-assigned", "/api/local-backup/import"};
const StringSet FLOW_LOCK_EXTRA{"/api/flow",        "/api/flow/import",         "/api/flow/load-assigned",
                                "/api/flow/backup", "/api/flow/delete-backup",  "/api/local-backup/import",
                                "/newcomers/api/save"};
const StringSet FAVORITE_LOCK{"/api/fav", "/api/local-backup/import"};
// Answered before the locks are chosen: the console lease and the intercom and screen-share services.
const StringSet ANSWERED_BEFORE_LOCKS{"/api/console-lock", "/screen/api/command", "/screen/api/login",
                                      "/screen/api/config"};

std::string served_as(std::string_view path) {
  if (path == "/api/settings/style") return "/api/style";
  if (path == "/api/settings/lyrics/config") return "/api/lyrics/config";
  return std::string(path);
}

unsigned documented_locks(std::string_view requested) {
  std::string path = served_as(requested);
  if (ANSWERED_BEFORE_LOCKS.count(path) || path.starts_with("/intercom/api/")) return 0;
  unsigned locks = 0;
  if (path.starts_with(CLOUD_PREFIX)) {
    if (!NO_FIRST_TIER.count(path)) locks |= route_lock::CLOUD;
  } else if (DOCUMENTED_PROJECTION.count(path)) {
    locks |= route_lock::PROJECTION;
  } else if (!NO_FIRST_TIER.count(path)) {
    locks |= route_lock::LOCAL_DATA;
  }
  bool library = DOCUMENTED_LYRICS_REVISION.count(path) > 0;
  if (library || LYRICS_LOCK_EXTRA.count(path)) locks |= route_lock::LYRICS;
  if (library || FLOW_LOCK_EXTRA.count(path)) locks |= route_lock::FLOW;
  if (FAVORITE_LOCK.count(path)) locks |= route_lock::FAVORITE;
  return locks;
}

// The body limit of the staged body, by the path as requested, and the upload suffix.
struct DocumentedLimit {
  std::initializer_list<const char*> paths;
  BodyLimit limit;
  const char* suffix;
};
const DocumentedLimit DOCUMENTED_LIMITS[] = {
    {{"/api/console-lock"}, BodyLimit::ConsoleLock, ""},
    {{"/api/local-backup/import", "/api/flow/import", "/api/lyrics/playlist/import"}, BodyLimit::Transfer, ".zip"},
    {{"/api/lyrics/pdf", "/api/lyrics/text/pdf"}, BodyLimit::PresentationSource, ".pdf"},
    {{"/api/lyrics/pptx", "/api/lyrics/text/pptx"}, BodyLimit::PresentationSource, ".pptx"},
    {{"/api/lyrics/keynote", "/api/lyrics/text/keynote"}, BodyLimit::PresentationSource, ".key"},
    {{"/api/lyrics/background-image", "/api/lyrics/sermon-logo"}, BodyLimit::Background, ""},
    {{"/api/lyrics/gallery", "/api/lyrics/gallery/action"}, BodyLimit::GalleryJson, ""},
    {{"/api/lyrics/load", "/api/lyrics/edit", "/api/lyrics/bulk-edit", "/api/lyrics/preview", "/api/lyrics/render"},
     BodyLimit::LyricsText, ""},
};

std::pair<BodyLimit, std::string_view> documented_limit(std::string_view path) {
  if (path.starts_with("/intercom/api/") || path.starts_with("/screen/api/")) return {BodyLimit::Feature, ""};
  for (const DocumentedLimit& row : DOCUMENTED_LIMITS)
    for (const char* listed : row.paths)
      if (path == listed) return {row.limit, row.suffix};
  return {BodyLimit::Json, ""};
}

// Who may call a POST route, by the path as requested.
RouteAccess documented_access(std::string_view path) {
  if (path == "/api/login" || path == "/api/console-lock") return RouteAccess::Public;
  for (const char* prefix : {"/newcomers/api/", "/intercom/api/", "/music/api/", "/screen/api/"})
    if (path.starts_with(prefix)) return RouteAccess::Public;
  if (DOCUMENTED_DISPLAY_POST.count(path)) return RouteAccess::Display;
  if (path == "/api/settings/style" || path == "/api/settings/lyrics/config" || path == "/api/lyrics/background-image" ||
      path == "/api/lyrics/sermon-logo")
    return RouteAccess::SettingsAdmin;
  return RouteAccess::Console;
}

// The revision gate of the route that serves the path.
RevisionGate documented_gate(std::string_view requested) {
  std::string path = served_as(requested);
  if (DOCUMENTED_LYRICS_REVISION.count(path)) return RevisionGate::Lyrics;
  if (path == "/api/flow/import" || path == "/api/flow/load-assigned") return RevisionGate::Flow;
  if (path == "/api/flow") return RevisionGate::FlowActions;  // for the actions that change a flow
  if (path == "/api/fav") return RevisionGate::Store;
  return RevisionGate::None;
}

// The counter a JSON reply gains, by the path as requested (plain prefixes, "/api/fav" exact).
ReplyRevision documented_reply(std::string_view path) {
  if (path.starts_with("/api/lyrics")) return ReplyRevision::Lyrics;
  if (path.starts_with("/api/flow")) return ReplyRevision::Flow;
  if (path == "/api/fav") return ReplyRevision::Store;
  return ReplyRevision::None;
}

bool documented_retry_after(std::string_view path) {
  return path.starts_with("/api/security/") || path == "/api/console-lock";
}

// Every declared POST path, a path below every declared prefix, and paths no route declares.
std::vector<std::string> probed_post_paths() {
  std::vector<std::string> paths{"/api/nonexistent", "/api/show/", "/api/lyricsx", "/api/flowx",
                                 "/api/corvale-server/submit", "/newcomers/api/login", "/intercom/api/join",
                                 "/screen/api/other", "/music/api/state", "/api/security/x"};
  for (const RouteDeclaration& declaration : route_declarations()) {
    if (declaration.method == RouteMethod::Get) continue;
    paths.push_back(std::string(declaration.path) + (declaration.prefix ? "probe" : ""));
  }
  return paths;
}

// The policy the pipeline applies: the gates of the route that serves the path, the access and
// the staging of the path as requested.
const RoutePolicy& serving(std::string_view path) { return post_route_policy(settings_alias_target(path)); }

TEST(RouteTable, LocksFollowThePostLockOrder) {
  for (const std::string& path : probed_post_paths()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(serving(path).locks, documented_locks(path));
  }
  // The whole documented lock of the restore, and the first tier's exclusions.
  EXPECT_EQ(serving("/api/local-backup/import").locks, route_lock::LOCAL_DATA | route_lock::LYRICS | route_lock::FLOW |
                                                          route_lock::FAVORITE);
  EXPECT_EQ(serving("/api/logout").locks, 0u);
  EXPECT_EQ(serving("/api/corvale-server/playlist-statuses").locks, 0u);
}

TEST(RouteTable, BodyLimitsAndUploadSuffixes) {
  for (const std::string& path : probed_post_paths()) {
    SCOPED_TRACE(path);
    auto [limit, suffix] = documented_limit(path);
    EXPECT_EQ(post_route_policy(path).limit, limit);
    EXPECT_EQ(post_route_policy(path).upload_suffix, suffix);
  }
}

TEST(RouteTable, AccessAndRouterGates) {
  for (const std::string& path : probed_post_paths()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(post_route_policy(path).access, documented_access(path));
    const RoutePolicy& policy = serving(path);
    EXPECT_EQ(policy.gate, documented_gate(path));
    std::string served = served_as(path);
    EXPECT_EQ(policy.active_playlist_write,
              DOCUMENTED_LYRICS_REVISION.count(served) > 0 && !NOT_ACTIVE_PLAYLIST_WRITES.count(served));
    EXPECT_EQ(policy.active_playlist_id, served == "/api/lyrics/clear" || served == "/api/lyrics/remove");
    EXPECT_EQ(policy.claims_backup, served == "/api/local-backup/import");
  }
}

TEST(RouteTable, ReplyRevisionsByRequestedPath) {
  std::vector<std::pair<std::string, std::string>> probes;
  for (const std::string& path : probed_post_paths()) probes.emplace_back("POST", path);
  for (const char* path : {"/api/lyrics", "/api/lyrics/texts", "/api/lyrics/background-image", "/api/lyrics/media-image",
                           "/api/flow", "/api/flow/export", "/api/fav", "/api/fav/", "/display", "/api/state",
                           "/api/console-lock", "/api/security/status"})
    probes.emplace_back("GET", path);
  for (const auto& [method, path] : probes) {
    SCOPED_TRACE(method + " " + path);
    EXPECT_EQ(route_policy(method, path).reply, documented_reply(path));
    EXPECT_EQ(route_policy(method, path).retry_after, documented_retry_after(path));
  }
}

// The exact paths of the rows the test picks, as the pipeline sees them.
StringSet get_paths_where(bool (*test)(const RoutePolicy&)) {
  StringSet paths;
  for (const RouteDeclaration& declaration : route_declarations())
    if (declaration.method != RouteMethod::Post && !declaration.prefix && test(declaration.policy))
      paths.emplace(declaration.path);
  return paths;
}

TEST(RouteTable, PathSetsOfTheTableAreTheDocumentedSets) {
  StringSet active_writes;
  for (const std::string& path : DOCUMENTED_LYRICS_REVISION)
    if (!NOT_ACTIVE_PLAYLIST_WRITES.count(path)) active_writes.insert(path);
  EXPECT_EQ(post_paths_where([](const RoutePolicy& policy) { return (policy.locks & route_lock::PROJECTION) != 0; }),
            DOCUMENTED_PROJECTION);
  EXPECT_EQ(post_paths_where([](const RoutePolicy& policy) { return policy.gate == RevisionGate::Lyrics; }),
            DOCUMENTED_LYRICS_REVISION);
  EXPECT_EQ(post_paths_where([](const RoutePolicy& policy) { return policy.active_playlist_write; }), active_writes);
  EXPECT_EQ(post_paths_where([](const RoutePolicy& policy) { return policy.access == RouteAccess::Display; }),
            DOCUMENTED_DISPLAY_POST);
  EXPECT_EQ(get_paths_where([](const RoutePolicy& policy) { return policy.access == RouteAccess::Display; }),
            DOCUMENTED_DISPLAY_GET);
}

// The routes that read their own body (or the staged upload) before the JSON gate could.
const StringSet DOCUMENTED_OWN_BODY{
    "/api/restart",          "/api/quit",           "/api/lyrics/presentation-cancel", "/api/security/update",
    "/api/lyrics/gallery",   "/api/lyrics/pdf",     "/api/lyrics/pptx",                "/api/lyrics/keynote",
    "/api/lyrics/text/pdf",  "/api/lyrics/text/pptx", "/api/lyrics/text/keynote",      "/api/lyrics/playlist/import",
    "/api/flow/import",      "/api/flow/backup",    "/api/flow/delete-backup",         "/api/local-backup/import"};
// GET routes that answer before the authorisation gate (the console-lock report first of all).
const StringSet DOCUMENTED_PUBLIC_GET{"/api/console-lock", "/health", "/manifest_ctrl.json", "/manifest_disp.json",
                                      "/icon.svg"};

TEST(RouteTable, GatesAndDelegationsOfTheRows) {
  EXPECT_EQ(post_paths_where([](const RoutePolicy& policy) { return policy.reads_own_body; }), DOCUMENTED_OWN_BODY);
  EXPECT_EQ(get_paths_where([](const RoutePolicy& policy) { return policy.access == RouteAccess::Public; }),
            DOCUMENTED_PUBLIC_GET);
  EXPECT_EQ(post_paths_where([](const RoutePolicy& policy) { return policy.gate == RevisionGate::FlowActions; }),
            StringSet{"/api/flow"});
  EXPECT_EQ(post_paths_where([](const RoutePolicy& policy) { return policy.gate == RevisionGate::Store; }),
            StringSet{"/api/fav"});
  struct DelegateCase {
    const char* path;
    Delegate delegate;
  };
  for (const DelegateCase& row : {DelegateCase{"/music/api/command", Delegate::MusicRemote},
                                  DelegateCase{"/music/api/anything", Delegate::MusicRemote},
                                  DelegateCase{"/newcomers/api/save", Delegate::Newcomer},
                                  DelegateCase{"/newcomers/api/login", Delegate::Newcomer},
                                  DelegateCase{"/api/corvale-server/submit", Delegate::Cloud},
                                  DelegateCase{"/api/corvale-server/playlist-statuses", Delegate::Cloud},
                                  DelegateCase{"/api/show", Delegate::None}, DelegateCase{"/music", Delegate::None},
                                  DelegateCase{"/api/flow", Delegate::None}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(post_route_policy(row.path).delegate, row.delegate);
  }
  // The flow actions that change a flow carry its revision; the ones that project it do not.
  for (const char* action : {"create", "rename", "note", "memo", "switch", "move_flow", "delete_flow", "delete_lock",
                             "remove", "remove_missing", "reorder", "toggle_selected", "clear", "undo", "redo",
                             "newcomers"})
    EXPECT_TRUE(flow_action_checks_revision(action)) << action;
  for (const char* action : {"activate", "step", "", "Create", "unknown"})
    EXPECT_FALSE(flow_action_checks_revision(action)) << action;
}

// The real registry, as the start makes it, without the rest of the start's wiring; the globals
// the registrations set are put back for the tests that run after it.
class RealRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_pages();
    clear_routes_for_tests();
    attach_route_handlers();
  }
  void TearDown() override {
    clear_routes_for_tests();
    HANDLER_HOOKS = saved_hooks;
    POST_DELEGATES = saved_delegates;
    projection::set_screen_share_link({});
  }
  // The drift message, or "" when the start would go on.
  static std::string drift(std::span<const RouteDeclaration> declarations = route_declarations()) {
    try {
      check_routes_match_table(declarations);
    } catch (const RouteTableDrift& refused) {
      return refused.what();
    }
    return "";
  }

  HandlerHooks saved_hooks = HANDLER_HOOKS;
  PostDelegates saved_delegates = POST_DELEGATES;
};

TEST_F(RealRegistry, TheRegistryAndTheTableAgree) {
  EXPECT_EQ(drift(), "");
  // Every registered GET path's row grants the access the route had: public, display or console.
  for (const std::string& path : registered_get_paths()) {
    SCOPED_TRACE(path);
    RouteAccess expected = DOCUMENTED_PUBLIC_GET.count(path)    ? RouteAccess::Public
                           : DOCUMENTED_DISPLAY_GET.count(path) ? RouteAccess::Display
                                                                : RouteAccess::Console;
    EXPECT_EQ(route_policy("GET", path).access, expected);
  }
  // The projection's, the library's and the flows' POST routes all have handlers.
  std::vector<std::string> registered = registered_post_paths();
  for (const StringSet* documented : {&DOCUMENTED_PROJECTION, &DOCUMENTED_LYRICS_REVISION, &FLOW_LOCK_EXTRA})
    for (const std::string& path : *documented) {
      if (path == "/newcomers/api/save") continue;  // the newcomer service answers it itself
      SCOPED_TRACE(path);
      EXPECT_NE(std::find(registered.begin(), registered.end(), path), registered.end());
    }
}

TEST_F(RealRegistry, TheStartRefusesATableAndHandlersThatDisagree) {
  std::vector<RouteDeclaration> table(route_declarations().begin(), route_declarations().end());
  struct DriftCase {
    const char* name;
    std::function<void(std::vector<RouteDeclaration>&)> change;
    std::string refusal;  // "" where the start goes on
  };
  const DriftCase cases[] = {
      {"a POST handler of an undeclared path",
       [](auto&) { register_post_route("/api/undeclared-write", [](Handler&, const std::string&, const Json&) {}); },
       "POST /api/undeclared-write has a handler but no row"},
      {"a GET handler of an undeclared path",
       [](auto&) { register_get_route("/api/undeclared-read", [](Handler&, const QueryParams&) {}); },
       "GET /api/undeclared-read has a handler but no row"},
      {"a GET handler of a path declared only for POST",
       [](auto&) { register_get_route("/api/show", [](Handler&, const QueryParams&) {}); },
       "GET /api/show has a handler but no row"},
      {"a POST handler of a path only a prefix row covers",
       [](auto&) { register_post_route("/api/lyrics/undeclared", [](Handler&, const std::string&, const Json&) {}); },
       "POST /api/lyrics/undeclared has a handler but no row"},
      {"a declared POST path without a handler",
       [](auto& rows) { rows.push_back({RouteMethod::Post, "/api/declared-write", false, {}}); },
       "POST /api/declared-write is declared but nothing handles it"},
      {"a declared GET path without a handler",
       [](auto& rows) { rows.push_back({RouteMethod::Get, "/api/declared-read", false, {}}); },
       "GET /api/declared-read is declared but nothing handles it"},
      {"a declared path of any method without a handler",
       [](auto& rows) { rows.push_back({RouteMethod::Any, "/api/declared-any", false, {}}); },
       "GET/POST /api/declared-any is declared but nothing handles it"},
      {"a declared path answered by the pipeline itself",
       [](auto& rows) { rows.push_back({RouteMethod::Post, "/api/built-in", false, {.built_in = BuiltIn::Logout}}); }, ""},
      {"a declared alias", [](auto& rows) { rows.push_back({RouteMethod::Post, "/api/alias", false, {.alias_of = "/api/style"}}); }, ""},
      {"a declared delegated path",
       [](auto& rows) { rows.push_back({RouteMethod::Post, "/music/api/x", false, {.delegate = Delegate::MusicRemote}}); }, ""},
      {"a declared family", [](auto& rows) { rows.push_back({RouteMethod::Post, "/api/family/", true, {}}); }, ""},
  };
  for (const DriftCase& row : cases) {
    SCOPED_TRACE(row.name);
    clear_routes_for_tests();
    attach_route_handlers();
    std::vector<RouteDeclaration> changed = table;
    row.change(changed);
    std::string refusal = drift(changed);
    if (row.refusal.empty()) EXPECT_EQ(refusal, "");
    else EXPECT_EQ(refusal, "The route table and the route handlers disagree: " + row.refusal);
  }
}

}  // namespace
