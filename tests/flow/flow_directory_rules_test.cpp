// The macOS and Windows folder rules over text, with the environment, the home folders and the
// link resolver injected, so that both platforms' tables run here.
#include <gtest/gtest.h>

#include <map>

#include "flow/flow_directory_rules.h"
#include "flow/windows_flow_directories.h"

using corvale::Json;
using namespace corvale::flow;

namespace {

// The map is captured by value, so the lookup stays usable after the caller's temporary map is
// gone.
EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    // Unset and set-but-empty are different answers: nullopt leaves the variable's text in place,
    // while an empty value replaces it with nothing.
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// An empty user name stands for the current user, as in "~/Flows". For an unknown user nullopt
// leaves "~nobody" unexpanded, and the path is then refused as relative.
HomeLookup homes() {
  return [](const std::string& user) -> std::optional<std::string> {
    if (user.empty()) return "/Users/operator";
    if (user == "other") return "/Users/other";
    return std::nullopt;
  };
}

// Resolves the given links by prefix; every other path stays as written.
RealPath links(std::map<std::string, std::string> table = {}) {
  // A link matches as a whole path or when a separator of either platform follows it, so
  // "/Volumes/Alias" does not catch "/Volumes/Alias2". The target replaces the prefix once and the
  // result is not looked up again.
  return [table](const std::string& path) {
    for (const auto& [link, target] : table)
      if (path == link || path.rfind(link + "/", 0) == 0 || path.rfind(link + "\\", 0) == 0)
        return target + path.substr(link.size());
    return path;
  };
}

}  // namespace

