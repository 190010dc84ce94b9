#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "host/instance_info.h"
#include "host/msix_port_conflict.h"
#include "host_support.h"
#include "support/fake_package_platform.h"
#include "support/server_process.h"
#include "support/test_listener.h"
#include "test_certificates.h"
#include "windows/startup_error.h"

using namespace corvale;
using namespace corvale::testing_host;
namespace fs = std::filesystem;

namespace {

const std::string THIS_PACKAGE = R"({"store_managed": true, "package_name": "X", "current_version": "12.0.0"})";

class MsixPortConflict : public HostFiles {
 protected:
  void SetUp() override {
    HostFiles::SetUp();
    fake->folder = (tmp() / "install").string();
    fs::create_directories(fake->folder);
    package_settings(R"({"package_name": "X"})");
  }
  void TearDown() override {
    windows::set_package_platform(nullptr);
    HostFiles::TearDown();
  }
  void package_settings(const std::string& text) {
    write_file_atomic(fs::path(fake->folder) / "msix_config.json", text);
    windows::set_package_platform(fake);
  }
  void write_record(int port, const Json& members) {
    Json record{{"app", "Corvale Dock"}, {"pid", 4242}, {"port", port}, {"scheme", "http"}, {"basePath", ""}};
    for (auto& [key, value] : members.items()) record[key] = value;
    write_text(host::_instance_info_path(port), record.dump());
  }
  // Runs the handler; the opened address, or "port" for the refusal.
  std::string outcome(int port, const std::string& page = "control", bool suppress = false) {
    opened.clear();
    try {
      host::_handle_msix_port_in_use(port, page, suppress, [this](const std::string& url) { opened.push_back(url); });
    } catch (const windows::StartupError& error) {
      EXPECT_EQ(std::string(error.what()), "Port " + std::to_string(port) + " is in use. Choose another port with --port.");
      EXPECT_TRUE(opened.empty());
      return std::string(error.kind_name());
    }
    return opened.empty() ? "" : opened.front();
  }

  std::shared_ptr<fake_windows::FakePackage> fake = std::make_shared<fake_windows::FakePackage>();
  std::vector<std::string> opened;
};

TEST_F(MsixPortConflict, RecordChecksMakeNoRequest) {
  TestListener listener([](const SeenRequest&) { return http_reply(200, THIS_PACKAGE); });
  int port = listener.port();
  EXPECT_EQ(outcome(port), "port");  // no record
  struct Case { Json members; std::string result; };
  for (const Case& c : std::vector<Case>{
           {{{"port", " " + std::to_string(port) + " "}}, "http://127.0.0.1:" + std::to_string(port) + "/control"},
           {{{"port", port + 1}}, "port"},
           {{{"pid", 0}}, "port"},
           {{{"pid", -5}}, "port"},
           {{{"pid", nullptr}}, "port"},
           {{{"pid", "abc"}}, "port"},
           {{{"scheme", "HTTPS"}}, "port"},
           {{{"scheme", "ftp"}}, "port"},
           {{{"app", "Other"}}, "port"},
       }) {
    SCOPED_TRACE(c.members.dump());
    write_record(port, c.members);
    std::size_t before = listener.requests().size();
    EXPECT_EQ(outcome(port), c.result);
    if (c.result == "port") { EXPECT_EQ(listener.requests().size(), before); }
  }
  write_record(port, Json::object());
  for (const char* settings : {"{}", R"({"package_name": ""})"}) {
    package_settings(settings);
    EXPECT_EQ(outcome(port), "port");
  }
  package_settings("[1]");
  EXPECT_THROW(outcome(port), ValueError);  // not turned into "port"
}

TEST_F(MsixPortConflict, AnswersThatAreNotThisPackage) {
  std::string body;
  int status = 200;
  TestListener listener([&](const SeenRequest&) { return http_reply(status, body); });
  int port = listener.port();
  write_record(port, Json::object());
  struct Case { int status; std::string body; std::string result; };
  for (const Case& c : std::vector<Case>{
           {200, R"({"store_managed": "true", "package_name": "X", "current_version": "1"})", "port"},
           {200, R"({"store_managed": 1, "package_name": "X", "current_version": "1"})", "port"},
           {200, R"({"store_managed": true, "package_name": "x", "current_version": "1"})", "port"},
           {200, R"({"store_managed": true, "package_name": "X", "current_version": ""})", "port"},
           {200, R"({"store_managed": true, "package_name": "X"})", "port"},
           {200, "not json", "port"},
           {401, THIS_PACKAGE, "port"},
           {404, THIS_PACKAGE, "port"},
           {302, THIS_PACKAGE, "port"},
           {200, THIS_PACKAGE, "http://127.0.0.1:" + std::to_string(port) + "/control"},
       }) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.status));
    status = c.status;
    body = c.body;
    EXPECT_EQ(outcome(port), c.result);
  }
  SeenRequest probe = listener.requests().back();
  EXPECT_EQ(probe.method + " " + probe.target, "GET /api/update");
  EXPECT_EQ(probe.header("host"), "127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(probe.has("x-corvale-instance-token"));
  int refused = free_port();
  write_record(refused, Json::object());
  EXPECT_EQ(outcome(refused), "port");
}

TEST_F(MsixPortConflict, OpensThePageOfThisPackage) {
  TestListener listener([](const SeenRequest& request) {
    return request.target == "/church/api/update" ? http_reply(200, THIS_PACKAGE) : http_reply(404, "{}");
  });
  int port = listener.port();
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  write_record(port, {{"basePath", "/church/"}});
  EXPECT_EQ(outcome(port, "lyrics"), origin + "/church/lyrics");
  EXPECT_EQ(outcome(port, "lyrics", true), "");
  TestListener root([](const SeenRequest& request) {
    return request.target == "/api/update" ? http_reply(200, THIS_PACKAGE) : http_reply(404, "{}");
  });
  for (const Json& base : {Json("../x"), Json(5)}) {
    write_record(root.port(), {{"basePath", base}});
    EXPECT_EQ(outcome(root.port(), "display"), "http://127.0.0.1:" + std::to_string(root.port()) + "/display");
  }
}

TEST_F(MsixPortConflict, HttpsTrustsTheRecordedCertificateForTheLoopbackAddress) {
  struct Case { std::string san; std::string result; };
  for (const Case& c : std::vector<Case>{{"IP:127.0.0.1", "https"}, {"DNS:localhost", "port"}}) {
    SCOPED_TRACE(c.san);
    TestCertificate certificate = make_certificate(c.san);
    fs::path cert = tmp() / "server.pem";
    fs::path key = tmp() / "server-key.pem";
    write_text(cert, certificate.cert_pem);
    write_text(key, certificate.key_pem);
    SSL_CTX* context = server_context(cert.string(), key.string());
    {
      TestListener listener([](const SeenRequest&) { return http_reply(200, THIS_PACKAGE); }, context);
      write_record(listener.port(), {{"scheme", "https"}, {"sslCert", cert.string()}});
      std::string result = outcome(listener.port());
      EXPECT_EQ(result.substr(0, c.result.size()), c.result);
    }
    SSL_CTX_free(context);
  }
}

}  // namespace
