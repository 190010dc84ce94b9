#pragma once
// The route table: one row per route, GET and POST, with its whole policy — who may call it,
// the mutation locks it takes, its body limit and upload suffix, whether the JSON gate runs, the
// revision gates, the feature service it is delegated to, and the revision its JSON replies
// carry. The pipeline looks the request's path up here instead of comparing paths; the
// registrations of routes.h only attach handlers to these paths, and the start refuses a
// handler of an undeclared path and a declared path that nothing handles.
//
// A declaration names one method and one path, or a prefix of paths; a look-up takes the
// exact path of the method, then the exact path of any method, then the longest prefix of
// either, then the default (a console POST route under the local-data lock with the JSON limit).
#include <cstdint>
#include <span>
#include <string_view>

#include "core/limits.h"

namespace corvale::web {

enum class RouteMethod { Get, Post, Any };

// Who may call a route. Public routes make their own checks (or none) before the body is read
// (a public GET route answers before the authorisation gate); display routes admit display
// authorisation besides the console's; the settings administrator is asked for once the console
// has been admitted (POST only).
enum class RouteAccess { Console, Public, Display, SettingsAdmin };

// The mutation locks of a POST, taken in the order of the bits and released in reverse order.
namespace route_lock {
inline constexpr unsigned CLOUD = 1;
inline constexpr unsigned PROJECTION = 2;
inline constexpr unsigned LOCAL_DATA = 4;
inline constexpr unsigned LYRICS = 8;
inline constexpr unsigned FLOW = 16;
inline constexpr unsigned FAVORITE = 32;
// What every lyrics-library write takes.
inline constexpr unsigned LYRICS_LIBRARY = LOCAL_DATA | LYRICS | FLOW;
}  // namespace route_lock

// The body limit of a POST; the ones that depend on the request are resolved by the handler.
enum class BodyLimit { Json, LyricsText, Background, Transfer, PresentationSource, GalleryJson, ConsoleLock, Feature };

// The revision a write must have been made against. The lyrics and flow gates are checked before
// the body is read; the flow-action gate (for the actions that flow_action_checks_revision names)
// and the store gate once the JSON gate has admitted the body.
enum class RevisionGate { None, Lyrics, Flow, FlowActions, Store };
// The counter that the JSON replies of a route carry when the route left it out.
enum class ReplyRevision { None, Lyrics, Flow, Store };

// Routes that the pipeline answers itself, or hands to a feature service, instead of the router's
// registered handlers.
enum class BuiltIn { None, Login, Logout, ConsoleLock, IntercomService, ScreenShareService, LinuxOnly, EventStream };

// The feature service a POST is handed to, asked only for the paths of its rows: the music
// remote first of all, the newcomer service before the authorisation gate, the cloud song
// service after the JSON gate. A request it does not answer goes on through the pipeline.
enum class Delegate { None, MusicRemote, Newcomer, Cloud };

struct RoutePolicy {
  RouteAccess access = RouteAccess::Console;
  unsigned locks = route_lock::LOCAL_DATA;
  BodyLimit limit = BodyLimit::Json;
  std::string_view upload_suffix{};  // staged as a named file with this suffix; empty: in memory
  bool reads_own_body = false;       // the handler reads its body (or the staged upload): no JSON gate
  RevisionGate gate = RevisionGate::None;
  bool active_playlist_write = false;  // refused while the active playlist is locked
  bool active_playlist_id = false;     // a "playlistId" in the body must name the active playlist
  bool claims_backup = false;          // runs as the one local backup operation
  ReplyRevision reply = ReplyRevision::None;
  bool retry_after = false;            // refusals (401, 429) tell when the administrator may try again
  BuiltIn built_in = BuiltIn::None;
  Delegate delegate = Delegate::None;
  std::string_view alias_of{};         // served by that route, with its locks and gates
};

struct RouteDeclaration {
  RouteMethod method;
  std::string_view path;
  bool prefix;
  RoutePolicy policy;
};

std::span<const RouteDeclaration> route_declarations();
// The declaration that serves a request of this method ("GET", "POST", ...) on this path.
const RoutePolicy& route_policy(std::string_view method, std::string_view path);
inline const RoutePolicy& post_route_policy(std::string_view path) { return route_policy("POST", path); }

// The exact POST paths whose declaration satisfies the test, in the path order.
StringSet post_paths_where(bool (*test)(const RoutePolicy&));

// Whether a POST to "/api/flow" with this action must carry the current flow revision.
bool flow_action_checks_revision(std::string_view action);

}  // namespace corvale::web
