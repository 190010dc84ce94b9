/*
 * Checks the command line with which the program would start itself again. The result combines the
 * remembered program path, the options kept from the first start, and the TLS files held in two
 * globals, so each case sets these before the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/paths.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "core/standard_dirs.h"
#include "host/restart_command.h"

using namespace corvale;

class RestartCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    remember_program_invocation("/opt/corvale/bin/corvale-dock");
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
  // The globals outlive a case, so they are emptied again for whatever runs next in this process.
  void TearDown() override {
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
};

TEST_F(RestartCommand, DropsPageAndTlsOptions) {
  const std::string p = "/opt/corvale/bin/corvale-dock", c = "/certs/server.pem", k = "/certs/server-key.pem";
  // TLS options come from the globals, not from the old arguments: a start with a.pem and b.pem
  // yields the paths c and k. "--no-open" is added once, except beside "--autostart". An option's
  // separate value goes with it, so "lyrics" disappears together with "--open-page".
  struct Case { std::vector<std::string> started; bool https; std::vector<std::string> command; };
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
    SSL_CERT_FILE = x.https ? c : "";
    SSL_KEY_FILE = x.https ? k : "";
    EXPECT_EQ(host::_restart_command(x.started), x.command);
  }
}

TEST_F(RestartCommand, ProgramPathIsMadeAbsolute) {
  // The relative path is joined to the current directory and its "bin/.." part is folded away.
  remember_program_invocation("./bin/../bin/corvale-dock");
  auto command = host::_restart_command({});
  EXPECT_EQ(command[0], (std::filesystem::current_path() / "bin/corvale-dock").string());
  // Started by bare name through PATH: the running executable is the program.
  remember_program_invocation("corvale-dock");
  EXPECT_EQ(host::_restart_command({})[0], executable_path().string());
}
