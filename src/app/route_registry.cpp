/*
 * Plugs the subsystems into the request handler at start: register_all_routes fills hooks and
 * callback tables, then calls attach_route_handlers and lastly compares the registered handlers
 * with the route table. All of this runs inside one call_once, before requests are accepted. The
 * callbacks let the store and lyrics code use scripture, flow and projection functions that are
 * handed to them here. A mismatch leaves as EarlyExit, which ends the start.
 */
#include "app/route_registry.h"

#include <mutex>

#include "app/lyrics_output_wiring.h"
#include "app/startup.h"
#include "flow/meeting_flow_song_sync.h"
#include "lyrics/library_services.h"
#include "lyrics/media_records.h"
#include "projection/snapshots.h"
#include "scripture/bible_connections.h"
#include "scripture/parallel_verses.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "security/console_lock_page.h"
#include "store/favorites.h"
#include "web/audio_remote_route.h"
#include "web/cloud_client_routes.h"
#include "web/favorites_route.h"
#include "web/flow_package_routes.h"
#include "web/flow_routes.h"
#include "web/gallery_routes.h"
#include "web/handler.h"
#include "web/intercom_service.h"
#include "web/login_page.h"
#include "web/lyrics_config_route.h"
#include "web/lyrics_library_routes.h"
#include "web/lyrics_media_routes.h"
#include "web/lyrics_output_routes.h"
#include "web/music_remote_service.h"
#include "web/newcomer_routes.h"
#include "web/package_routes.h"
#include "web/page_delivery.h"
#include "web/page_routes.h"
#include "web/presentation_routes.h"
#include "web/program_routes.h"
#include "web/projection_routes.h"
#include "web/routes.h"
#include "web/screen_share_service.h"
#include "web/scripture_get_routes.h"
#include "web/settings_routes.h"
#include "web/standalone_assets.h"

namespace corvale {

// The four callbacks are matched to BibleLookup by position: normalise a version code, resolve
// passages, read verses by id, find the path of a version's database. A new or moved member there
// means the same change here.
void install_favorites_bible_lookup() {
  store::set_bible_lookup(store::BibleLookup{
      [](const Json& v) { return scripture::_norm_ver(v.is_string() ? v.get<std::string>() : std::string()); },
      [](const Json& bcv_lists, const std::string& v) {
        std::vector<store::ResolvedPassage> resolved;
        // Moves ids and verse out of the temporary passages, which are not used again.
        for (scripture::Passage& passage : scripture::passages_from_bcv(bcv_lists, v))
          resolved.push_back({std::move(passage.ids), std::move(passage.verse)});
        return resolved;
      },
      [](const Json& ids, const std::string& v) { return scripture::verses_by_ids(ids, v); },
      [](const std::string& v) {
        // find_version gives null for an unknown code; that is passed on as an empty path instead
        // of an error.
        const scripture::BibleVersion* found = scripture::find_version(v);
        return found ? found->path : std::string();
      }});
}

void attach_route_handlers() {
  // The shutdown function is passed in as a callback, so the program routes can stop the server
  // without knowing the server object.
  web::register_program_routes(_shutdown_http_server);
  web::register_page_routes();
  web::register_state_get_routes();
  web::register_projection_post_routes();
  web::register_favorites_route();
  web::register_settings_post_routes();
  web::register_scripture_routes();
  web::register_lyrics_library_routes();
  web::register_lyrics_output_post_routes();
  web::register_lyrics_read_routes();
  web::register_flow_routes();
  web::register_lyrics_config_route();
  web::register_lyrics_media_routes();
  web::register_package_routes();
  web::register_flow_package_routes();
  web::register_audio_remote_route();
  // Feature claims answer in this order: the screen share (right after the console-lock
  // report), the install assets, the music remote, the intercom, the newcomer page.
  web::screen_share::register_screen_share();
  web::standalone_pwa::register_standalone_assets();
  web::music_remote::register_music_remote();
  web::intercom::register_intercom();
  web::newcomer_registration::register_newcomer_routes();
  web::register_presentation_routes();
  web::register_gallery_routes();
  web::register_cloud_client_routes();
}

void register_all_routes() {
  static std::once_flag once;
  // A callback that throws does not mark the flag as done, so after an EarlyExit a further call
  // would run all the steps again.
  std::call_once(once, [] {
    web::HANDLER_HOOKS.close_db = [] { scripture::close_db(); };
    web::CONSOLE_LOCK_WIDGET = [](const std::string& endpoint, const Json& state) {
      return security::client_html(endpoint, state);
    };
    web::CONSOLE_BUSY_PAGE = [](const std::string& endpoint, const std::string& language) {
      return security::busy_page(endpoint, false, language);
    };
    install_favorites_bible_lookup();
    projection::install_broadcast_snapshots();
    install_lyrics_output_wiring();
    // Gallery records are checked against the media store; library edits that rename or move
    // items keep the meeting flows' cards pointing at them.
    lyrics::LibraryServices services = lyrics::library_services();
    // install_lyrics_output_wiring also reads the services, changes its own member and sets them
    // back; starting from the current services here keeps its sync_lyrics_output callback.
    services.meeting_flow_sync_restored_song_names = flow::meeting_flow_sync_restored_song_names;
    services.meeting_flow_update_song = flow::meeting_flow_update_song;
    services.meeting_flow_retarget_songs = flow::meeting_flow_retarget_songs;
    services.normalize_image_media = lyrics::_normalize_lyrics_image_media;
    lyrics::set_library_services(std::move(services));
    attach_route_handlers();
    // Checked once, before the server accepts a request: a handler the table does not declare
    // would run under the default policy, and a declared route without one would answer 404.
    try {
      web::check_routes_match_table();
    } catch (const web::RouteTableDrift& drift) {
      // Turned into EarlyExit so that run_application prints the mismatch and returns status 1.
      throw EarlyExit{1, drift.what()};
    }
  });
}

}  // namespace corvale
