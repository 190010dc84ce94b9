// The floor check of the test command, run as the test command runs it: on this clone, and on
// copies of its README and src/ that each break the floors in one way.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/text.h"
#include "host/child_process.h"
#include "support/temp_dir.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_ROOT = CORVALE_SOURCE_DIR;

// The script is always taken from this clone and the tree to judge is passed as its argument, so a
// copy needs no tools folder of its own.
host::ChildRun check_layers(const fs::path& root) {
  return host::run_child({"/bin/sh", (SOURCE_ROOT / "tools" / "check-layers.sh").string(), root.string()},
                         host::time_limit_step(60), 1);
}

// Replaces every occurrence of the text. A failed ASSERT returns from this helper alone, so the
// case then goes on with the file unchanged.
void edit(const fs::path& file, std::string_view from, std::string_view to) {
  std::string text = read_file(file);
  ASSERT_NE(text.find(from), std::string::npos) << file << " lacks " << from;
  write_file_atomic(file, replace_all(text, from, to));
}

void prepend(const fs::path& file, std::string_view line) { write_file_atomic(file, std::string(line) + read_file(file)); }

// Status 0 is not enough: a clean run must also leave the error output empty.
TEST(LayerCheck, ThisTreeKeepsItsFloors) {
  host::ChildRun run = check_layers(SOURCE_ROOT);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(LayerCheck, CopiesThatBreakTheFloors) {
  // One way of changing a copied tree, with the exit status the check must then give. Cases with
  // status 0 list no messages, since the loop demands empty error output for them.
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> change;
    int status;
    std::vector<std::string> reported;  // each must appear in the error output
  };
  // The table holds changes that must be reported next to similar ones that must pass, so that the
  // check becomes neither too loose nor too strict. An upward include is reported as file, line,
  // including folder and included folder.
  const std::vector<Case> cases{
      {"an include of a higher floor",
       [](const fs::path& root) { prepend(root / "src/scripture/verses.cpp", "#include \"projection/projection_state.h\"\n"); },
       1, {"src/scripture/verses.cpp:1: scripture includes projection, a higher floor"}},
      {"an include of the very top from the bottom",
       [](const fs::path& root) { prepend(root / "src/common/json.h", "#include \"app/startup.h\"\n"); },
       1, {"src/common/json.h:1: common includes app, a higher floor"}},
      {"a named exception removed from the README",
       [](const fs::path& root) { edit(root / "README.md", "- `core/records.cpp` → `features`, `security`\n", ""); },
       1, {"src/core/records.cpp:", "core includes features, a higher floor", "core includes security, a higher floor"}},
      {"a named exception narrowed to one of its folders",
       [](const fs::path& root) {
         // An exception counts for each named folder by itself: with features still listed, the
         // include of security alone is reported.
         edit(root / "README.md", "- `core/records.cpp` → `features`, `security`\n", "- `core/records.cpp` → `features`\n");
       },
       1, {"core includes security, a higher floor"}},
      {"an exception nothing uses",
       [](const fs::path& root) { edit(root / "README.md", "- `core/records.cpp` →", "- `scripture/verses.cpp` → `web`\n- `core/records.cpp` →"); },
       1, {"exception scripture/verses.cpp → web is not an upward include any more"}},
      {"a folder the README does not place",
       [](const fs::path& root) {
         // The new file includes nothing but the bottom folder common, so the unplaced folder
         // itself is what gets reported.
         fs::create_directories(root / "src/extras");
         write_file_atomic(root / "src/extras/helper.cpp", "#include \"common/json.h\"\n");
       },
       1, {"src/extras: folder on no floor of the README"}},
      {"a bracketed include of a higher floor",
       [](const fs::path& root) { prepend(root / "src/store/favorites.cpp", "#include <web/handler.h>\n"); },
       1, {"src/store/favorites.cpp:1: store includes web, a higher floor"}},
      {"a path beside the file that climbs into a higher floor",
       [](const fs::path& root) { prepend(root / "src/store/favorites.cpp", "#include \"../web/handler.h\"\n"); },
       1, {"src/store/favorites.cpp:1: store includes web, a higher floor"}},
      {"an include written with spaces",
       [](const fs::path& root) { prepend(root / "src/store/favorites.cpp", "#  include \"web/handler.h\"\n"); },
       1, {"src/store/favorites.cpp:1: store includes web, a higher floor"}},
      {"sources of other suffixes",
       [](const fs::path& root) {
         write_file_atomic(root / "src/store/favorites_view.hpp", "#pragma once\n#include \"web/handler.h\"\n");
         write_file_atomic(root / "src/core/records_detail.ipp",
                           "// kept apart from the header\n\n#include <projection/projection_state.h>\n");
         write_file_atomic(root / "src/scripture/verses_extra.cc", "# include <app/startup.h>\n");
       },
       1,
       {"src/store/favorites_view.hpp:2: store includes web, a higher floor",
        "src/core/records_detail.ipp:3: core includes projection, a higher floor",
        "src/scripture/verses_extra.cc:1: scripture includes app, a higher floor"}},
      {"system and library headers in brackets",
       [](const fs::path& root) {
         // Bracketed paths such as boost/ or sys/ look like folders but name none of this tree, so
         // they pass. A quoted path to an unknown folder, as in the widgets case, is an error.
         prepend(root / "src/store/favorites.cpp",
                 "#include <vector>\n#include <boost/asio.hpp>\n#include <nlohmann/json.hpp>\n#include <sqlite3.h>\n"
                 "#include <sys/stat.h>\n#include <net/if.h>\n");
       },
       0, {}},
      {"a path beside the file that reaches a lower floor",
       [](const fs::path& root) { prepend(root / "src/web/favorites_route.cpp", "#include \"../store/favorites.h\"\n"); },
       0, {}},
      {"notes and page fragments beside the sources",
       [](const fs::path& root) {
         // These include lines would be upward includes in a C++ source; in files of these
         // suffixes they must be ignored.
         write_file_atomic(root / "src/store/notes.md", "#include <web/handler.h>\n");
         write_file_atomic(root / "src/features/cloud_pages/example.js", "#include \"app/startup.h\"\n");
       },
       0, {}},
      {"an include of a folder that does not exist",
       [](const fs::path& root) { prepend(root / "src/lyrics/jianpu_lines.cpp", "#include \"widgets/button.h\"\n"); },
       1, {"src/lyrics/jianpu_lines.cpp:1: lyrics includes widgets, a folder on no floor"}},
      {"a folder placed on two floors",
       [](const fs::path& root) { edit(root / "README.md", "- `windows`: ", "- `windows`, `lyrics`: "); },
       1, {"README: folder lyrics stands on two floors"}},
      {"a floor item that names no folder",
       [](const fs::path& root) { edit(root / "README.md", "- `host`: the computer", "- host: the computer"); },
       1, {"README: floor item names no folder: - host: the computer", "src/host: folder on no floor of the README"}},
      {"no floor list where the README should have one",
       [](const fs::path& root) { edit(root / "README.md", "## Source layout", "## Where the code lives"); },
       1, {"README: no floor list found"}},
      {"two folders sharing a floor use each other",
       [](const fs::path& root) {
         // Security moves up beside scripture and then loses its own line. Leaving that line in
         // place would put the folder on two floors, which is an error of its own.
         edit(root / "README.md", "- `scripture`: the Bible", "- `scripture`, `security`: the Bible");
         edit(root / "README.md",
              "- `security`: passwords, sessions and cookies, login limits, the console lock and network settings.\n", "");
         // The includes run in both directions, so whichever folder were treated as the higher
         // one, one of them would be reported.
         prepend(root / "src/security/auth_sessions.cpp", "#include \"scripture/verses.h\"\n");
         prepend(root / "src/scripture/verses.cpp", "#include \"security/auth_sessions.h\"\n");
       },
       0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh copy, so no change leaks into the next one and the clone itself is
    // never edited.
    TempDir dir;
    fs::copy(SOURCE_ROOT / "src", dir.path() / "src", fs::copy_options::recursive);
    fs::copy_file(SOURCE_ROOT / "README.md", dir.path() / "README.md");
    c.change(dir.path());
    host::ChildRun run = check_layers(dir.path());
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    // The texts are searched for, not compared as a whole: the check may report more than a case
    // lists, as when an include's line number in the real file is left open.
    for (const std::string& text : c.reported) EXPECT_NE(run.err.find(text), std::string::npos) << text << "\nin:\n" << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
  }
}

}  // namespace
}  // namespace corvale
