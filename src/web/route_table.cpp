/*
 * Declares, as compile-time data, how the server treats each path: who may call it, which locks
 * and body limit apply, which revision is checked and which one the reply carries. Small builder
 * functions fill in the policy shared by a family of routes, and the table pairs those policies
 * with a method and a path. The lookup picks one row per request, and the POST router acts on its
 * fields in its own order, so a new field in a row has no effect until some code reads it. Nothing
 * here changes at run time.
 */
#include "web/route_table.h"

#include <algorithm>
#include <array>

namespace corvale::web {

namespace {

// Every lyrics-library write: the revision header is checked and the library's locks taken.
constexpr RoutePolicy _library_write(BodyLimit limit = BodyLimit::Json, std::string_view suffix = {},
                                     bool active_playlist = true) {
  // With active_playlist on, the router answers 423 while the active playlist is read-only. The
  // rows for transfer, library, playlist import and performance lock pass false; otherwise a
  // locked playlist could not be unlocked through its own route.
  return RoutePolicy{.locks = route_lock::LYRICS_LIBRARY,
                     .limit = limit,
                     .upload_suffix = suffix,
                     .gate = RevisionGate::Lyrics,
                     .active_playlist_write = active_playlist,
                     .reply = ReplyRevision::Lyrics};
}

// A write that names the playlist it was made for: it must still be the active one.
constexpr RoutePolicy _playlist_write_by_id() {
  // Adds a second check to the revision header: a body whose "playlistId" differs from the active
  // playlist gets 409. A body that leaves the id out is not held back by it.
  RoutePolicy policy = _library_write();
  policy.active_playlist_id = true;
  return policy;
}

// The background images and the sermon logo belong to the settings as well as to the library.
constexpr RoutePolicy _appearance_image_write() {
  // The router asks for console authorisation first and for the settings administrator after that.
  // The Background limit is also one of those the JSON gate honours, so the image may arrive
  // inside the JSON body.
  RoutePolicy policy = _library_write(BodyLimit::Background);
  policy.access = RouteAccess::SettingsAdmin;
  return policy;
}

// Sets no locks, so the default of RoutePolicy applies. That is not the same as no locks: rows
// that want none say .locks = 0.
constexpr RoutePolicy _lyrics_route(BodyLimit limit = BodyLimit::Json, std::string_view suffix = {}) {
  return RoutePolicy{.limit = limit, .upload_suffix = suffix, .reply = ReplyRevision::Lyrics};
}

// The parameters run from the most to the least often changed. Only "/api/lyrics/progress" gives
// all three, because display pages post their progress too.
constexpr RoutePolicy _projection_route(ReplyRevision reply = ReplyRevision::None, BodyLimit limit = BodyLimit::Json,
                                        RouteAccess access = RouteAccess::Console) {
  return RoutePolicy{.access = access, .locks = route_lock::PROJECTION, .limit = limit, .reply = reply};
}

// The locks have no default because the flow routes differ: "/api/flow" takes local data and flow,
// while "/api/flow/import" also writes songs and takes the library's set.
constexpr RoutePolicy _flow_route(unsigned locks, RevisionGate gate = RevisionGate::None,
                                  BodyLimit limit = BodyLimit::Json, std::string_view suffix = {}) {
  return RoutePolicy{
      .locks = locks, .limit = limit, .upload_suffix = suffix, .gate = gate, .reply = ReplyRevision::Flow};
}

// Marks a second address of an existing route that demands the settings administrator. Locks,
// limit and gates are read from the row of alias_of, so they are not repeated here.
constexpr RoutePolicy _settings_admin(std::string_view alias_of) {
  return RoutePolicy{.access = RouteAccess::SettingsAdmin, .alias_of = alias_of};
}

// A handler that reads its own body, or the staged upload: the JSON gate does not run.
constexpr RoutePolicy _own_body(RoutePolicy policy) {
  // Wraps a finished policy and changes this one flag, so locks, limit and header gates stay as
  // they were. A gate that needs the body, such as Store or FlowActions, would not run on such a
  // row.
  policy.reads_own_body = true;
  return policy;
}

constexpr RoutePolicy _PLAIN_ROUTE{};
// Used by restart and quit, which need no body: without the flag the router would refuse a request
// that does not send a JSON object.
constexpr RoutePolicy _OWN_BODY_ROUTE{.reads_own_body = true};
// Answered by the screen share before the locks are chosen.
constexpr RoutePolicy _SCREEN_SHARE_SERVICE{
    .access = RouteAccess::Public, .locks = 0, .limit = BodyLimit::Feature, .built_in = BuiltIn::ScreenShareService};

// The four values fill RouteDeclaration in order: method, path, whether the path is a prefix, and
// policy. The helpers below differ only in the first and third.
constexpr RouteDeclaration _post(std::string_view path, RoutePolicy policy) {
  return {RouteMethod::Post, path, false, policy};
}
// A prefix is compared character by character, without regard to path segments. The closing slash
// in "/music/api/" therefore keeps a path such as "/music/apiary" out.
constexpr RouteDeclaration _post_prefix(std::string_view path, RoutePolicy policy) {
  return {RouteMethod::Post, path, true, policy};
}
// Without a policy the row has the default one, which is also what an unlisted path gets. The
// plain console pages are listed all the same, so the table names them.
constexpr RouteDeclaration _get(std::string_view path, RoutePolicy policy = {}) {
  return {RouteMethod::Get, path, false, policy};
}
constexpr RoutePolicy _PUBLIC_GET{.access = RouteAccess::Public};
constexpr RoutePolicy _DISPLAY_GET{.access = RouteAccess::Display};
// GET routes under "/api/lyrics" and "/api/flow" carry their family's revision.
constexpr RoutePolicy _lyrics_get(RouteAccess access = RouteAccess::Console) {
  return RoutePolicy{.access = access, .reply = ReplyRevision::Lyrics};
}
constexpr RoutePolicy _FLOW_GET{.reply = ReplyRevision::Flow};
// Matches whatever the method is, but gives way to a row that names the same path together with
// GET or POST.
constexpr RouteDeclaration _any(std::string_view path, RoutePolicy policy) {
  return {RouteMethod::Any, path, false, policy};
}
// The prefixes "/api/lyrics" and "/api/flow" have no closing slash, so they match the bare path as
// well. They are the fallback for family members without a row of their own, which still report
// the family's revision.
constexpr RouteDeclaration _any_prefix(std::string_view path, RoutePolicy policy) {
  return {RouteMethod::Any, path, true, policy};
}

// A row inherits nothing from a prefix that also matches, so it must repeat what it wants to keep:
// "/api/security/login" sets retry_after again, and "/newcomers/api/save" repeats its public
// access and its delegate. One path may have a row per method; "/api/lyrics/background-image" is
// an administrator's library write for POST and a display read for GET. The order of different
// paths has no effect, but of two rows with the same method and path the first wins.
constexpr std::array _ROUTE_TABLE{
    // The pipeline's own routes.
    _post("/api/login", {.access = RouteAccess::Public, .built_in = BuiltIn::Login}),
    _post("/api/logout", {.locks = 0, .built_in = BuiltIn::Logout}),
    _any("/api/console-lock", {.access = RouteAccess::Public,
                               .locks = 0,
                               .limit = BodyLimit::ConsoleLock,
                               .retry_after = true,
                               .built_in = BuiltIn::ConsoleLock}),
    _post("/api/security/login", {.retry_after = true, .built_in = BuiltIn::LinuxOnly}),
    _post("/api/security/logout", {.locks = 0, .retry_after = true, .built_in = BuiltIn::LinuxOnly}),
    _post("/api/security/update", {.reads_own_body = true, .retry_after = true}),
    _any_prefix("/api/security/", {.retry_after = true}),
    // Settings.
    _post("/api/config", _PLAIN_ROUTE),
    _post("/api/style", _PLAIN_ROUTE),
    _post("/api/settings/style", _settings_admin("/api/style")),
    _post("/api/settings/lyrics/config", _settings_admin("/api/lyrics/config")),
    // The program and the Windows display.
    _post("/api/restart", _OWN_BODY_ROUTE),
    _post("/api/quit", _OWN_BODY_ROUTE),
    _post("/api/windows-display/toggle", _PLAIN_ROUTE),
    _post("/api/windows-display/open", _PLAIN_ROUTE),
    _post("/api/windows-display/close", _PLAIN_ROUTE),
    // The live projection.
    _post("/api/show", _projection_route()),
    _post("/api/nav", _projection_route()),
    _post("/api/clear", _projection_route()),
    _post("/api/mode", _projection_route()),
    _post("/api/black", _projection_route()),
    _post("/api/notice", _projection_route()),
    _post("/api/audio-remote", _projection_route()),
    _post("/api/lyrics/select", _projection_route(ReplyRevision::Lyrics)),
    _post("/api/lyrics/nav", _projection_route(ReplyRevision::Lyrics)),
    _post("/api/lyrics/preview", _projection_route(ReplyRevision::Lyrics, BodyLimit::LyricsText)),
    _post("/api/lyrics/progress", _projection_route(ReplyRevision::Lyrics, BodyLimit::Json, RouteAccess::Display)),
    _post("/api/display/scroll-stop", {.access = RouteAccess::Display}),
    _post("/api/history/clear", _PLAIN_ROUTE),
    _post("/api/version", _PLAIN_ROUTE),
    _any("/api/fav",
         {.locks = route_lock::LOCAL_DATA | route_lock::FAVORITE, .gate = RevisionGate::Store, .reply = ReplyRevision::Store}),
    // The lyrics library.
    _post("/api/lyrics/load", _library_write(BodyLimit::LyricsText)),
    _post("/api/lyrics/edit", _library_write(BodyLimit::LyricsText)),
    _post("/api/lyrics/bulk-edit", _library_write(BodyLimit::LyricsText)),
    _post("/api/lyrics/rename", _library_write()),
    _post("/api/lyrics/divider", _library_write()),
    _post("/api/lyrics/remove", _playlist_write_by_id()),
    _post("/api/lyrics/lock", _library_write()),
    _post("/api/lyrics/reorder", _library_write()),
    _post("/api/lyrics/clear", _playlist_write_by_id()),
    _post("/api/lyrics/undo", _library_write()),
    _post("/api/lyrics/redo", _library_write()),
    _post("/api/lyrics/config", _library_write()),
    _post("/api/lyrics/gallery", _own_body(_library_write(BodyLimit::GalleryJson))),
    _post("/api/lyrics/gallery/action", _library_write(BodyLimit::GalleryJson)),
    _post("/api/lyrics/pdf", _own_body(_library_write(BodyLimit::PresentationSource, ".pdf"))),
    _post("/api/lyrics/pptx", _own_body(_library_write(BodyLimit::PresentationSource, ".pptx"))),
    _post("/api/lyrics/keynote", _own_body(_library_write(BodyLimit::PresentationSource, ".key"))),
    _post("/api/lyrics/background-image", _appearance_image_write()),
    _post("/api/lyrics/sermon-logo", _appearance_image_write()),
    // Library writes that may change a locked playlist's neighbours, or the lock itself.
    _post("/api/lyrics/transfer", _library_write(BodyLimit::Json, {}, false)),
    _post("/api/lyrics/library", _library_write(BodyLimit::Json, {}, false)),
    _post("/api/lyrics/playlist/import", _own_body(_library_write(BodyLimit::Transfer, ".zip", false))),
    _post("/api/lyrics/performance-lock", _library_write(BodyLimit::Json, {}, false)),
    // Lyrics routes outside the library's locks.
    _post("/api/lyrics/render", _lyrics_route(BodyLimit::LyricsText)),
    _post("/api/lyrics/scroll", _lyrics_route()),
    _post("/api/lyrics/save-retry", _lyrics_route()),
    _post("/api/lyrics/media-cleanup", _lyrics_route()),
    _post("/api/lyrics/text/pdf", _own_body(_lyrics_route(BodyLimit::PresentationSource, ".pdf"))),
    _post("/api/lyrics/text/pptx", _own_body(_lyrics_route(BodyLimit::PresentationSource, ".pptx"))),
    _post("/api/lyrics/text/keynote", _own_body(_lyrics_route(BodyLimit::PresentationSource, ".key"))),
    _post("/api/lyrics/presentation-cancel", {.locks = 0, .reads_own_body = true, .reply = ReplyRevision::Lyrics}),
    _any_prefix("/api/lyrics", _lyrics_route()),
    // Meeting flows and packages.
    _post("/api/flow", _flow_route(route_lock::LOCAL_DATA | route_lock::FLOW, RevisionGate::FlowActions)),
    _post("/api/flow/import",
          _own_body(_flow_route(route_lock::LYRICS_LIBRARY, RevisionGate::Flow, BodyLimit::Transfer, ".zip"))),
    _post("/api/flow/load-assigned", _flow_route(route_lock::LYRICS_LIBRARY, RevisionGate::Flow)),
    _post("/api/flow/backup", _own_body(_flow_route(route_lock::LOCAL_DATA | route_lock::FLOW))),
    _post("/api/flow/delete-backup", _own_body(_flow_route(route_lock::LOCAL_DATA | route_lock::FLOW))),
    _any_prefix("/api/flow", _flow_route(route_lock::LOCAL_DATA)),
    _post("/api/local-backup/import", {.locks = route_lock::LYRICS_LIBRARY | route_lock::FAVORITE,
                                       .limit = BodyLimit::Transfer,
                                       .upload_suffix = ".zip",
                                       .reads_own_body = true,
                                       .claims_backup = true}),
    // The cloud song service, and the feature services that check their own callers.
    _post_prefix("/api/corvale-server/", {.locks = route_lock::CLOUD, .delegate = Delegate::Cloud}),
    _post("/api/corvale-server/playlist-statuses", {.locks = 0, .delegate = Delegate::Cloud}),
    _post_prefix("/newcomers/api/", {.access = RouteAccess::Public, .delegate = Delegate::Newcomer}),
    _post("/newcomers/api/save", {.access = RouteAccess::Public,
                                  .locks = route_lock::LOCAL_DATA | route_lock::FLOW,
                                  .delegate = Delegate::Newcomer}),
    _post_prefix("/music/api/", {.access = RouteAccess::Public, .delegate = Delegate::MusicRemote}),
    _post_prefix(
        "/intercom/api/",
        {.access = RouteAccess::Public, .locks = 0, .limit = BodyLimit::Feature, .built_in = BuiltIn::IntercomService}),
    _post_prefix("/screen/api/", {.access = RouteAccess::Public, .limit = BodyLimit::Feature}),
    _post("/screen/api/command", _SCREEN_SHARE_SERVICE),
    _post("/screen/api/login", _SCREEN_SHARE_SERVICE),
    _post("/screen/api/config", _SCREEN_SHARE_SERVICE),
    // GET routes that answer before the authorisation gate.
    _get("/health", _PUBLIC_GET),
    _get("/manifest_ctrl.json", _PUBLIC_GET),
    _get("/manifest_disp.json", _PUBLIC_GET),
    _get("/icon.svg", _PUBLIC_GET),
    // GET routes that display authorisation opens besides the console's (the event stream of a
    // display page is opened by its "page" parameter).
    _get("/display", _DISPLAY_GET),
    _get("/api/display/bootstrap", _DISPLAY_GET),
    _get("/api/lyrics/background-image", _lyrics_get(RouteAccess::Display)),
    _get("/api/lyrics/media-image", _lyrics_get(RouteAccess::Display)),
    _get("/api/lyrics/sermon-logo", _lyrics_get(RouteAccess::Display)),
    _get("/events", {.built_in = BuiltIn::EventStream}),
    // Console GET routes: the pages, the state, the references and the exports.
    _get("/"),
    _get("/control"),
    _get("/lyrics"),
    _get("/api/qrcode"),
    _get("/api/state"),
    _get("/api/history"),
    _get("/api/store"),
    _get("/api/config"),
    _get("/api/update"),
    _get("/api/obs-scene"),
    _get("/api/versions"),
    _get("/api/books"),
    _get("/api/verses"),
    _get("/api/search"),
    _get("/api/ref"),
    _get("/api/hymns/search"),
    _get("/api/hymns/detail"),
    _get("/api/local-backup/export"),
    _get("/api/lyrics", _lyrics_get()),
    _get("/api/lyrics/playlist-search", _lyrics_get()),
    _get("/api/lyrics/texts", _lyrics_get()),
    _get("/api/lyrics/export", _lyrics_get()),
    _get("/api/lyrics/playlist/export", _lyrics_get()),
    _get("/api/lyrics/gallery/export", _lyrics_get()),
    _get("/api/flow", _FLOW_GET),
    _get("/api/flow/export", _FLOW_GET),
};

// A named constant because route_policy returns a reference, which must still be valid after the
// call.
constexpr RoutePolicy _DEFAULT_POLICY{};

// The "/api/flow" actions that change a meeting flow and so must carry the current flow
// revision; the others (activate, step, ...) project what is there.
constexpr std::array<std::string_view, 16> _FLOW_REVISION_ACTIONS{
    "create", "rename", "note",   "memo",           "switch",  "move_flow",       "delete_flow", "delete_lock",
    "remove", "remove_missing", "reorder", "toggle_selected", "clear", "undo", "redo", "newcomers"};

// The comparison is case-sensitive and expects capitals. A method other than GET or POST can match
// only the rows declared for any method.
bool _method_matches(RouteMethod declared, std::string_view method) {
  if (declared == RouteMethod::Any) return true;
  return method == (declared == RouteMethod::Get ? "GET" : "POST");
}

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const RouteDeclaration> route_declarations() { return _ROUTE_TABLE; }

// Four ranks decide: an exact path with its method, an exact path for any method, the longest
// matching prefix, the default policy. POST "/api/corvale-server/playlist-statuses" first meets
// the "/api/corvale-server/" prefix and notes it, then finds its exact row and returns that one,
// with no locks. Another path under the prefix ends with the prefix row and the cloud lock.
const RoutePolicy& route_policy(std::string_view method, std::string_view path) {
  const RouteDeclaration* exact_any = nullptr;
  const RouteDeclaration* longest_prefix = nullptr;
  for (const RouteDeclaration& declaration : _ROUTE_TABLE) {
    if (!_method_matches(declaration.method, method)) continue;
    if (!declaration.prefix) {
      if (declaration.path != path) continue;
      // Nothing later can outrank this match, so the loop may stop here.
      if (declaration.method != RouteMethod::Any) return declaration.policy;
      // Only remembered, because a row that names the method for the same path may still follow.
      exact_any = &declaration;
    } else if (path.starts_with(declaration.path) &&
               (!longest_prefix || declaration.path.size() > longest_prefix->path.size())) {
      // Only a strictly longer prefix replaces the one found so far, so rows need no sorting by
      // length. No prefix in the table contains another at present; if "/api/lyrics/x/" were
      // added, it would win over "/api/lyrics" wherever it stood.
      longest_prefix = &declaration;
    }
  }
  if (exact_any) return exact_any->policy;
  if (longest_prefix) return longest_prefix->policy;
  // An unlisted path still gets a complete policy, so callers need no check for a missing row.
  return _DEFAULT_POLICY;
}

// Collects the exact paths that accept POST and pass the test, so callers can derive a list from
// the table instead of keeping a second one. Rows for any method count, "/api/fav" among them.
// Prefix rows are left out because they stand for no single path. The test is a plain function
// pointer, so a lambda passed here cannot capture.
StringSet post_paths_where(bool (*test)(const RoutePolicy&)) {
  StringSet paths;
  for (const RouteDeclaration& declaration : _ROUTE_TABLE)
    if (declaration.method != RouteMethod::Get && !declaration.prefix && test(declaration.policy))
      paths.emplace(declaration.path);
  return paths;
}

// Exact, case-sensitive match against the list: "move_flow" is found, "activate" is not. An action
// missing from the list goes through without a revision check, so a new action that changes a flow
// has to be entered there. The size of that array must equal the number of names; a larger one
// would be filled up with empty entries, and an empty action would then match.
bool flow_action_checks_revision(std::string_view action) {
  return std::find(_FLOW_REVISION_ACTIONS.begin(), _FLOW_REVISION_ACTIONS.end(), action) != _FLOW_REVISION_ACTIONS.end();
}

}  // namespace corvale::web
