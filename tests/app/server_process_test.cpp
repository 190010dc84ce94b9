// The real executable on loopback, each test with a HOME of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include "common/atomic_file.h"
#include "common/json.h"
#include "packages/zip_fixtures.h"
#include "support/server_process.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

// The children of `parent` as /proc lists them, zombies included.
std::vector<pid_t> children_of(pid_t parent) {
  // Walks every entry of /proc and compares its parent number with `parent`. A zombie keeps its
  // entry until it is waited for, so it is counted like a running child.
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries without a readable stat line are skipped: plain files such as /proc/cpuinfo, or a
    // process that ended after the folder was listed.
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    // For "12 (a) b) S 7 ..." the last ')' is the one before " S 7", so `state` becomes 'S' and
    // `ppid` 7. The state is read to get past it and is not tested.
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

}  // namespace

// Servers of parallel tests start on the ports free_port gives; a port given to two test
// processes at once, or one that a client socket may take meanwhile, fails a start at random.
TEST(ServerProcess, TestProcessesSideBySideNeverShareAServerPort) {
  // An int has 4 bytes here, so a child writes 800 bytes in one go. That is below the 4096 bytes
  // that Linux writes to a pipe as one piece, so the lists of the three children cannot mix. More
  // than 1024 ports each would lose that guarantee.
  constexpr int PROCESSES = 3, PORTS_EACH = 200;
  // `results` carries the ports to the parent. Nothing is ever written to `release`: the parent's
  // closing of it is the signal that lets the children go.
  int results[2], release[2];
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < PROCESSES; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes its copy of the write end of `release`, or its own read there would never
    // see the end of the pipe. It leaves through _exit, so it neither goes on with the parent's
    // loop nor runs the exit handlers of the test program.
    if (child == 0) {
      ::close(results[0]);
      ::close(release[1]);
      int ports[PORTS_EACH];
      for (int& port : ports) port = free_port();
      bool written = ::write(results[1], ports, sizeof ports) == static_cast<ssize_t>(sizeof ports);
      char end;
      (void)!::read(release[0], &end, 1);  // hold every port until all have chosen theirs
      ::_exit(written ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(results[1]);
  ::close(release[0]);
  // The parent has closed its write end of `results` by now, so the reads below end when the last
  // child is gone, even if one of them wrote nothing.
  std::vector<int> ports(PROCESSES * PORTS_EACH);
  std::size_t wanted = ports.size() * sizeof(int), got = 0;
  // A read from a pipe may return less than was asked for, so the loop goes on until all 600
  // ports, 2400 bytes, are in.
  while (got < wanted) {
    ssize_t n = ::read(results[0], reinterpret_cast<char*>(ports.data()) + got, wanted - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(release[1]);
  ::close(results[0]);
  // The children are waited for before the count is asserted, because a failing ASSERT returns at
  // once and would leave them as zombies.
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // After a short read the rest of `ports` would still be zeros, which the next check would report
  // as ports given twice.
  ASSERT_EQ(got, wanted);
  // The kernel picks the ports of outgoing connections from this range. Both values stay 0 when
  // the file cannot be read, and then no port from 1 up lies within it.
  int outgoing_low = 0, outgoing_high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> outgoing_low >> outgoing_high;
  // The set drops repeats: one port given twice among the 600 leaves 599.
  std::set<int> distinct(ports.begin(), ports.end());
  EXPECT_EQ(distinct.size(), ports.size()) << "a port was given to two test processes";
  for (int port : distinct) {
    if (port >= outgoing_low && port <= outgoing_high) {
      ADD_FAILURE() << port << " is one a client socket may be given";
      break;
    }
  }
}

TEST(ServerProcess, VersionTouchesNothing) {
  ServerProcess server({"--version"});
  ASSERT_EQ(server.wait_for_exit(), 0);
  // rfind from position 0 can match at the very start and nowhere else, so this tests a prefix
  // without searching the whole output.
  EXPECT_EQ(server.output().rfind("Corvale Dock 12.0.0 | ", 0), 0u) << server.output();
  EXPECT_FALSE(fs::exists(server.home() / ".local"));
  EXPECT_FALSE(fs::exists(server.home() / "CorvaleDock-certs"));
  // The server's information file goes to this tmp folder in the tests below, so an empty folder
  // shows that none was written.
  EXPECT_TRUE(fs::is_empty(server.home() / "tmp"));
}

TEST(ServerProcess, FirstStartServesAndQuitsInOrder) {
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, {}, {}, Start::first);
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  fs::path settings = instance_data_folder(server.home(), port) / "corvale-store.json";
  struct stat info {};
  ASSERT_EQ(::stat(settings.c_str(), &info), 0);
  // The mask drops the file type from the mode: a regular file with 0100600 gives 0600, readable
  // and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(settings).rfind("{\n \"favorites\": [],\n \"lyricsLockedNames\": [],", 0), 0u);
  std::string out = server.output();
  EXPECT_NE(out.find("  Settings folder:    " + instance_data_folder(server.home(), port).string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(100, '=')), std::string::npos);
  EXPECT_NE(out.find("  Display:            " + server_base_url(port) + "/display"), std::string::npos);

  // The name joins the user number and the port: user 1000 on port 4000 gives
  // corvale_dock_1000_4000.json. Two servers on different ports therefore keep separate files.
  fs::path instance_file = server.home() / "tmp" / ("corvale_dock_" + std::to_string(::getuid()) + "_" + std::to_string(port) + ".json");
  ASSERT_TRUE(fs::exists(instance_file));
  auto token = json_parse(read_file(instance_file))->at("controlToken").get<std::string>();
  EXPECT_EQ(token.size(), 32u);

  EXPECT_EQ(http_request("PUT", server_base_url(port) + "/").status, 501);
  HttpReply windows = http_request("POST", server_base_url(port) + "/api/windows-display/open", "{}",
                                   {"Content-Type: application/json", "Origin: " + server_base_url(port)});
  EXPECT_EQ(windows.status, 400);
  EXPECT_EQ(json_parse(windows.body), (Json{{"ok", false}, {"errorCode", "windows_only"}, {"error", "仅 Windows 支持独立全屏展示"}}));
  EXPECT_EQ(windows.headers["x-frame-options"], "DENY");

  // A quit over HTTP prints "Stopped." without the "Stopping..." that a termination signal prints
  // first; the checks below and the next test hold the two apart.
  HttpReply quit = http_request("POST", server_base_url(port) + "/api/quit", "", {"Origin: " + server_base_url(port)});
  EXPECT_EQ(quit.status, 200);
  EXPECT_EQ(server.wait_for_exit(), 0);
  EXPECT_NE(server.output().find("\nStopped.\n"), std::string::npos);
  EXPECT_EQ(server.output().find("Stopping..."), std::string::npos);
  // The file has to be gone after an orderly end. The restart test relies on this to see that a
  // process it did not start itself has quit.
  EXPECT_FALSE(fs::exists(instance_file));
}

TEST(ServerProcess, TerminationSignalRunsTheShutdown) {
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, {}, {}, Start::first);
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  ::kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.wait_for_exit(), 0);
  // Both lines are matched as one piece, so their order and the blank line before them count as
  // well.
  EXPECT_NE(server.output().find("\n\nStopping...\nStopped.\n"), std::string::npos) << server.output();
}

// The opener started after start-up is the server's child; once it has ended, nothing of it
// may stay behind as a zombie, and a missing opener only costs its own message.
TEST(ServerProcess, BrowserOpenerLeavesNoChildBehind) {
  for (bool opener_installed : {true, false}) {
    SCOPED_TRACE(opener_installed ? "stand-in opener on PATH" : "no opener on PATH");
    TempDir bin;
    if (opener_installed) {
      write_file_atomic(bin.path() / "xdg-open", "#!/bin/sh\necho \"$1\" > \"$HOME/opened-page\"\n", 0755);
    }
    int port = free_port();
    // The pointer lets the server outlive the block below, in which PATH is changed just for its
    // start.
    std::unique_ptr<ServerProcess> server;
    {
      ScopedEnv path("PATH", bin.path().c_str());
      server = std::make_unique<ServerProcess>(std::vector<std::string>{"--port", std::to_string(port)}, std::filesystem::path(), std::filesystem::path(), Start::first);
    }
    ASSERT_TRUE(server->wait_until_serving(port)) << server->output();
    fs::path opened = server->home() / "opened-page";
    if (opener_installed) {
      // The shell creates the file before echo writes to it, so waiting for its existence alone
      // could read it while it is still empty.
      ASSERT_TRUE(wait_until([&] { return fs::exists(opened) && !read_file(opened).empty(); }, 30)) << server->output();
      EXPECT_EQ(read_file(opened), server_base_url(port) + "/control\n");
    } else {
      ASSERT_TRUE(wait_until([&] { return server->output().find("xdg-open") != std::string::npos; }, 30))
          << server->output();
    }
    // The opener may still be running, or not yet be collected, when its page or its message
    // appears, so the list is polled for up to ten seconds.
    EXPECT_TRUE(wait_until([&] { return children_of(server->pid()).empty(); }, 10))
        << children_of(server->pid()).size() << " child process(es) left";
    EXPECT_EQ(http_request("GET", server_base_url(port) + "/health").status, 200);
    quit_server(*server, port);
  }
}

TEST(ServerProcess, RestartComesBackOnTheSamePort) {
  int port = free_port();
  // The refusal has to come as exit code 2. The port is then still free for the start below.
  ServerProcess server({"--no-open", "--port", std::to_string(port), "--open", "lyrics"}, {}, {}, Start::first);
  // "--open lyrics" and "--no-open" together are refused; the abbreviated form alone must work.
  EXPECT_EQ(server.wait_for_exit(), 2);

  ServerProcess first({"--port", std::to_string(port), "--open", "lyrics"}, {}, {}, Start::first);
  ASSERT_TRUE(first.wait_until_serving(port)) << first.output();
  fs::path instance_file = first.home() / "tmp" / ("corvale_dock_" + std::to_string(::getuid()) + "_" + std::to_string(port) + ".json");
  // The token is read before the restart, because the new process puts its own file under the same
  // name.
  std::string old_token = json_parse(read_file(instance_file))->at("controlToken");
  EXPECT_EQ(http_request("POST", server_base_url(port) + "/api/restart", "", {"Origin: " + server_base_url(port)}).status, 200);
  EXPECT_EQ(first.wait_for_exit(), 0);
  EXPECT_NE(first.output().find("Restarting..."), std::string::npos) << first.output();
  // Any status other than 0 will do: what matters is that something answers on the port again, not
  // what it says.
  ASSERT_TRUE(wait_until([&] { return http_request("GET", server_base_url(port) + "/api/update").status != 0; }, 60,
                         std::chrono::milliseconds(100)));
  auto info = json_parse(read_file(instance_file));
  ASSERT_TRUE(info);
  // A different token shows that the file comes from the new process and was not left behind by
  // the old one.
  EXPECT_NE((*info)["controlToken"], old_token);
  // The new process is on its own: ask it to quit and wait for its information file to go.
  EXPECT_EQ(http_request("POST", server_base_url(port) + "/api/quit", "", {"Origin: " + server_base_url(port)}).status, 200);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(instance_file); }, 30));
}

