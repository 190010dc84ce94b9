/*
 * Takes the process from a parsed command line to its exit status. _prepare picks the data file
 * and port, takes the instance locks and loads the settings; run_server then binds the port,
 * settles the credentials, loads the library and blocks in serve_forever. A signal or
 * _shutdown_http_server stops that loop through HTTP_SERVER, and the main thread runs the
 * shutdown. The order matters at both ends: settings are loaded only once the data lock is held,
 * and the locks are released only after the last save.
 */
#include "app/startup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/display_style_restore.h"
#include "app/route_registry.h"
#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/file_inside.h"
#include "common/ip_address.h"
#include "common/random.h"
#include "common/safe_int.h"
#include "common/staged_body.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/load_phase.h"
#include "core/product.h"
#include "core/records.h"
#include "core/standard_dirs.h"
#include "features/cloud_client_state.h"
#include "features/intercom_turn.h"
#include "features/newcomer_cookie.h"
#include "flow/flow_assigned_backups.h"
#include "host/autostart.h"
#include "host/https_alert.h"
#include "host/https_config.h"
#include "host/instance_info.h"
#include "host/instance_locks.h"
#include "host/instance_paths.h"
#include "host/instance_takeover.h"
#include "host/instance_uploads.h"
#include "host/lan_address.h"
#include "host/msix_port_conflict.h"
#include "host/open_file_limit.h"
#include "host/password_reset.h"
#include "host/restart_command.h"
#include "host/update_check.h"
#include "lyrics/appearance_images.h"
#include "lyrics/jianpu_grammar.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_file.h"
#include "lyrics/media_cleanup.h"
#include "projection/lyrics_text_views.h"
#include "projection/notices.h"
#include "projection/online_devices.h"
#include "scripture/bible_connections.h"
#include "scripture/version_registry.h"
#include "security/auth_sessions.h"
#include "security/digest_gate.h"
#include "security/linux_credentials.h"
#include "security/network_settings.h"
#include "store/settings_file.h"
#include "store/settings_save.h"
#include "web/event_stream_slots.h"
#include "web/http_server.h"
#include "web/intercom_service.h"
#include "windows/display_control.h"
#include "windows/display_slots.h"
#include "windows/startup_error.h"
#include "windows/windows_package.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// Points at the server that run_server owns. It is null until the port is bound and again before
// the server is destroyed, so users of it test for null first.
std::atomic<web::CorvaleHTTPServer*> HTTP_SERVER{nullptr};
std::atomic<bool> _INTERRUPTED{false};
// How long the shutdown waits for connections still being served: above the 2 s in which a
// finished connection reads what its client still sends, far below what a volunteer would wait.
constexpr double _CONNECTIONS_FINISH_SECONDS = 3.0;
int _signal_pipe[2] = {-1, -1};

// Ctrl+C and SIGTERM take one path: the handler only wakes the watcher thread, which stops the
// accept loop; the main thread then runs the ordered shutdown.
void _stop_on_termination_signal(int) {
  // write is among the few calls allowed in a signal handler; taking a lock or printing here could
  // deadlock with the interrupted thread.
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(_signal_pipe[1], &byte, 1);
}

