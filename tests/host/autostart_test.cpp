/*
 * Checks the entry that starts the program at login, using real files under a temporary HOME and
 * the JSON records that describe them. The expected command is built from process-wide globals, so
 * a test makes a stored entry stale by changing a global after writing it. A launch combines the
 * wish in CONFIG with the state of the entry on disk, and the tests then compare the returned
 * record, the printed text, the file and CONFIG. The macOS fixture builds on the Linux one and
 * swaps the reported platform, so both share the damaged-entry check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <plist/plist.h>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "core/standard_dirs.h"
#include "host/autostart.h"
#include "host/desktop_system.h"
#include "support/temp_dir.h"
#include "windows/windows_package.h"

using namespace corvale;
using namespace corvale::host;
namespace fs = std::filesystem;

namespace {

// Holds the temporary home and resets the globals that feed the autostart command. The folder is
// new for each test, so no entry exists until a test writes one.
class Autostart : public ::testing::Test {
 protected:
  // The program path holds a space on purpose: a command that is not quoted properly would split
  // there and no longer match. DEFAULT_PORT keeps --port out of the expected commands.
  void SetUp() override {
    run_load_phase({});
    remember_program_invocation("/opt/corvale dock/corvale-dock");
    BASE_PATH.clear();
    ACTIVE_INSTANCE_NAME.clear();
    ACTIVE_PORT_INSTANCE = DEFAULT_PORT;
  }
  // These globals outlive the fixture object. A certificate or instance name left here would add
  // options to commands built by later tests in the same process.
  void TearDown() override {
    BASE_PATH.clear();
    ACTIVE_INSTANCE_NAME.clear();
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
  // The .config part holds because xdg_ takes XDG_CONFIG_HOME out of play; otherwise the entry
  // could belong in another folder.
  fs::path entry() const { return home_.path() / ".config/autostart/corvale-dock.desktop"; }
  // sync_autostart_on_launch with what it printed.
  std::pair<Json, std::string> launch() {
    ::testing::internal::CaptureStdout();
    // The result is stored before the capture ends, so the text returned beside it covers the
    // whole launch and nothing after it.
    Json result = sync_autostart_on_launch();
    return {result, ::testing::internal::GetCapturedStdout()};
  }
  // A damaged entry is reported and left alone while autostart is not wanted, and replaced by
  // a good one at a start that wants it.
  void expect_damaged_entry_handled(const fs::path& path, const std::string& bytes, const char* platform) {
    // Writing over whatever is at the path lets callers run this for several damaged forms in a
    // row, although each run ends with a good entry there.
    fs::create_directories(path.parent_path());
    write_file_atomic(path, bytes);
    CONFIG["autoStart"] = false;
    auto [read, printed] = launch();
    EXPECT_EQ(read["exists"], true);
    EXPECT_EQ(read["enabled"], false);
    EXPECT_EQ(read["matches"], false);
    EXPECT_EQ(read["platform"], platform);
    EXPECT_FALSE(read["error"].get<std::string>().empty());
    // The "ok" member belongs to the outcome of a change. Its absence shows that this launch read
    // the entry and tried to change nothing.
    EXPECT_FALSE(read.contains("ok"));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(read_file(path), bytes);

    // The damaged bytes are still in place here, so this launch shows that an unreadable entry
    // does not block writing a new one.
    CONFIG["autoStart"] = true;
    auto [replaced, quiet] = launch();
    EXPECT_EQ(replaced["ok"], true) << replaced.dump();
    EXPECT_EQ(replaced["error"], "");
    EXPECT_EQ(quiet, "");
    // A fresh read from disk, so the good state does not rest on the returned record alone.
    EXPECT_EQ(get_autostart_info()["matches"], true);
  }
  // Must stay declared before home_env_, which takes its path from it during construction. Members
  // are destroyed in reverse order, so the environment objects go before the folder does.
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
};

}  // namespace

// The globals build up from one expectation to the next, so the order of the assignments matters.
TEST_F(Autostart, CommandCarriesInstanceBasePathAndTls) {
  const std::string p = "/opt/corvale dock/corvale-dock";
  // The default port is left out of the command; only a different one, as below, adds --port.
  EXPECT_EQ(_autostart_command(), (std::vector<std::string>{p, "--autostart"}));
  ACTIVE_PORT_INSTANCE = 12345;
  EXPECT_EQ(_autostart_command(), (std::vector<std::string>{p, "--autostart", "--port", "12345"}));
  SSL_CERT_FILE = "/c.pem";
  SSL_KEY_FILE = "/k.pem";
  BASE_PATH = "/hm";
  // The port is still 12345 at this point, yet the expected command has no --port: a named
  // instance is addressed by its name instead.
  ACTIVE_INSTANCE_NAME = "choir";
  EXPECT_EQ(_autostart_command(), (std::vector<std::string>{p, "--autostart", "--ssl-cert", "/c.pem", "--ssl-key", "/k.pem",
                                                            "--base-path", "/hm", "--instance", "choir"}));
}

// Quoting is unconditional, even for plain words. Inside the quotes the dollar sign, double quote,
// backtick and backslash get a backslash in front, while spaces, tabs and single quotes pass
// unchanged.
TEST(DesktopExecLine, QuotesEveryArgument) {
  EXPECT_EQ(_desktop_exec_line({"/usr/bin/x", "--autostart"}), "\"/usr/bin/x\" \"--autostart\"");
  // Traced for the fifth argument: b, backslash, quote becomes b, two backslashes, backslash,
  // quote, with the outer quotes around it. The empty argument stays as a bare pair of quotes, so
  // it keeps its position in the command.
  EXPECT_EQ(_desktop_exec_line({"a$b", "q\"", "t`", "b\\", "b\\\"", "", "s 'x'\t"}),
            "\"a\\$b\" \"q\\\"\" \"t\\`\" \"b\\\\\" \"b\\\\\\\"\" \"\" \"s 'x'\t\"");
  EXPECT_EQ(_desktop_exec_line({}), "");
  // A line break would end the Exec line in the middle of the command, so carriage return and line
  // feed are refused, not escaped.
  EXPECT_THROW(_desktop_exec_line({"/x", "a\nb"}), ValueError);
  EXPECT_THROW(_desktop_exec_line({"a\rb"}), ValueError);
}

TEST_F(Autostart, WriteReadBackAndRemove) {
  // A missing entry is an ordinary state: everything is off and the error text is empty.
  Json info = get_autostart_info();
  EXPECT_EQ(info, (Json{{"supported", true}, {"enabled", false}, {"exists", false}, {"matches", false},
                        {"platform", "Linux"}, {"error", ""}}));
  Json written = set_autostart(true);
  EXPECT_EQ(written["ok"], true) << written.dump();
  EXPECT_EQ(written["matches"], true);
  std::string text = read_file(entry());
  EXPECT_NE(text.find("Exec=\"/opt/corvale dock/corvale-dock\" \"--autostart\""), std::string::npos) << text;
  // Another instance now: the stored entry no longer matches.
  ACTIVE_INSTANCE_NAME = "choir";
  EXPECT_EQ(get_autostart_info()["matches"], false);
  // The two flags are independent: "enabled" tells whether the entry is active, "matches" whether
  // its command is the one this process would write now.
  EXPECT_EQ(get_autostart_info()["enabled"], true);
  // The switch takes more than booleans: the number 0 here and the empty text below both count as
  // off.
  Json removed = set_autostart(0);
  EXPECT_EQ(removed["ok"], true);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(set_autostart("")["ok"], true);  // removing a missing entry is no failure
}

// In the desktop entry format, Hidden=true means the entry is to be treated as deleted. The file
// therefore exists but does not count as enabled.
TEST_F(Autostart, HiddenEntryIsNotEnabled) {
  fs::create_directories(entry().parent_path());
  write_file_atomic(entry(), "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  Json info = get_autostart_info();
  EXPECT_EQ(info["exists"], true);
  EXPECT_EQ(info["enabled"], false);
}

TEST_F(Autostart, UnwritableFolderIsReportedNotThrown) {
  fs::create_directories(home_.path() / ".config");
  // A regular file under the folder's name makes creation fail whatever rights the test runs with;
  // permission bits would not stop root.
  write_file_atomic(home_.path() / ".config/autostart", "a file where the folder must be");
  CONFIG["autoStart"] = true;
  Json result = sync_autostart_on_launch();
  EXPECT_EQ(result["ok"], false);
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  EXPECT_EQ(CONFIG["autoStart"], true);  // the wish stays: the next start tries again
}

TEST_F(Autostart, LaunchAdoptsAnEnabledEntryAndStoreEditionTurnsItOff) {
  CONFIG["autoStart"] = false;
  set_autostart(true);
  // Changed after the write, so the entry is enabled but stale. The launch takes over the enabled
  // state into CONFIG and rewrites the command for this instance, which is why both "matches" and
  // the wish end up true.
  ACTIVE_INSTANCE_NAME = "choir";  // the entry points at another instance
  Json result = sync_autostart_on_launch();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["matches"], true);
  EXPECT_EQ(CONFIG["autoStart"], true);

  // The load phase runs again after the source has been replaced, and the wish is set after that.
  // The false checked at the end must therefore come from the launch.
  windows::set_is_msix_source([] { return true; });
  run_load_phase({});
  CONFIG["autoStart"] = true;
  Json store = sync_autostart_on_launch();
  // The source is process-wide, so it is put back before the test ends; null removes the
  // replacement.
  windows::set_is_msix_source(nullptr);
  EXPECT_EQ(store["supported"], false);
  EXPECT_EQ(store["platform"], "Windows MSIX");
  // An unsupported platform clears the wish, in contrast to a failed write, which keeps it for the
  // next start.
  EXPECT_EQ(CONFIG["autoStart"], false);
}

TEST_F(Autostart, SettingsReplyShowsTheRealEntry) {
  // The wish says true while no entry exists. The reply must show what is on disk, so the value is
  // overwritten with false.
  Json cfg{{"autoStart", true}};
  _attach_autostart_info(cfg);
  EXPECT_EQ(cfg["autoStart"], false);
  EXPECT_EQ(cfg["autoStartSupported"], true);
  EXPECT_EQ(cfg["autoStartPlatform"], "Linux");
  EXPECT_EQ(cfg["autoStartError"], "");
}

TEST_F(Autostart, DamagedDesktopEntryIsAReadingFailure) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The first text has a correct Exec line but no group header, so the command alone is not
  // enough. The other two have a group but lack the main group or its Exec key.
  for (const Case& c : std::initializer_list<Case>{
           {"no group", "Type=Application\nExec=\"/opt/corvale dock/corvale-dock\" \"--autostart\"\n"},
           {"another group only", "[Desktop Action x]\nExec=x\n"},
           {"no Exec key", "[Desktop Entry]\nType=Application\nName=Corvale Dock\n"},
       }) {
    // The checks sit in a shared helper, so without the case name a failure would not tell which
    // text caused it.
    SCOPED_TRACE(c.name);
    expect_damaged_entry_handled(entry(), c.text, "Linux");
  }
}

// Both characters have a special meaning in an Exec line. "matches" being true shows that reading
// undoes exactly what writing added.
TEST_F(Autostart, PercentAndBackslashInTheProgramPathSurviveTheEntry) {
  remember_program_invocation("/opt/100% sure\\x/corvale-dock");
  Json written = set_autostart(true);
  EXPECT_EQ(written["ok"], true) << written.dump();
  EXPECT_EQ(written["matches"], true);
  EXPECT_EQ(written["error"], "");
  std::string text = read_file(entry());
  // In the file the percent sign is doubled, since a single one starts a field code. The one
  // backslash of the path becomes four: Exec quoting turns it into two, and the escaping of string
  // values in the file doubles those again. The literal here needs eight to spell four.
  EXPECT_NE(text.find("Exec=\"/opt/100%% sure\\\\\\\\x/corvale-dock\" \"--autostart\"\n"), std::string::npos) << text;
}

namespace {

// The fake platform says macOS; HOME is a fresh folder, so the LaunchAgents folder is missing.
class MacAutostart : public Autostart {
 protected:
  // The base setup runs first and the platform is switched afterwards; TearDown undoes the two in
  // the opposite order.
  void SetUp() override {
    Autostart::SetUp();
    set_desktop_system_source([] { return DesktopSystem::macos; });
  }
  void TearDown() override {
    // Without this the fake platform would stay in force for later tests, since the source is not
    // part of the fixture object.
    set_desktop_system_source(nullptr);
    Autostart::TearDown();
  }
  fs::path agent() const { return home_.path() / "Library/LaunchAgents/org.corvale.dock.plist"; }

  // A property list of `xml`'s dictionary body, written at the entry's path in XML or binary form.
  void write_agent(const std::string& body, bool binary = false) {
    // The body is inserted as it is, so callers pass finished XML elements with any special
    // characters already escaped.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
    fs::create_directories(agent().parent_path());
    write_file_atomic(agent(), binary ? to_binary(xml) : xml);
  }
  // Turns XML text into the binary form by parsing it into a libplist tree and serialising that
  // tree. The input must be a well-formed property list.
  static std::string to_binary(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* data = nullptr;
    uint32_t size = 0;
    plist_to_bin(root, &data, &size);
    // Copied with its explicit size because binary property lists contain zero bytes, and copied
    // before the buffer is released on the next line.
    std::string out(data, size);
    // The buffer was allocated by libplist and goes back through its own release function; the
    // tree is a separate allocation and is freed on its own.
    plist_to_bin_free(data);
    plist_free(root);
    return out;
  }
  // Scans the text instead of parsing it, so the keys come back in the order in which the file
  // holds them. Keys of nested dictionaries would be listed too.
  static std::vector<std::string> keys_in(const std::string& xml) {
    std::vector<std::string> keys;
    // The 5 is the length of the opening tag. For "<key>Label</key>" at position 0 the closing tag
    // is found at 10, so 10 - 0 - 5 = 5 characters are taken from position 5. Searching on from at
    // + 1 keeps the loop from finding the same tag again.
    for (std::size_t at = xml.find("<key>"); at != std::string::npos; at = xml.find("<key>", at + 1))
      keys.push_back(xml.substr(at + 5, xml.find("</key>", at) - at - 5));
    return keys;
  }
  // Must stay equal to the command built from the globals as the base SetUp leaves them; the cases
  // that expect a match depend on it.
  static constexpr const char* OWN_ARGUMENTS =
      "<key>ProgramArguments</key><array><string>/opt/corvale dock/corvale-dock</string><string>--autostart</string></array>";
};

}  // namespace

TEST_F(MacAutostart, EnablingCreatesTheFolderAndTheEntry) {
  EXPECT_EQ(*_autostart_paths(), agent().string());
  EXPECT_EQ(get_autostart_info(), (Json{{"supported", true}, {"enabled", false}, {"exists", false}, {"matches", false},
                                        {"platform", "macOS"}, {"error", ""}}));
  Json written = set_autostart(true);
  // The whole record is compared, so an extra or missing member fails the test as well as a wrong
  // value.
  EXPECT_EQ(written, (Json{{"supported", true}, {"enabled", true}, {"exists", true}, {"matches", true},
                           {"platform", "macOS"}, {"error", ""}, {"ok", true}}));
  std::string xml = read_file(agent());
  // The order of the keys is part of the expectation, not just their presence.
  EXPECT_EQ(keys_in(xml), (std::vector<std::string>{"Label", "ProgramArguments", "RunAtLoad", "KeepAlive", "ProcessType",
                                                    "WorkingDirectory"}));
  // The parts include the line breaks and tabs between a key and its value. That ties true to
  // RunAtLoad and false to KeepAlive, which a search for the bare value could not do.
  for (const std::string& part : {std::string("<string>org.corvale.dock</string>"),
                                  std::string("<string>/opt/corvale dock/corvale-dock</string>\n\t\t<string>--autostart</string>"),
                                  std::string("<key>RunAtLoad</key>\n\t<true/>"), std::string("<key>KeepAlive</key>\n\t<false/>"),
                                  std::string("<string>Background</string>"),
                                  "<key>WorkingDirectory</key>\n\t<string>" + get_exe_dir() + "</string>"})
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
  // Only the user's own folders: nothing of the Linux entry appears.
  EXPECT_FALSE(fs::exists(home_.path() / ".config"));

  Json removed = set_autostart(false);
  EXPECT_EQ(removed["ok"], true);
  EXPECT_FALSE(fs::exists(agent()));
  // Enabling created this folder, but removal takes away only the entry itself.
  EXPECT_TRUE(fs::is_directory(agent().parent_path()));
}

TEST_F(MacAutostart, ReadsWhatTheEntryHolds) {
  struct Case {
    const char* name;
    std::string body;
    bool enabled, matches;
  };
  // A property list can be stored as XML or in binary form, and an entry must read the same from
  // either.
  for (bool binary : {false, true}) {
    // "enabled" follows the truth value of RunAtLoad: the number 1 counts as on, while false,
    // empty text and a missing key count as off. "matches" looks at ProgramArguments alone and
    // needs the same list in full, so an extra --port or a plain text in place of the array does
    // not match.
    for (const Case& c : std::initializer_list<Case>{
             {"own entry", std::string("<key>Label</key><string>org.corvale.dock</string>") + OWN_ARGUMENTS +
                               "<key>RunAtLoad</key><true/>", true, true},
             {"run at load false", std::string(OWN_ARGUMENTS) + "<key>RunAtLoad</key><false/>", false, true},
             {"run at load missing", OWN_ARGUMENTS, false, true},
             {"run at load a number", std::string(OWN_ARGUMENTS) + "<key>RunAtLoad</key><integer>1</integer>", true, true},
             {"run at load empty text", std::string(OWN_ARGUMENTS) + "<key>RunAtLoad</key><string></string>", false, true},
             {"other program", "<key>ProgramArguments</key><array><string>/old/corvale-dock</string><string>--autostart</string>"
                               "</array><key>RunAtLoad</key><true/>", true, false},
             {"another instance", "<key>ProgramArguments</key><array><string>/opt/corvale dock/corvale-dock</string><string>"
                                  "--autostart</string><string>--port</string><string>12345</string></array>"
                                  "<key>RunAtLoad</key><true/>", true, false},
             {"arguments as text", "<key>ProgramArguments</key><string>/opt/corvale dock/corvale-dock</string>"
                                   "<key>RunAtLoad</key><true/>", true, false},
         }) {
      SCOPED_TRACE(std::string(c.name) + (binary ? " (binary)" : " (XML)"));
      write_agent(c.body, binary);
      Json info = get_autostart_info();
      EXPECT_EQ(info["exists"], true);
      EXPECT_EQ(info["enabled"], c.enabled);
      EXPECT_EQ(info["matches"], c.matches);
      // An unexpected value type is not damage: the entry is still readable, so no error is
      // reported.
      EXPECT_EQ(info["error"], "");
    }
  }
}

TEST_F(MacAutostart, DamagedEntryIsReportedAndReplacedOnlyWhenWanted) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cut case keeps the first 20 bytes, so the binary header is intact but the trailer at the
  // end, which a reader needs to locate the objects, is gone.
  for (const Case& c : std::initializer_list<Case>{
           {"not a property list", "[Desktop Entry]\nExec=x\n"},
           {"empty file", ""},
           {"root not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>"},
           {"cut binary form", to_binary("<plist version=\"1.0\"><dict><key>RunAtLoad</key><true/></dict></plist>").substr(0, 20)},
       }) {
    SCOPED_TRACE(c.name);
    expect_damaged_entry_handled(agent(), c.bytes, "macOS");
  }
}

TEST_F(MacAutostart, LaunchFollowsTheWishAndTheEntry) {
  // Wanted, no entry: written, nothing printed.
  CONFIG["autoStart"] = true;
  auto [first, first_out] = launch();
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first_out, "");
  EXPECT_TRUE(fs::exists(agent()));

  // Not wanted, but the entry is enabled for another program: adopted and rewritten.
  write_agent("<key>ProgramArguments</key><array><string>/old/corvale-dock</string></array><key>RunAtLoad</key><true/>");
  CONFIG["autoStart"] = false;
  auto [adopted, adopted_out] = launch();
  EXPECT_EQ(adopted["ok"], true);
  // The entry on disk named the old program, so a match is possible only after it was rewritten
  // with this process's command.
  EXPECT_EQ(adopted["matches"], true);
  EXPECT_EQ(CONFIG["autoStart"], true);
  EXPECT_EQ(adopted_out, "");

  // Not wanted, entry switched off: nothing written, the record read at the start returned.
  write_agent(std::string(OWN_ARGUMENTS) + "<key>RunAtLoad</key><false/>");
  // Taken after the entry was written and before the launch, so any rewrite that changes the bytes
  // shows up in the comparison below.
  std::string before = read_file(agent());
  CONFIG["autoStart"] = false;
  auto [left, left_out] = launch();
  EXPECT_FALSE(left.contains("ok"));
  // An entry that is present but switched off is not adopted; only an enabled one turns the wish
  // on.
  EXPECT_EQ(left["enabled"], false);
  EXPECT_EQ(read_file(agent()), before);
  EXPECT_EQ(CONFIG["autoStart"], false);
  EXPECT_EQ(left_out, "");
}

TEST_F(MacAutostart, FileWhereTheFolderMustBeFailsWithTheSystemMessage) {
  fs::create_directories(home_.path() / "Library");
  write_file_atomic(home_.path() / "Library/LaunchAgents", "in the way");
  CONFIG["autoStart"] = true;
  auto [result, printed] = launch();
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["exists"], false);
  // The system's own reason is carried in the record, while the printed line below is a fixed
  // warning without details.
  EXPECT_NE(result["error"].get<std::string>().find("Not a directory"), std::string::npos) << result.dump();
  EXPECT_EQ(printed, "[Warning] Failed to configure system autostart.\n");
  EXPECT_EQ(read_file(home_.path() / "Library/LaunchAgents"), "in the way");
  EXPECT_EQ(CONFIG["autoStart"], true);
}

TEST_F(MacAutostart, SettingsReplyOffersKeynoteOnlyOnMacOS) {
  // windowsFullscreenPlatform starts as true so that the false expected below proves it was
  // overwritten.
  Json cfg{{"autoStart", true}, {"theme", "dark"}, {"windowsFullscreenPlatform", true}};
  _attach_autostart_info(cfg);
  // Member order counts: compare the texts.
  EXPECT_EQ(cfg.dump(), (Json{{"autoStart", false},
                              {"theme", "dark"},
                              {"windowsFullscreenPlatform", false},
                              {"autoStartSupported", true},
                              {"autoStartPlatform", "macOS"},
                              {"autoStartError", ""},
                              {"windowsFullscreenSupported", false},
                              {"windowsFullscreenMonitors", Json::array()},
                              {"pptxImportPlatform", false},
                              {"keynoteImportPlatform", true},
                              {"keynoteImportSupported", false},
                              {"keynoteImportError", "找不到 macOS 自动化工具"}})
                            .dump());
  set_desktop_system_source(nullptr);
  Json linux_cfg = Json::object();
  // The function fills in the reply it is given and also returns it, which allows indexing the
  // call directly.
  EXPECT_EQ(_attach_autostart_info(linux_cfg)["keynoteImportPlatform"], false);
}