TEST(ServerProcess, UnreadableSettingsStopTheStart) {
  int port = free_port();
  TempDir home;
  fs::path folder = instance_data_folder(home.path(), port);
  fs::create_directories(folder / "corvale-store.json");  // a folder where the file must be
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  EXPECT_EQ(server.wait_for_exit(60), 1);
  EXPECT_NE(server.output().find("Unable to load settings"), std::string::npos) << server.output();
  // The folder must still be there: a failed start may not clear away what it could not read.
  EXPECT_TRUE(fs::is_directory(folder / "corvale-store.json"));
}

TEST(ServerProcess, TurnSettingsAtStartUp) {
  const std::string tail = " TURN disabled; continuing with direct connections.";
  {
    // A relative path costs a warning and the TURN settings, but not the start. With the variable
    // set, no example file is written either, as the last check of this block shows.
    ScopedEnv variable("CORVALE_TURN_CONFIG", "relative.json");
    int port = free_port();
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, {}, {}, Start::first);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    EXPECT_NE(server.output().find("Warning: CORVALE_TURN_CONFIG must be an absolute path." + tail + "\n"), std::string::npos)
        << server.output();
    EXPECT_FALSE(fs::exists(instance_data_folder(server.home(), port).parent_path() / "intercom-turn.example.json"));
  }
  ScopedEnv variable("CORVALE_TURN_CONFIG", nullptr);
  int port = free_port();
  // Both servers below share this home, so the second one finds the settings file made from the
  // example that the first one wrote.
  TempDir home;
  fs::path instances;
  {
    // The block ends this server before the next one starts on the same port. `instances` is
    // declared outside it because the path is needed afterwards.
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    EXPECT_EQ(server.output().find("TURN"), std::string::npos) << "no settings, no warning: " << server.output();
    instances = instance_data_folder(server.home(), port).parent_path();
    std::string example = read_file(instances / "intercom-turn.example.json");
    EXPECT_EQ(example.substr(example.size() - 2), "}\n");
    EXPECT_NE(example.find("\n  \"iceTransportPolicy\": \"all\"\n"), std::string::npos);
  }
  // The example saved unchanged as the settings file is refused for its placeholder.
  fs::copy_file(instances / "intercom-turn.example.json", instances / "intercom-turn.json");
  ServerProcess again({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  ASSERT_TRUE(again.wait_until_serving(port)) << again.output();
  EXPECT_NE(again.output().find("Warning: TURN config: turnServers[0].secret must be replaced with the coturn shared secret." +
                                tail + "\n"),
            std::string::npos)
      << again.output();
}

TEST(ServerProcess, AssignedFlowBackupsLoadBeforeServing) {
  int port = free_port();
  TempDir home;
  fs::path root = home.path() / "CorvaleDock" / "backup";
  // Three slots are assigned below, but just two folders are made: "one" gets a backup, "two" is
  // missing and "three" stays empty. The result is one loaded backup and one warning, since an
  // empty folder is no error.
  fs::create_directories(root / "one");
  fs::create_directories(root / "three");
  // The rundown has a single item, S, which is the count of 1 that the last check expects in the
  // first slot.
  Json manifest = {{"format", "corvale-flow-package"},
                   {"version", 1},
                   {"flow", {{"name", "A"}, {"items", {{{"id", "S"}, {"type", "scripture"}, {"bcv", {{43, 3, 16}}}}}}}},
                   {"dependencies", {{"format", "corvale-playlist"}, {"version", 1}, {"songs", Json::array()}}},
                   {"assets", {{"lyricsMedia", Json::object()}}}};
  write_file_atomic(root / "one" / "A.zip", corvale::testing::zip_bytes({{"manifest.json", manifest.dump()}}));
  fs::path folder = instance_data_folder(home.path(), port);
  fs::create_directories(folder);
  // The active slot is the one whose folder is missing, so the test also shows that a failed load
  // does not move the choice to another slot.
  Json settings = {{"loadAssignedFlowsOnStartup", true},
                   {"activeMeetingFlowId", "flow2"},
                   {"flowBackup", {{"importDirectories", {{"flow1", "one"}, {"flow2", "two"}, {"flow3", "three"}}}}}};
  write_file_atomic(folder / "corvale-store.json", settings.dump());

  ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  std::string out = server.output();
  EXPECT_NE(out.find("  Loaded assigned rundown backups: 1\n"), std::string::npos) << out;
  std::size_t warning = out.find("  [Warning] Failed to load an assigned rundown backup.\n");
  EXPECT_NE(warning, std::string::npos) << out;
  // `warning` points at the two spaces before the bracket, so the bracket is at `warning` + 2.
  // Searching from `warning` + 10 starts inside that word and cannot find the same notice again.
  EXPECT_EQ(out.find("[Warning] Failed to load", warning + 10), std::string::npos) << "one warning, for flow2 only";
  EXPECT_EQ(out.find("流程载入目录不存在"), std::string::npos) << "the error text only in the notice";

  HttpReply config = http_request("GET", server_base_url(port) + "/api/config");
  ASSERT_EQ(config.status, 200) << config.body;
  Json items = Json::parse(config.body)["startupLoadNotice"]["items"];
  EXPECT_NE(std::find(items.begin(), items.end(), Json{{"type", "flowsLoaded"}, {"count", 1}}), items.end()) << items.dump();
  // The consoles are told the full path of the missing folder, which the output of the start must
  // not contain.
  Json missing = {{"type", "flowError"}, {"message", "流程载入目录不存在：" + (root / "two").string()}};
  EXPECT_NE(std::find(items.begin(), items.end(), missing), items.end()) << items.dump();
  HttpReply flow = http_request("GET", server_base_url(port) + "/api/flow");
  Json view = Json::parse(flow.body);
  EXPECT_EQ(view["activeFlowId"], "flow2") << "the slot active before stays active";
  EXPECT_EQ(view["activeId"], "");
  EXPECT_EQ(view["flows"][0]["count"], 1) << view["flows"][0].dump();
}

// A second start on a port another instance (with data of its own) already serves goes no
// further than the bind: no password is shown or stored for an instance that never serves, so
// its own first real start is still the one that shows them.
TEST(ServerProcess, StartOnAPortInUseCreatesNoCredentials) {
  int port = free_port();
  ServerProcess first({"--no-open", "--port", std::to_string(port)}, {}, {}, Start::first);
  ASSERT_TRUE(first.wait_until_serving(port)) << first.output();
  fs::path first_settings = instance_data_folder(first.home(), port) / "corvale-store.json";
  // Kept to compare after the second start, which must not change a byte of the first instance's
  // settings.
  std::string first_stored = read_file(first_settings);

  // Declared outside the block so that the real start further down uses the very home in which the
  // refused start ran.
  TempDir home;
  fs::path settings = instance_data_folder(home.path(), port) / "corvale-store.json";
  {
    ServerProcess second({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    // A port in use ends the start with exit code 0, unlike unreadable settings, which give 1.
    EXPECT_EQ(second.wait_for_exit(60), 0) << second.output();
    EXPECT_NE(second.output().find("The port is in use. Another instance may already be running.\n"), std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("[Security]"), std::string::npos) << second.output();
  }
  std::error_code absent;
  // The refused start may or may not have left a settings file; both are accepted as long as it
  // holds no password hash. A missing key reads as "", so it passes like an empty one.
  if (fs::exists(settings, absent)) {
    Json stored = json_parse(read_file(settings)).value_or(Json());
    EXPECT_EQ(stored.value("/network/passwordHash"_json_pointer, ""), "") << stored.dump();
    EXPECT_EQ(stored.value("/network/displayPasswordHash"_json_pointer, ""), "") << stored.dump();
  }
  EXPECT_EQ(read_file(first_settings), first_stored);
  // The first instance has to give up the port before the real start can bind it.
  quit_server(first, port);

  ServerProcess real({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  ASSERT_TRUE(real.wait_until_serving(port)) << real.output();
  // The passwords are shown on the start that creates them, so seeing both here proves that the
  // refused start had used up neither.
  EXPECT_NE(printed_password(real.output(), "Access password (consoles)"), "") << real.output();
  EXPECT_NE(printed_password(real.output(), "Display password (display pages)"), "") << real.output();
}

// A library file over the playlist limit is refused at start with the limit named, on the console
// and in the start-up notice of the consoles, and the file stays as it was.
TEST(ServerProcess, ALibraryOverThePlaylistLimitIsRefusedByName) {
  int port = free_port();
  TempDir home;
  fs::path library = instance_data_folder(home.path(), port) / "corvale-lyrics-library.json";
  fs::create_directories(library.parent_path());
  Json playlists = Json::array();
  // 21 playlists are one more than the limit of 20 that the message names; the rest of the file is
  // kept plain so that the limit is what refuses it.
  for (int i = 1; i <= 21; ++i)
    playlists.push_back({{"id", "p" + std::to_string(i)}, {"name", "Sunday " + std::to_string(i)}, {"locked", false},
                         {"songs", Json::array()}});
  const std::string text = Json{{"format", "corvale-lyrics-library"}, {"version", 1}, {"activePlaylistId", "p1"},
                                {"performanceLocked", false}, {"playlists", playlists}}
                               .dump();
  write_file_atomic(library, text);

  ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  EXPECT_NE(server.output().find("  [Warning] Failed to auto-load the hymn library. The original file was kept and auto-save "
                                 "was paused: 歌单数量不能超过 20 个\n"),
            std::string::npos)
      << server.output();
  HttpReply config = http_request("GET", server_base_url(port) + "/api/config");
  ASSERT_EQ(config.status, 200) << config.body;
  // The whole list is compared, so this notice has to be there and no other beside it.
  EXPECT_EQ(Json::parse(config.body)["startupLoadNotice"]["items"],
            Json::array({{{"type", "lyricsError"}, {"message", "歌单数量不能超过 20 个"}}}));
  // Read while the server is still running, and compared byte for byte with what was written
  // before the start.
  EXPECT_EQ(read_file(library), text);
}