void _install_termination_handler() {
  // Without the pipe no handler is installed and the signals keep their current action. O_CLOEXEC
  // keeps both ends out of the programs this process starts.
  if (::pipe2(_signal_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    char byte = 0;
    // Blocks until the first byte and repeats only when a signal interrupts the read. One byte is
    // enough, so later signals merely leave more bytes in the pipe.
    while (::read(_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _INTERRUPTED = true;
    if (auto* server = HTTP_SERVER.load()) server->shutdown();
  }).detach();
  struct sigaction action {};
  action.sa_handler = _stop_on_termination_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

security::GeneratedCredentials _credentials_of(const Json& record) {
  security::GeneratedCredentials out;
  if (record.is_object())
    for (auto it = record.begin(); it != record.end(); ++it) out.emplace_back(it.key(), value_text(it.value()));
  return out;
}

// Named after the data file, so instances that share a folder keep separate sessions:
// /data/hall.json gives /data/hall.sessions.json.
std::string _sessions_path(const std::string& data_path) {
  fs::path path(data_path);
  return (path.parent_path() / (path.stem().string() + ".sessions.json")).string();
}

std::string _newcomer_cookie_key_path(const std::string& data_path) {
  fs::path path(data_path);
  return (path.parent_path() / (path.stem().string() + std::string(features::newcomer_registration::COOKIE_KEY_FILE_SUFFIX))).string();
}

void _console_row(const std::string& label, const std::string& value) {
  std::ostringstream row;
  // setw acts on the next item only, so label and colon are joined first. "Display:" has 8
  // characters and gets 12 spaces.
  row << "  " << std::left << std::setw(20) << (label + ":") << value;
  std::cout << row.str() << "\n";
}

// The opener's process id, or -1 when it could not be started.
pid_t _open_browser(const std::string& url) {
  try {
    return host::spawn_detached({"/usr/bin/env", "xdg-open", url});
  } catch (const std::exception&) {
    return -1;  // no desktop to open a page on: the console summary shows the address
  }
}

// The cloud song client's credential lies beside the settings file; its export and parse
// callbacks are the lyrics library's own.
void _configure_cloud_client() {
  // Reads DATA_PATH, so _prepare calls this only after the instance has been chosen.
  features::cloud::configure({
      .app_version = std::string(APP_VERSION),
      .storage_path = (fs::path(DATA_PATH).parent_path() / "corvale-server.json").string(),
      .export_song = projection::lyrics_export_view,
      .parse_lyrics =
          [](std::string_view name, const Json& lines) {
            lyrics::LyricsParseResult parsed = lyrics::_parse_lyrics_tree(name, lines);
            return features::cloud::ParsedLyrics{std::move(parsed.tree), std::move(parsed.lines), std::move(parsed.error)};
          },
      .syntax_version = value_text(lyrics::JIANPU_SPEC.at("version")),
      .max_response_size = MAX_CLOUD_RESPONSE_BODY,
  });
}

struct StartupState {
  host::TlsContext ssl_context;
  bool suppress_open = false;
  std::string browser_page = "control";
  int startup_port = 0;
  bool settings_need_save = false;  // the loaded settings were cleaned and are still to be written
};

// From the command line to the restored display style.
StartupState _prepare(const CommandLine& options) {
  StartupState state;
  RESTART_REQUESTED = false;
  windows::enforce_windows_version();
  set_edition_data_dir_source(windows::data_directory);
  try {
    state.ssl_context = host::_configure_https(options.ssl_cert, options.ssl_key, true);
  } catch (const ValueError& error) {
    // The Store edition reports through a dialog, so the cause travels as a StartupError kind;
    // elsewhere the text is shown and the process ends with status 2, in the form of a
    // command-line error.
    if (MSIX_EDITION) throw windows::StartupError(windows::StartupKind::https, error.what());
    host::_show_https_startup_error(error.what());
    throw EarlyExit{2, command_line_error(error.what())};
  }
  BASE_PATH = options.base_path;
  ACTIVE_INSTANCE_NAME = options.instance.value_or("");
  state.suppress_open = options.no_open || options.autostart;
  state.browser_page = options.open_page.value_or("control");

  std::string base_data_dir = get_app_data_dir();
  host::InstanceChoice choice = host::choose_instance(base_data_dir, options.port, ACTIVE_INSTANCE_NAME);
  ACTIVE_PORT_INSTANCE = choice.active_port_instance;
  DATA_PATH = choice.data_path;
  state.startup_port = choice.listen_port;

  // An offline reset ends the process here, before a running instance is asked to quit and before
  // the data lock is taken. The empty message with status 0 makes run_application print nothing
  // more.
  if (options.reset_password && !options.reset_password->empty()) {
    host::PasswordResetOutcome outcome = host::run_offline_password_reset(DATA_PATH, *options.reset_password);
    if (outcome.exit_status != 0) throw EarlyExit{outcome.exit_status, outcome.error};
    security::print_linux_security_credentials(_credentials_of(outcome.credentials));
    throw EarlyExit{0, ""};
  }

  fs::path turn_directory = fs::path(base_data_dir) / "instances";
  try {
    web::intercom::INTERCOM.turn_config = features::intercom::load_turn_config(turn_directory);
  } catch (const features::intercom::TurnConfigError& error) {
    // Bad TURN settings are not fatal: an empty configuration replaces them and the start goes on
    // with a warning.
    web::intercom::INTERCOM.turn_config = features::intercom::empty_turn_config();
    std::cerr << "Warning: " << error.what() << " TURN disabled; continuing with direct connections." << std::endl;
  }
  features::intercom::ensure_turn_template(turn_directory);
  create_private_directories(fs::path(DATA_PATH).parent_path());
  if (CORVALE_SERVER_FEATURE) _configure_cloud_client();

  // Looked for before an existing instance is replaced, so a start that has no database ends while
  // the running instance is still serving.
  if (!scripture::discover_versions(options.db)) {
    if (MSIX_EDITION) throw windows::StartupError(windows::StartupKind::database);
    throw EarlyExit{1, "No Bible database was found. Put a .db file in static_data or specify one with --db."};
  }
  if (MSIX_EDITION) {
    // The Store edition never asks another instance to quit: it opens this package's own one.
    if (!host::enforce_single_instance(state.startup_port)) {
      host::_handle_msix_port_in_use(state.startup_port, state.browser_page, state.suppress_open, _open_browser);
      throw EarlyExit{0, ""};
    }
  } else if (!host::replace_existing_instance(state.startup_port)) {
    std::cout << "An existing instance could not be stopped. Startup was cancelled." << std::endl;
    throw EarlyExit{0, ""};
  }
  // A second lock besides the one for the port: two starts on different ports could otherwise load
  // and save the same settings file.
  if (!host::enforce_data_instance(DATA_PATH)) {
    if (MSIX_EDITION) throw windows::StartupError(windows::StartupKind::data_busy);
    std::cout << "The selected data instance is already in use. Startup was cancelled." << std::endl;
    throw EarlyExit{0, ""};
  }
  // Holding the data lock, every staged upload in this instance's folder is one that a process
  // which died left behind.
  std::optional<std::string> uploads = host::prepare_upload_folder(DATA_PATH);
  if (!uploads)
    throw EarlyExit{1, "The upload folder " + host::upload_folder_path(DATA_PATH) +
                           " is not a private folder of this user. Startup was cancelled."};
  set_upload_folder(*uploads);

  bool must_save = false;
  try {
    std::error_code ignored;
    // Must be recorded before load_data and any save, because a save can create the file.
    security::SETTINGS_FILE_ABSENT_AT_START = !fs::exists(DATA_PATH, ignored);
    // The result is kept, not acted on: the write waits for _settle_credentials, after the port is
    // bound.
    must_save = store::load_data();
    security::AUTH_SESSIONS.configure(_sessions_path(DATA_PATH));
    features::newcomer_registration::load_cookie_key(_newcomer_cookie_key_path(DATA_PATH));
  } catch (const ValueError& error) {
    if (MSIX_EDITION) throw windows::StartupError(windows::StartupKind::data, error.what());
    throw EarlyExit{1, error.what()};
  } catch (const std::system_error& error) {
    if (MSIX_EDITION) throw windows::StartupError(windows::StartupKind::data, error.what());
    throw EarlyExit{1, error.what()};
  }
  // A save cut short by a crash leaves its temporary file; the next save would only overwrite it.
  store::remove_interrupted_settings_write();
  CONFIG["network"] = security::norm_network_config(member(CONFIG, "network"));
  // Overwrites the saved port with the chosen one, which run_server later uses when the command
  // line names none. The assignment above replaces the whole network object, so the port has to be
  // set after it.
  CONFIG["network"]["port"] = state.startup_port;

  state.settings_need_save = must_save;

  lyrics::_sync_appearance_state();

  // A database named with --db wins; only without one does the saved version become the primary.
  if (!options.db) {
    const Json& saved = member(member(CONFIG, "display"), "ver");
    if (saved.is_string() && !saved.get<std::string>().empty()) scripture::select_primary_version(saved.get<std::string>());
  }
  Json autostart = host::sync_autostart_on_launch();
  // Warns only when autostart is switched on in the settings and could not be put in order; an
  // error while it is off stays silent.
  if (!member(autostart, "error").get<std::string>().empty() && truthy(member(CONFIG, "autoStart")))
    std::cout << "[Warning] System autostart is not configured correctly." << std::endl;

  std::vector<std::string> registered;
  for (const auto& [code, version] : scripture::VERSIONS) registered.push_back(code);
  // Needs the registered versions and the final primary version, so it comes after
  // select_primary_version.
  restore_display_style(registered, scripture::PRIMARY.code());
  return state;
}

// Runs once the port is this process's: a start that finds it taken must neither print passwords
// for an instance that never serves nor store their digests.
void _settle_credentials(bool settings_need_save) {
  security::SAVE_SETTINGS_STRICT = [] { store::save_data(true); };
  security::GeneratedCredentials generated = security::initialize_linux_security_credentials();
  // The cleaned settings are written here only if no credentials were generated. A failed write
  // ends the start with status 1 instead of serving with settings that did not reach the disk.
  if (settings_need_save && generated.empty()) {
    try {
      store::save_data(true);
    } catch (const std::exception& error) {
      throw EarlyExit{1, error.what()};
    }
  }
  security::print_linux_security_credentials(generated, true);
}

// Every slot with a load folder takes its same-named backup before the first request.
void _load_assigned_flows(Json& notice_items) {
  flow::StartupFlowLoad load = flow::load_assigned_flow_backups_on_startup();
  // No notice for a count of 0, although the console line below still prints it. The error texts
  // go into the notices; the console gets one fixed line per error.
  if (load.loaded > 0) notice_items.push_back(Json{{"type", "flowsLoaded"}, {"count", load.loaded}});
  for (const std::string& error : load.errors) notice_items.push_back(Json{{"type", "flowError"}, {"message", error}});
  std::cout << "  Loaded assigned rundown backups: " << load.loaded << "\n";
  for (std::size_t i = 0; i < load.errors.size(); ++i) std::cout << "  [Warning] Failed to load an assigned rundown backup.\n";
  std::cout << std::flush;
}

// Where this computer reaches the server: 127.0.0.1 wherever the listener answers there (an IPv4
// address, or "::", which takes IPv4 too); a listener on one IPv6 address only at that address.
std::string _local_host(const std::string& host) {
  std::optional<IpAddress> address = IpAddress::parse(host);
  // Text that is no IP address, such as a host name, also gives 127.0.0.1. Only an IPv6 address
  // that is neither mapped IPv4 nor unspecified reaches the last return.
  if (!address || !address->v6 || address->mapped_v4() || address->is_unspecified()) return "127.0.0.1";
  return host;
}

void _print_summary(const std::string& host, int port, const std::string& local_url, long open_file_limit,
                    const web::DescriptorCaps& caps) {
  const std::string equals(100, '='), hyphens(100, '-');
  std::cout << "\n" << equals << "\n  " << APP_NAME_EN << " " << APP_VERSION << "\n  " << APP_DESCRIPTION_EN << "\n"
            << hyphens << "\n";
  _console_row("Bible versions", std::to_string(scripture::VERSION_ORDER.size()));
  if (scripture::VERSION_ORDER.size() < 2)
    std::cout << "  [Notice] Bilingual display requires at least two Bible databases in the same folder.\n";
  if (caps.reduced) {
    // The part left for other computers: a limit of 200 with a local reserve of 40 gives 160.
    auto others = [](const web::CapFigures& figures) { return figures.limit - figures.local_reserve; };
    std::cout << "  [Notice] Open-file limit: " << open_file_limit
              << " (the system allows no more), so fewer connections can be open at once: addresses other than"
              << " 127.0.0.1 and ::1 may hold " << others(caps.sockets) << " connections ("
              << caps.sockets.limit_per_address << " from one address), " << others(caps.connections)
              << " of them being served (" << caps.connections.limit_per_address << " from one address), and "
              << others(caps.streams) << " event streams (" << caps.streams.limit_per_address
              << " from one address); of those, clients that a reverse proxy on this computer forwards may hold "
              << caps.sockets.forwarded_limit << " connections, " << caps.connections.forwarded_limit
              << " being served, and " << caps.streams.forwarded_limit << " event streams together.\n";
  }
  std::cout << hyphens << "\n";
  const fs::path data_folder = fs::path(DATA_PATH).parent_path();
  _console_row("Settings folder", data_folder.string());
  for (const fs::path& link : links_below(data_folder))
    std::cout << "  [Warning] \"" << link.string() << "\" in the settings folder is a link: nothing is saved through it"
              << " or served from it. To keep the data on another disk, move the whole folder (a link may take its"
              << " place).\n";
  if (!ACTIVE_INSTANCE_NAME.empty()) _console_row("Instance", ACTIVE_INSTANCE_NAME);
  _console_row("Static data folder", get_static_dir());
  std::cout << hyphens << "\n";
  _console_row("Display", local_url + "/display");
  _console_row("Control console", local_url + "/control");
  _console_row("Hymn console", local_url + "/lyrics");
  if (!security::is_loopback_host(host)) {
    std::cout << hyphens << "\n";
    if (auto lan = host::lan_ip()) _console_row("LAN control", web::_server_url(port, *lan) + "/control");
  }
  std::cout << equals << std::endl;
}

}  // namespace

void _shutdown_http_server() {
  // Gives a reply that is still being written 50 ms to go out before the accept loop is told to
  // stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (auto* server = HTTP_SERVER.load()) server->shutdown();
}

int run_server(const CommandLine& options) {
  // Raised first because the caps for sockets, connections and streams are computed from the
  // resulting figure further down.
  long open_file_limit = host::raise_open_file_limit();
  StartupState state = _prepare(options);

  Json net_config = security::norm_network_config(member(CONFIG, "network"));
  CONFIG["network"] = net_config;
  // The command line comes first; without it the null value makes norm_port use the port that
  // _prepare placed in CONFIG.
  int port = security::norm_port(options.port ? Json(*options.port) : Json(nullptr), net_config["port"].get<int>());
  bool lan_enabled = options.lan || truthy(net_config["lan"]);
  std::string host = options.host && !options.host->empty() ? *options.host : lan_enabled ? "0.0.0.0" : "127.0.0.1";
  ACCESS_PASSWORD_HASH = net_config["passwordHash"].get<std::string>();
  DISPLAY_PASSWORD_HASH = net_config["displayPasswordHash"].get<std::string>();
  // True as soon as either condition holds, so a non-loopback --host needs the key even with LAN
  // switched off.
  REQUIRE_KEY = lan_enabled || !security::is_loopback_host(host);
  std::string local_url = web::_server_url(port, _local_host(host));
  // suppress_open wins over everything. After it, an explicit page opens the browser even if
  // autoOpen is false, and an autoOpen that is missing or not a boolean counts as true.
  bool open_browser = !state.suppress_open && (options.open_page || !member(CONFIG, "autoOpen").is_boolean() ||
                                               member(CONFIG, "autoOpen").get<bool>());

  // Comes before the port is bound, so a mismatch between routes and table ends the start without
  // a listener having been open.
  register_all_routes();
  std::unique_ptr<web::CorvaleHTTPServer> server;
  try {
    server = std::make_unique<web::CorvaleHTTPServer>(host, port, state.ssl_context);
  } catch (const std::system_error& error) {
    if (error.code().value() == EADDRINUSE && MSIX_EDITION) {
      host::_handle_msix_port_in_use(port, state.browser_page, !open_browser, _open_browser);
      return 0;
    }
    if (error.code().value() == EADDRINUSE) {
      // A taken port is a normal outcome with status 0: the browser is sent to whatever already
      // answers there, and no credentials are printed or saved.
      if (open_browser) {
        std::cout << "The port is in use. Opening the existing instance..." << std::endl;
        _open_browser(local_url + "/" + state.browser_page);
      } else {
        std::cout << "The port is in use. Another instance may already be running." << std::endl;
      }
      return 0;
    }
    std::string code = error.code().value() ? std::to_string(error.code().value()) : "unknown";
    if (MSIX_EDITION)
      throw windows::StartupError(windows::StartupKind::listen,
                                  host + ":" + std::to_string(port) + " (OS error " + code + "): " + error.what());
    throw EarlyExit{1, "Unable to start the " + std::string(state.ssl_context ? "HTTPS" : "HTTP") + " server at " + host +
                           ":" + std::to_string(port) + " (OS error " + code + ")."};
  }
  // A request may open every Bible database and the hymn database at once.
  web::DescriptorCaps caps =
      web::caps_for_open_file_limit(open_file_limit, static_cast<int>(scripture::VERSION_ORDER.size()) + 1);
  // Set before serve_forever accepts the first connection. With three Bible databases the count
  // passed above is 4, the hymn database being the extra one.
  server->socket_caps.set(caps.sockets);
  server->connection_caps.set(caps.connections);
  web::EVENT_STREAM_SLOTS.set(caps.streams);
  _settle_credentials(state.settings_need_save);
  // Published before the signal handler is installed, so the watcher has a server to stop when a
  // signal arrives.
  HTTP_SERVER = server.get();
  windows::set_windows_display_server_url(local_url);
  // A second launch of the package may probe this instance as soon as it is findable.
  if (MSIX_EDITION) publish_update_info(windows::update_info(APP_VERSION));
  host::_write_instance_info(port);
  _install_termination_handler();

  lyrics::install_lyrics_library_flush();
  lyrics::remove_interrupted_library_writes();
  Json notice_items = Json::array();
  lyrics::load_lyrics_library_at_startup(notice_items, std::cout);
  if (member(CONFIG, "loadAssignedFlowsOnStartup") == true) _load_assigned_flows(notice_items);
  if (std::int64_t removed = lyrics::remove_interrupted_lyrics_media())
    std::cout << "  Removed " << removed << " hymn image(s) that an interrupted import left unreferenced." << std::endl;
  // The notice gets a fresh id at each start; with nothing to report it is null, not an empty
  // list.
  STARTUP_LOAD_NOTICE = notice_items.empty() ? Json(nullptr) : Json{{"id", uuid4_hex()}, {"items", notice_items}};
  host::UpdateCheck update_check;
  lyrics::start_lyrics_media_cleanup_thread();
  _print_summary(host, port, local_url, open_file_limit, caps);
  if (open_browser) {
    std::string url = local_url + "/" + state.browser_page;
    // The URL is captured by value, as the detached thread may outlive this block. The one-second
    // delay gives the main thread time to reach serve_forever.
    std::thread([url] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // The opener is a child of the server: unless it is waited for, it stays a zombie for
      // the server's whole life.
      pid_t opener = _open_browser(url);
      if (opener > 0)
        while (::waitpid(opener, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
  }

  // Blocks the main thread until shutdown() is called by the watcher or by _shutdown_http_server.
  server->serve_forever();
  if (_INTERRUPTED) std::cout << "\nStopping..." << std::endl;

  std::vector<std::string> restart;
  if (RESTART_REQUESTED) restart = host::_restart_command(launch_arguments());
  server->server_close();
  // The open event streams end now and the requests still being worked on get a moment to
  // finish: a worker must not go on reading the process's records while they are destroyed as
  // the process ends. Checks of passwords still waiting for their turn are refused at once.
  security::DIGEST_GATE.close();
  // Event streams stay open for as long as a page listens, so they are ended before the wait;
  // otherwise they could use up its 3 seconds.
  end_open_event_streams();
  server->wait_for_connections(_CONNECTIONS_FINISH_SECONDS);
  windows::set_windows_display_server_url(std::nullopt);
  windows::stop_windows_fullscreen(true);
  projection::stop_notice_expiry();
  projection::stop_online_devices_broadcast();
  scripture::close_db();
  // Comes after the wait for connections, so that changes made by requests which finished in that
  // time are included.
  store::flush_save();
  store::stop_save_timer();
  lyrics::stop_lyrics_library_save_thread();
  lyrics::stop_lyrics_media_cleanup_thread();
  host::_clear_instance_info(port);
  // Cleared before reset() so that a late shutdown call finds null instead of a destroyed server.
  HTTP_SERVER = nullptr;
  server.reset();
  // Only now, with the settings flushed and the server gone, may another process take this
  // instance over; the restarted one below needs these locks.
  host::_release_instance_locks();
  if (!restart.empty()) {
    std::cout << "Restarting..." << std::endl;
    try {
      host::spawn_detached(restart);
    } catch (const std::system_error& error) {
      // The old server is already gone at this point, so a failed restart can only be reported;
      // the exit status stays 0.
      std::cout << "Restart failed: " << error.what() << std::endl;
    }
  } else {
    std::cout << "Stopped." << std::endl;
  }
  return 0;
}

}  // namespace corvale
