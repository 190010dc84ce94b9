/*
 * Checks how an instance's data path, listening port and temp folder follow from the port option,
 * the instance name, the saved store file and TMPDIR. Each table row is one input with its
 * expected result, and unusable input yields a default instead of an error: 12000 for a port, /tmp
 * for the folder.
 */
#include <gtest/gtest.h>

#include "host/instance_paths.h"
#include "host_support.h"

using namespace corvale;
using namespace corvale::testing_host;

// A name decides the folder by itself, whatever the port. Without one the port does, given as a
// number or as text, and 65536, one above the highest port, becomes 12000.
TEST(InstanceDataPath, NameOrNormalisedPort) {
  run_load_phase({});
  struct Case { Json port; std::string name; std::string expected; };
  for (const Case& c : std::initializer_list<Case>{
         {12345, "choir", "/data/instances/choir/corvale-store.json"},
         {12005, "", "/data/instances/12005/corvale-store.json"},
         {"12005", "", "/data/instances/12005/corvale-store.json"},
         {0, "", "/data/instances/12000/corvale-store.json"},
         {65536, "", "/data/instances/12000/corvale-store.json"},
         {nullptr, "", "/data/instances/12000/corvale-store.json"},
         {"abc", "", "/data/instances/12000/corvale-store.json"},
         {12000, "Choir_2", "/data/instances/Choir_2/corvale-store.json"}}) {
    SCOPED_TRACE(c.port.dump() + " " + c.name);
    EXPECT_EQ(host::_instance_data_path("/data", c.port, c.name), c.expected);
  }
}

TEST(SavedNetworkPort, ReadsOnlyAWholePortAndNeverFails) {
  run_load_phase({});
  TempDir dir;
  auto path = dir.path() / "corvale-store.json";
  struct Case { const char* content; int expected; };
  for (const Case& c : std::initializer_list<Case>{
         {R"({"network": {"port": 12005}})", 12005},
         {R"({"network": {"port": "12005"}})", 12005},
         {R"({"network": {"port": " 12005 "}})", 12005},
         {R"({"network": {"port": 0}})", 12000},
         {R"({"network": {"port": 70000}})", 12000},
         {R"({"network": {"port": 12005.5}})", 12000},
         {R"({"network": {"port": true}})", 12000},
         {R"({"network": {"port": "abc"}})", 12000},
         {R"({"network": {}})", 12000},
         {R"({"network": null})", 12000},
         {R"({"network": [12005]})", 12000},
         {R"({"network": "12005"})", 12000},
         {R"({"other": 1})", 12000},
         {R"([{"network": {"port": 12005}}])", 12000},
         {"", 12000},
         {"not json", 12000},
         {"{\"network\": {\"port\": 12005, \"x\": \"\xff\"}}", 12000}}) {
    SCOPED_TRACE(c.content);
    // The last row holds a usable port, but its 0xff byte is not valid UTF-8, so the document as a
    // whole is refused and 12000 comes back. Among the other rows, 12005.5 is not cut to 12005 and
    // true does not count as 1.
    write_text(path, c.content);
    EXPECT_EQ(host::_saved_network_port(path.string()), c.expected);
  }
  EXPECT_EQ(host::_saved_network_port((dir.path() / "missing.json").string()), 12000);
}

TEST(ChooseInstance, PortOptionNameAndSavedPort) {
  run_load_phase({});
  TempDir app;
  const std::string a = app.path().string();
  // The unnamed instance's folder is named after the default port, and it saved 12345;
  // the named instance saved 13000.
  write_text(app.path() / "instances/12000/corvale-store.json", R"({"network": {"port": 12345}})");
  write_text(app.path() / "instances/choir/corvale-store.json", R"({"network": {"port": 13000}})");
  // A name picks the folder and leaves active at 12000. The listening port is the option if given,
  // else the one saved in that folder, else 12000. So 8081 with choir listens on 8081 despite the
  // saved 13000, while 0 counts as no option and the saved 12345 is used.
  struct Case { std::optional<int> port; std::string name; int active; std::string folder; int listen; };
  for (const Case& c : std::initializer_list<Case>{
         {std::nullopt, "", 12000, "12000", 12345},
         {8080, "", 8080, "8080", 8080},
         {std::nullopt, "choir", 12000, "choir", 13000},
         {8081, "choir", 12000, "choir", 8081},
         {std::nullopt, "empty", 12000, "empty", 12000},
         {0, "", 12000, "12000", 12345}}) {
    SCOPED_TRACE((c.port ? std::to_string(*c.port) : "none") + " " + c.name);
    auto choice = host::choose_instance(a, c.port, c.name);
    EXPECT_EQ(choice.active_port_instance, c.active);
    EXPECT_EQ(choice.data_path, a + "/instances/" + c.folder + "/corvale-store.json");
    EXPECT_EQ(choice.listen_port, c.listen);
  }
}

TEST(InstanceTempDir, UsableTmpdirElseSystemFolder) {
  TempDir dir;
  {
    ScopedEnv env("TMPDIR", dir.path().c_str());
    EXPECT_EQ(host::instance_temp_dir(), dir.path().string());
  }
  {
    ScopedEnv env("TMPDIR", (dir.path() / "missing").c_str());
    EXPECT_EQ(host::instance_temp_dir(), "/tmp");
  }
  {
    // This path exists but is a plain file, so existence alone is not enough for it to be used.
    write_text(dir.path() / "file", "x");
    ScopedEnv env("TMPDIR", (dir.path() / "file").c_str());
    EXPECT_EQ(host::instance_temp_dir(), "/tmp");
  }
  {
    ScopedEnv env("TMPDIR", nullptr);
    EXPECT_EQ(host::instance_temp_dir(), "/tmp");
  }
  EXPECT_EQ(host::instance_user_part(), std::to_string(::getuid()));
}
