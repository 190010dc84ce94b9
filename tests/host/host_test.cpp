/*
 * Checks how the program finds its folders and how it builds the command line that restarts it.
 * The folder tests steer the lookup through environment variables and temporary directories. The
 * restart tests combine the arguments of the first start with the certificate globals and the
 * remembered program path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/load_phase.h"
#include "app/records.h"
#include "common/paths.h"
#include "host/restart_command.h"
#include "host/standard_dirs.h"
#include "support/temp_dir.h"

using namespace corvale;

TEST(StandardDirs, DataFolderFollowsXdgOrHome) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(host::get_app_data_dir(), (home.path() / ".local/share/Corvale Dock").string());
    // Asking for the path also creates the folder, including its missing parents.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".local/share/Corvale Dock"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/dir");  // ignored: not absolute
    EXPECT_EQ(host::get_app_data_dir(), (home.path() / ".local/share/Corvale Dock").string());
  }
  {
    auto xdg_dir = home.path() / "xdg";
    ScopedEnv xdg("XDG_DATA_HOME", xdg_dir.c_str());
    EXPECT_EQ(host::get_app_data_dir(), (xdg_dir / "Corvale Dock").string());
  }
}

TEST(StandardDirs, FileInTheWayFailsAndStaysUntouched) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  std::filesystem::create_directories(home.path() / ".local/share");
  { std::ofstream(home.path() / ".local/share/Corvale Dock") << "keep"; }
  // The name is taken by a regular file, so the folder cannot be made. The error reaches the
  // caller, and the file is not replaced.
  EXPECT_THROW(host::get_app_data_dir(), std::filesystem::filesystem_error);
  std::ifstream in(home.path() / ".local/share/Corvale Dock");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep");
}

TEST(StandardDirs, StaticDataBesideTheRealExecutable) {
  // The test program lives in the build tree, where the build also puts static_data.
  auto program_folder = absolute_normalized(executable_path().parent_path());
  // Accepts either layout: the static_data folder when it exists, otherwise the folder of the
  // program itself.
  std::string expected = std::filesystem::exists(program_folder / "static_data") ? (program_folder / "static_data").string()
                                                                                  : program_folder.string();
  EXPECT_EQ(host::get_static_dir(), expected);
}

TEST(FlowBackupRoot, HomeThroughASymbolicLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real-home");
  std::filesystem::create_directory_symlink(dir.path() / "real-home", dir.path() / "home-link");
  ScopedEnv home_env("HOME", (dir.path() / "home-link").c_str());
  // Must come after HOME is set, because the load phase derives the backup paths from it.
  run_load_phase({});
  EXPECT_EQ(FLOW_BACKUP_ROOT_DISPLAY, "~/CorvaleDock/backup");
  // The stored path has the link resolved, while the display form keeps the tilde. The temporary
  // folder is made canonical too, since it may itself lie behind a link.
  EXPECT_EQ(FLOW_BACKUP_ROOT, (std::filesystem::canonical(dir.path()) / "real-home/CorvaleDock/backup").string());
}

class RestartCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    host::remember_program_invocation("/opt/corvale/bin/corvale-dock");
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
  void TearDown() override {
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
};

TEST_F(RestartCommand, DropsPageAndTlsOptions) {
  const std::string p = "/opt/corvale/bin/corvale-dock", c = "/certs/server.pem", k = "/certs/server-key.pem";
  struct Case { std::vector<std::string> started; bool https; std::vector<std::string> command; };
  // --no-open is added at the end of the kept options unless the start was an autostart, also when
  // that was abbreviated. Certificate options from the first start are dropped and rebuilt from
  // the globals: in the fifth case a.pem and b.pem vanish, --lan stays, then --no-open and the
  // current pair follow.
  for (const Case& x : std::initializer_list<Case>{
           {{"--port", "12005", "--open-page", "lyrics"}, false, {p, "--port", "12005", "--no-open"}},
           {{"--autostart", "--instance", "A"}, true, {p, "--autostart", "--instance", "A", "--ssl-cert", c, "--ssl-key", k}},
           {{"--no-open", "--lan"}, false, {p, "--lan", "--no-open"}},
           {{"--open-page=display"}, false, {p, "--no-open"}},
           {{"--ssl-cert", "a.pem", "--ssl-key", "b.pem", "--lan"}, true, {p, "--lan", "--no-open", "--ssl-cert", c, "--ssl-key", k}},
           {{}, true, {p, "--no-open", "--ssl-cert", c, "--ssl-key", k}},
           // Abbreviations the parser accepted must not come back as a refused command line.
           {{"--open", "lyrics", "--auto"}, false, {p, "--auto"}},
           {{"--no", "--ssl-c=x.pem"}, false, {p, "--no-open"}},
           {{"--open-page"}, false, {p, "--no-open"}}}) {
    // Set on each pass, so a case without HTTPS does not inherit the paths of the one before.
    SSL_CERT_FILE = x.https ? c : "";
    SSL_KEY_FILE = x.https ? k : "";
    EXPECT_EQ(host::_restart_command(x.started), x.command);
  }
}

TEST_F(RestartCommand, ProgramPathIsMadeAbsolute) {
  // The dot segments are folded away as well, so the result is bin/corvale-dock under the current
  // folder.
  host::remember_program_invocation("./bin/../bin/corvale-dock");
  auto command = host::_restart_command({});
  EXPECT_EQ(command[0], (std::filesystem::current_path() / "bin/corvale-dock").string());
  // Started by bare name through PATH: the running executable is the program.
  host::remember_program_invocation("corvale-dock");
  EXPECT_EQ(host::_restart_command({})[0], executable_path().string());
}
