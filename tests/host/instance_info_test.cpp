/*
 * Checks the small JSON record in which a running instance leaves its process id, address and
 * control token for others to find. Records are written, read and cleared by port in a private
 * temporary folder. Reading yields an empty object when the content is not a record of this
 * program, and clearing depends on the stored process id. Links, failed writes and leftovers get
 * tests of their own because the usual folder is shared.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "host/instance_info.h"
#include "host_support.h"

using namespace corvale;
using namespace corvale::testing_host;
namespace fs = std::filesystem;

class InstanceInfo : public HostFiles {
 protected:
  // Rebuilds the expected name independently: user id and port keep the records of different users
  // and instances apart in one folder.
  fs::path record(int port) const { return tmp() / ("corvale_dock_" + std::to_string(::getuid()) + "_" + std::to_string(port) + ".json"); }
  std::string pid() const { return std::to_string(::getpid()); }
};

TEST_F(InstanceInfo, PathNormalisesThePort) {
  // Text is accepted with blanks around it. 0 and 70000 lie outside the usable port range and fall
  // back to 12000.
  EXPECT_EQ(host::_instance_info_path(12000), record(12000).string());
  EXPECT_EQ(host::_instance_info_path(" 12000 "), record(12000).string());
  EXPECT_EQ(host::_instance_info_path(0), record(12000).string());
  EXPECT_EQ(host::_instance_info_path(70000), record(12000).string());
  EXPECT_EQ(host::_instance_info_path(8080), record(8080).string());
}

TEST_F(InstanceInfo, PlainHttpRecordIsOnePrivateAsciiLine) {
  host::_write_instance_info(12000);
  // Compared as text, so member order and spacing are fixed along with the values.
  std::string expected = R"({"app": "Corvale Dock", "pid": )" + pid() +
                         R"(, "port": 12000, "basePath": "", "scheme": "http", "sslCert": "", "controlToken": ")" +
                         INSTANCE_CONTROL_TOKEN + R"("})";
  EXPECT_EQ(read_text(record(12000)), expected);
  // The record holds the control token, so only its owner may read it.
  EXPECT_EQ(mode_of(record(12000)), 0600u);
  EXPECT_EQ(INSTANCE_CONTROL_TOKEN.size(), 32u);
  for (const auto& entry : fs::directory_iterator(tmp())) EXPECT_EQ(entry.path(), record(12000));  // no temporary left
}

TEST_F(InstanceInfo, HttpsRecordEscapesTheCertificatePathAndReadsBack) {
  BASE_PATH = "/church/display";
  SSL_CERT_FILE = "/home/张三/certs/server.pem";
  SSL_KEY_FILE = "/home/张三/certs/server-key.pem";
  host::_write_instance_info(8443);
  std::string text = read_text(record(8443));
  EXPECT_NE(text.find(R"("scheme": "https", "sslCert": "/home/\u5f20\u4e09/certs/server.pem")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("basePath": "/church/display")"), std::string::npos);
  for (unsigned char ch : text) EXPECT_LT(ch, 0x80);
  Json info = host::_instance_info(8443);
  EXPECT_EQ(info["sslCert"], SSL_CERT_FILE);
  EXPECT_EQ(info["pid"], ::getpid());
  std::vector<std::string> keys;
  for (auto& [key, value] : info.items()) keys.push_back(key);
  // The path of the private key was set above but has no member in the record.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "pid", "port", "basePath", "scheme", "sslCert", "controlToken"}));
}

TEST_F(InstanceInfo, ReadGivesAnEmptyMappingForAnythingNotOurs) {
  struct Case { const char* name; std::string content; };
  // The app member must be exactly the expected text, case included. The UTF-8 case ends in a lead
  // byte without its continuation byte, and the array holds a fitting object but is not one
  // itself.
  for (const Case& c : std::initializer_list<Case>{
         {"other app", R"({"app": "Other", "pid": 1})"},
         {"app in another case", R"({"app": "corvale dock", "pid": 1})"},
         {"app not a text", R"({"app": 1})"},
         {"no app", R"({"pid": 1})"},
         {"array", R"([{"app": "Corvale Dock"}])"},
         {"not json", "{"},
         {"not utf-8", "{\"app\": \"Corvale Dock\", \"x\": \"\xc3\"}"},
         {"empty", ""}}) {
    SCOPED_TRACE(c.name);
    write_text(record(12000), c.content);
    EXPECT_EQ(host::_instance_info(12000), Json::object());
  }
  fs::remove(record(12000));
  EXPECT_EQ(host::_instance_info(12000), Json::object());
  // Members are handed over as stored, unvalidated.
  write_text(record(12000), R"({"app": "Corvale Dock", "pid": "x", "scheme": 5})");
  EXPECT_EQ(host::_instance_info(12000), (Json{{"app", "Corvale Dock"}, {"pid", "x"}, {"scheme", 5}}));
}

TEST_F(InstanceInfo, ALinkIsNeverFollowed) {
  // Someone else's record could be offered through a link in the shared folder.
  write_text(tmp() / "elsewhere.json", R"({"app": "Corvale Dock", "pid": )" + pid() + R"(, "scheme": "https"})");
  fs::create_symlink(tmp() / "elsewhere.json", record(12000));
  // The target is a valid record with this process's id, so the empty result can only come from
  // refusing the link.
  EXPECT_EQ(host::_instance_info(12000), Json::object());
  // Clearing does not look through the link either, although the id behind it would fit.
  host::_clear_instance_info(12000);
  EXPECT_TRUE(fs::is_symlink(record(12000)));
  // Writing replaces the link itself and leaves its target alone.
  host::_write_instance_info(12000);
  EXPECT_FALSE(fs::is_symlink(record(12000)));
  EXPECT_EQ(host::_instance_info(12000)["pid"], ::getpid());
  // The new record says http, so finding https shows that the target was not written through.
  EXPECT_NE(read_text(tmp() / "elsewhere.json").find("https"), std::string::npos);
}

TEST_F(InstanceInfo, ClearRemovesOnlyARecordOfThisProcess) {
  struct Case { std::string content; bool removed; };
  // The id counts as a number or as text with blanks around it. A missing id, 0, true, another
  // process's id or a root that is not an object leaves the file in place.
  for (const Case& c : std::initializer_list<Case>{
         {R"({"app": "Corvale Dock", "pid": )" + pid() + "}", true},
         {R"({"app": "Other", "pid": ")" + std::string(" ") + pid() + R"( "})", true},  // app is not examined
         {R"({"app": "Corvale Dock", "pid": )" + std::to_string(::getpid() + 1) + "}", false},
         {R"({"app": "Corvale Dock"})", false},
         {R"({"app": "Corvale Dock", "pid": 0})", false},
         {R"({"app": "Corvale Dock", "pid": true})", false},
         {"[" + pid() + "]", false},
         {"garbage", false}}) {
    SCOPED_TRACE(c.content);
    write_text(record(12000), c.content);
    host::_clear_instance_info(12000);
    EXPECT_EQ(!fs::exists(record(12000)), c.removed);
  }
  host::_clear_instance_info(12000);  // a missing file is no error
}

TEST_F(InstanceInfo, FailedWriteLeavesNoTemporaryAndKeepsWhatWasThere) {
  // A folder in the record's place cannot be replaced (root cannot either).
  fs::create_directories(record(12000) / "keep");
  // The non-empty folder makes the final replacement fail. The call does not throw, and the
  // temporary file it had written is removed again.
  host::_write_instance_info(12000);
  EXPECT_TRUE(fs::is_directory(record(12000) / "keep"));
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(tmp())) entries.push_back(entry.path());
  EXPECT_EQ(entries, std::vector<fs::path>{record(12000)});
}

TEST_F(InstanceInfo, StaleRecordAndStaleTemporaryAreReplaced) {
  write_text(record(12000), R"({"app": "Corvale Dock", "pid": 99999999, "controlToken": "old"})");
  // The temporary name is the record's path plus the process id and .tmp. A process that gets the
  // id of a crashed one meets that leftover, and it must not stop the write.
  fs::path temp = record(12000).string() + "." + pid() + ".tmp";
  write_text(temp, "left by a crash");
  host::_write_instance_info(12000);
  EXPECT_EQ(host::_instance_info(12000)["controlToken"], INSTANCE_CONTROL_TOKEN);
  EXPECT_FALSE(fs::exists(temp));
}
