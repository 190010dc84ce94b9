// The newcomer page across starts of the real program: the password made at the first start,
// the cookie key kept beside the settings, and a stored password that breaks the rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/regex.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;

namespace {

// Sent with the login and list requests below, so they reach the server as HTTPS traffic forwarded
// for a LAN device; the cookie pattern in the first test accordingly expects Secure.
const std::vector<std::string> PHONE{"X-Forwarded-For: 192.168.1.50", "X-Forwarded-Proto: https"};

// Reads the file on disk rather than asking a route, so the tests judge what the server has saved.
// Call it only once the server is up, since the first start writes the file.
Json settings_of(const std::filesystem::path& home, int port) {
  return Json::parse(read_file(instance_data_folder(home, port) / "corvale-store.json"));
}

// A refused login is recorded without stopping the test, and a reply without cookies gives an
// empty string instead of indexing an empty list; the caller's comparison then fails.
std::string login_cookie(int port, const std::string& password) {
  HttpReply login = http_request("POST", server_base_url(port) + "/newcomers/api/login", Json{{"password", password}}.dump(), PHONE);
  EXPECT_EQ(login.status, 200) << login.body;
  return login.set_cookies.empty() ? std::string() : login.set_cookies[0];
}

TEST(NewcomerStart, FirstStartPasswordAndCookieSurviveARestart) {
  TempDir home;
  int port = free_port();
  // Both values outlive the first server's block, because the second start is compared with them.
  std::string password;
  std::string cookie;
  {
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    Json access = settings_of(home.path(), port)["newcomerAccess"];
    ASSERT_TRUE(access.is_object()) << access.dump();
    EXPECT_EQ(access["enabled"], true);
    password = access["password"].get<std::string>();
    EXPECT_TRUE(Regex("[A-Za-z0-9]{8}").full_match(password)) << password;
    std::filesystem::path key = instance_data_folder(home.path(), port) / "corvale-store.newcomer-cookie.key";
    ASSERT_TRUE(std::filesystem::exists(key));
    // The mask leaves only permission bits to compare, so the key file must be exactly 0600: one
    // more bit for group or others fails.
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    cookie = login_cookie(port, password);
    EXPECT_TRUE(Regex("corvale_newcomer_key=[0-9a-f]{64}; Path=/newcomers; Max-Age=315360000; SameSite=Strict; HttpOnly; Secure")
                    .full_match(cookie))
        << cookie;
    // The first process has to be gone before the second start, which takes the same port and the
    // same home.
    quit_server(server, port);
  }
  ServerProcess again({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  ASSERT_TRUE(again.wait_until_serving(port)) << again.output();
  EXPECT_EQ(settings_of(home.path(), port)["newcomerAccess"]["password"], password) << "a second start keeps it";
  EXPECT_EQ(login_cookie(port, password), cookie) << "the same value after a restart";
  std::vector<std::string> headers = PHONE;
  // Keeps the name=value pair only: everything from the first semicolon on, such as Path and
  // Max-Age, is for the client and is not sent back.
  headers.push_back("Cookie: " + cookie.substr(0, cookie.find(';')));
  EXPECT_EQ(http_request("GET", server_base_url(port) + "/newcomers/api/list", "", headers).status, 200);
  quit_server(again, port);
}

TEST(NewcomerStart, StoredPasswordBreakingTheRuleIsReplacedAndSaved) {
  // One text of 7 characters, one of 129 and one with a space.
  for (const std::string& stored : {std::string("Short-7"), std::string(129, 'p'), std::string("with blank")}) {
    SCOPED_TRACE(stored);
    TempDir home;
    int port = free_port();
    std::filesystem::path folder = instance_data_folder(home.path(), port);
    std::filesystem::create_directories(folder);
    // Written before the server starts, so the process finds a settings file already there; only
    // the password may change, and enabled must stay false.
    write_file_atomic(folder / "corvale-store.json",
                      Json{{"newcomerAccess", {{"enabled", false}, {"password", stored}}}}.dump(), PRIVATE_FILE_MODE);
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    Json access = settings_of(home.path(), port)["newcomerAccess"];
    EXPECT_EQ(access["enabled"], false);
    EXPECT_TRUE(Regex("[A-Za-z0-9]{8}").full_match(access["password"].get<std::string>())) << access.dump();
    quit_server(server, port);
  }
}

}  // namespace