TEST(MacosFlowDirectory, TypedFolders) {
  struct Case {
    const char* name;
    Json typed;
    std::string directory;
    std::string error;
  };
  const std::string outside = "macOS 目录必须位于用户或挂载磁盘的子目录中";
  // A folder needs two levels below /Users or /Volumes: "/Users/operator" has one and is refused,
  // "/Users/operator/Flows" has two. A backslash splits levels too, so "/Users/a\b" passes.
  // Control characters are reported before a missing leading slash, as the relative text with a
  // tab shows. Blank text and false give neither folder nor error, which means the setting is
  // removed.
  for (const Case& c : std::vector<Case>{
           {"user subfolder", "/Users/operator/Flows", "/Users/operator/Flows", ""},
           {"shared user folder", "/Users/Shared/Flows", "/Users/Shared/Flows", ""},
           {"disk subfolder", "/Volumes/Disk/Flows", "/Volumes/Disk/Flows", ""},
           {"users root", "/Users", "", outside},
           {"home itself", "/Users/operator", "", outside},
           {"disk top", "/Volumes/Disk", "", outside},
           {"whole components", "/UsersX/operator/Flows", "", outside},
           {"names compared exactly", "/users/operator/Flows", "", outside},
           {"outside both roots", "/Library/Flows", "", outside},
           {"tilde alone", "~", "", outside},
           {"relative", "Flows/2024", "", "macOS 路径必须是绝对路径"},
           {"tab inside a relative text", "Flows\t2024", "", "指定目录无效"},
           {"line feed inside", "/Users/operator/a\nb", "", "指定目录无效"},
           {"dot dot resolved by text", "/Users/operator/../other/Flows/", "/Users/other/Flows", ""},
           {"home variable", "$HOME/Flows", "/Users/operator/Flows", ""},
           {"braced variable", "${HOME}/Flows", "/Users/operator/Flows", ""},
           {"tilde", "~/Flows", "/Users/operator/Flows", ""},
           {"tilde of a user", "~other/Flows", "/Users/other/Flows", ""},
           {"unknown user stays as written", "~nobody/Flows", "", "macOS 路径必须是绝对路径"},
           {"unset variable stays as written", "$UNSET/Flows", "", "macOS 路径必须是绝对路径"},
           {"padded blanks trimmed", "  /Users/operator/Flows  ", "/Users/operator/Flows", ""},
           {"empty removes", "   ", "", ""},
           {"false removes", false, "", ""},
           {"number is not a path", 5, "", "macOS 路径必须是绝对路径"},
           {"backslash counts as a level", "/Users/a\\b", "/Users/a\\b", ""},
       }) {
    SCOPED_TRACE(c.name);
    // The resolver has an empty table and returns paths unchanged, so these cases test the text
    // rules alone.
    FlowDirectoryText result =
        macos_flow_directory_text(c.typed, environment_of({{"HOME", "/Users/operator"}}), homes(), links());
    EXPECT_EQ(result.directory, c.directory);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST(MacosFlowDirectory, LinksAreResolvedForTheCheckAndStoredAsWritten) {
  // The first link lies inside a home but leads out of it; the second lies on a disk and leads
  // into a home.
  RealPath resolver = links({{"/Users/operator/Out", "/private/tmp"}, {"/Volumes/Alias", "/Users/operator/Real"}});
  auto environment = environment_of({});
  // As written the path has two levels below /Users and would pass; its target /private/tmp is
  // outside both roots, so it is refused.
  EXPECT_EQ(macos_flow_directory_text("/Users/operator/Out", environment, homes(), resolver).error,
            "macOS 目录必须位于用户或挂载磁盘的子目录中");
  // The check sees /Users/operator/Real/Flows, yet the result keeps the typed path.
  EXPECT_EQ(macos_flow_directory_text("/Volumes/Alias/Flows", environment, homes(), resolver).directory,
            "/Volumes/Alias/Flows");
  // A very long text without a leading slash gets the ordinary message for relative paths.
  EXPECT_EQ(macos_flow_directory_text(std::string(1500, 'a'), environment, homes(), resolver).error,
            "macOS 路径必须是绝对路径");
}

// The stored form goes through the same expansion and location rules, but a refusal comes back as
// an empty string without a message.
TEST(MacosFlowDirectory, StoredFoldersResolveOrGiveNothing) {
  auto environment = environment_of({{"HOME", "/Users/operator"}});
  EXPECT_EQ(macos_resolved_flow_directory_text("/Users/operator/Flows/", environment, homes(), links()),
            "/Users/operator/Flows");
  EXPECT_EQ(macos_resolved_flow_directory_text("~/Flows", environment, homes(), links()), "/Users/operator/Flows");
  // In turn: relative, outside both roots, a control character, empty, and null.
  for (const Json& stored : {Json("Flows"), Json("/Library/Flows"), Json("/Users/a\tb/c"), Json(""), Json()})
    EXPECT_EQ(macos_resolved_flow_directory_text(stored, environment, homes(), links()), "") << stored.dump();
}

TEST(FlowDirectoryContainment, WholeComponentsAndDepth) {
  RealPath plain = links();
  EXPECT_TRUE(_directory_within("/a/b", "/a", plain));
  // A folder counts as within itself, whereas _directory_below_root with one level refuses that
  // same pair.
  EXPECT_TRUE(_directory_within("/a", "/a", plain));
  // "/ab" begins with the text "/a" but is another component, so a plain prefix comparison would
  // be wrong here.
  EXPECT_FALSE(_directory_within("/ab", "/a", plain));
  EXPECT_FALSE(_directory_within("a/b", "/a", plain));
  EXPECT_FALSE(_directory_below_root("/a", "/a", 1, plain));
  EXPECT_TRUE(_directory_below_root("/a/./b", "/a", 1, plain));
  // The last argument switches to Windows comparison, where letter case is ignored and both
  // slashes separate components.
  EXPECT_TRUE(_directory_within("C:\\Users\\x", "c:/users", plain, true));
  EXPECT_FALSE(_directory_within("D:\\Users\\x", "C:\\Users", plain, true));
}

TEST(WindowsFlowDirectory, ValidAllowedAndProtected) {
  struct Case {
    const char* path;
    std::string error;
  };
  const std::string invalid = "Windows 路径必须以盘符或网络共享开头";
  const std::string system_drive = "系统盘目录必须位于用户目录的子目录中";
  const std::string system_folder = "不能使用系统目录作为流程目录";
  auto environment = environment_of({{"SystemDrive", "C:"}, {"SystemRoot", "C:\\Windows"}});
  // On the system drive a folder must lie below a user's folder, so "C:\Users\Public" is refused
  // and "C:\Users\Public\Flows" passes, while another drive may be used from its root. Reserved
  // device names count without their extension and without blanks before the dot, as in "Nul
  // .log", and superscript digits count as well; COM0 and "console" are ordinary names. The last
  // case lies in a system folder but gets the system-drive message, because that rule is reported
  // first.
  for (const Case& c : std::vector<Case>{
           {"C:\\Users\\Public\\Flows", ""},
           {"c:/users/public/flows", ""},
           {"C:\\Users\\Public", system_drive},
           {"C:\\", system_drive},
           {"C:\\Flows", system_drive},
           {"D:\\", ""},
           {"D:\\Backup", ""},
           {"\\\\server\\share", ""},
           {"\\\\server", invalid},
           {"//server/share/Flows", invalid},
           {"\\\\?\\D:\\Flows", invalid},
           {"\\\\.\\D:\\Flows", invalid},
           {"C:Flows", invalid},
           {"\\Flows", invalid},
           {"Flows", invalid},
           {"", invalid},
           {"D:\\Backup\\con.txt", invalid},
           {"D:\\Backup\\Nul .log", invalid},
           {"D:\\Backup\\COM¹", invalid},
           {"D:\\Backup\\lpt³", invalid},
           {"D:\\AUX\\Flows", invalid},
           {"D:\\Backup\\COM0", ""},
           {"D:\\Backup\\CONIN$", ""},
           {"D:\\Backup\\console", ""},
           {"D:\\Backup\\a:b", invalid},
           {"D:\\Backup\\what?", invalid},
           {"D:\\Backup\\a\tb", invalid},
           {"D:\\Backup\\name.", invalid},
           {"D:\\Backup\\name ", invalid},
           {"D:\\Backup\\.\\Flows", invalid},
           {"D:\\Backup\\..\\Flows", invalid},
           {"c:\\windows\\temp", system_drive},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(windows_flow_directory_refusal(c.path, environment, links()), c.error);
  }
}

TEST(WindowsFlowDirectory, SystemFoldersFromTheEnvironment) {
  auto plain = links();
  auto standard = environment_of({{"SystemDrive", "C:"}, {"SystemRoot", "C:\\Windows"}});
  EXPECT_TRUE(_protected_windows_flow_directory("c:\\windows\\temp", standard, plain));
  EXPECT_TRUE(_protected_windows_flow_directory("C:\\Windows", standard, plain));
  EXPECT_FALSE(_protected_windows_flow_directory("C:\\Users\\Public\\Flows", standard, plain));
  // ProgramData is protected although this environment sets no variable for it.
  EXPECT_TRUE(_protected_windows_flow_directory("C:\\ProgramData\\x", standard, plain));

  // With ProgramFiles on D: the system-drive rule does not apply, so the refusal must come from
  // the protected-folder rule.
  auto programs_on_d = environment_of({{"SystemDrive", "C:"}, {"ProgramFiles", "D:\\Program Files"}});
  EXPECT_EQ(windows_flow_directory_refusal("D:\\Program Files\\Flows", programs_on_d, plain), "不能使用系统目录作为流程目录");

  // The typed path is on D:, and just its resolved form, C:\Windows\System32\Flows, shows that it
  // is protected.
  RealPath link_into_windows = links({{"D:\\Link", "C:\\Windows\\System32"}});
  EXPECT_TRUE(_protected_windows_flow_directory("D:\\Link\\Flows", standard, link_into_windows));

  // Without SystemRoot, C:\Windows stays protected even though the system drive is E:.
  auto root_unset = environment_of({{"SystemDrive", "E:"}});
  EXPECT_TRUE(_protected_windows_flow_directory("C:\\Windows\\x", root_unset, plain));

  // Without SystemDrive the drive is taken from SystemRoot. E: then falls under the user-folder
  // rule, and C: becomes an ordinary drive where "C:\Flows" is accepted.
  auto drive_from_root = environment_of({{"SystemRoot", "E:\\Windows"}});
  EXPECT_EQ(windows_flow_directory_refusal("E:\\Flows", drive_from_root, plain), "系统盘目录必须位于用户目录的子目录中");
  EXPECT_EQ(windows_flow_directory_refusal("E:\\Users\\Public\\Flows", drive_from_root, plain), "");
  EXPECT_EQ(windows_flow_directory_refusal("C:\\Flows", drive_from_root, plain), "");
}

TEST(FlowDirectoryExpansion, NothingIsRun) {
  auto environment = environment_of({{"A", "x"}, {"EMPTY", ""}});
  struct Case {
    const char* text;
    const char* expected;
  };
  // Command substitutions, an unclosed brace and a lone dollar sign stay as text. Braces end a
  // name, so "${A}b" gives "xb", and a tilde counts at the start alone, so "a~" is unchanged.
  for (const Case& c : std::vector<Case>{
           {"$A/b", "x/b"},
           {"${A}b", "xb"},
           {"$(whoami)", "$(whoami)"},
           {"`id`", "`id`"},
           {"${A", "${A"},
           {"$", "$"},
           {"$1", "$1"},
           {"$EMPTY/b", "/b"},
           {"a~", "a~"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expand_flow_directory_text(c.text, environment, homes()), c.expected);
  }
}
