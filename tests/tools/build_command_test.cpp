/*
 * Tests the frontend build command both as a function and as a finished program. Most tests call
 * build_frontend_main in process on a temporary copy of the sources, and a small helper turns
 * printed text, exit status and a thrown error into one record to compare. The output file carries
 * state from step to step within a test, so the order of the calls matters there. The last test
 * starts the built program through a shell and looks at the real output of the build tree.
 */
#include "build_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/wait.h>

#include "common/atomic_file.h"
#include "common/text.h"
#include "frontend_errors.h"
#include "frontend_fixture.h"
#include "module_generation.h"

namespace corvale::frontend {
namespace {

using testing::FrontendFixture;

// A status still at -1 means the call threw before it could return; failure then holds the
// exception's message.
struct CommandRun {
  int status = -1;
  std::string out, err, failure;
};

// Both streams are copied after the try block, so text printed before a throw still reaches the
// result.
CommandRun run(const FrontendPaths& paths, std::vector<std::string> args) {
  CommandRun result;
  std::ostringstream out, err;
  try {
    result.status = build_frontend_main(args, paths, out, err);
  } catch (const std::exception& failure) {
    result.failure = failure.what();
  }
  result.out = out.str();
  result.err = err.str();
  return result;
}

class BuildCommand : public ::testing::Test {
 protected:
  FrontendFixture fixture;
  // Declared after fixture because its initializer asks the fixture for its folders. The output
  // file lies beside the copied frontend folder, not in it, and goes away with the fixture.
  FrontendPaths paths{fixture.root(), fixture.dir(), fixture.root() / "embedded_frontend.inc"};
  std::filesystem::file_time_type stamp() { return std::filesystem::last_write_time(paths.output_file); }
};

TEST_F(BuildCommand, ChecksThenGeneratesThenReportsCurrent) {
  CommandRun check = run(paths, {"--check"});
  // With no output file yet, a check reports status 1 and must not create one.
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "embedded_frontend needs to be regenerated\n");
  EXPECT_FALSE(std::filesystem::exists(paths.output_file));

  CommandRun generate = run(paths, {});
  EXPECT_EQ(generate.status, 0);
  EXPECT_EQ(generate.out, "Generated embedded_frontend\n");
  std::string written = read_file(paths.output_file);
  EXPECT_EQ(written, generate_module(paths.frontend_dir));
  EXPECT_FALSE(written.starts_with("\xEF\xBB\xBF"));

  auto before = stamp();
  // A shortened option counts as the full one, so --ch takes the check path. The unchanged time
  // stamp below shows that a plain run does not rewrite a file that is already current.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--ch"}}) {
    CommandRun again = run(paths, args);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "embedded_frontend is up to date\n");
  }
  EXPECT_EQ(stamp(), before);

  // CR LF line ends still count as current; a byte-order mark or a lost final line end does not.
  write_file_atomic(paths.output_file, replace_all(written, "\n", "\r\n"));
  EXPECT_EQ(run(paths, {"--check"}).status, 0);
  // Each stale form must survive the check byte for byte: reporting is all that --check may do.
  for (const std::string& stale : {"\xEF\xBB\xBF" + written, written.substr(0, written.size() - 1), std::string()}) {
    write_file_atomic(paths.output_file, stale);
    EXPECT_EQ(run(paths, {"--check"}).out, "embedded_frontend needs to be regenerated\n");
    EXPECT_EQ(read_file(paths.output_file), stale);
  }
  // The added Han text already has a translation in the catalog. An untranslated one would make
  // the page fail instead of making the output stale.
  fixture.edit("control.html", "<main>", "<main><p>展示屏</p>");
  EXPECT_EQ(run(paths, {"--check"}).status, 1);
  EXPECT_EQ(run(paths, {}).out, "Generated embedded_frontend\n");
  EXPECT_EQ(run(paths, {"--check"}).status, 0);
}

TEST_F(BuildCommand, AFailedSourceLeavesTheOutputAlone) {
  ASSERT_EQ(run(paths, {}).status, 0);
  std::string before = read_file(paths.output_file);
  // The doubled placeholder breaks the composition of control.html, which surfaces as an exception
  // rather than as an exit status.
  fixture.edit("control.html", "__INTERCOM_JS__", "__INTERCOM_JS__ __INTERCOM_JS__");
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    CommandRun broken = run(paths, args);
    EXPECT_EQ(broken.failure, "Shared frontend placeholder must appear once: " + (paths.frontend_dir / "control" / "control.html").string() +
                                  ": __INTERCOM_JS__");
    EXPECT_EQ(broken.out, "");
  }
  EXPECT_EQ(read_file(paths.output_file), before);
  write_file_atomic(paths.output_file, "\xFF\xFE");
  fixture.write("control.html", fixture.read("control.html"));  // still broken: the sources fail first
  EXPECT_FALSE(run(paths, {}).failure.empty());
}

TEST_F(BuildCommand, ArgumentsAreReadBeforeAnySource) {
  // No source can be read from these paths, so a command that touched them before its arguments
  // would show up as a failure instead of status 2 or the help text.
  FrontendPaths nowhere{"/nonexistent", "/nonexistent/frontend", "/nonexistent/out.inc"};
  for (auto args : {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"extra"},
                    std::vector<std::string>{"--check=yes"}}) {
    CommandRun bad = run(nowhere, args);
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.starts_with("usage: build_frontend [-h] [--check]\nbuild_frontend: error: ")) << bad.err;
    EXPECT_EQ(bad.failure, "");
  }
  for (auto args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"}, std::vector<std::string>{"--he"}}) {
    CommandRun help = run(nowhere, args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Check whether the generated file is current"), std::string::npos);
  }
}

TEST(BuildFrontendProgram, TheBuildTreeTableIsCurrent) {
  auto before = std::filesystem::last_write_time(CORVALE_EMBEDDED_OUTPUT);
  // Starting from / shows that the program does not depend on the working directory. The shell
  // keeps the exit status in s before cat and rm replace it, and $$ puts its process id into the
  // temporary file's name.
  std::string command = std::string("cd / && ") + CORVALE_BUILD_FRONTEND + " --check > /tmp/corvale-bf-$$.out 2>&1; s=$?; cat /tmp/corvale-bf-$$.out; rm -f /tmp/corvale-bf-$$.out; exit $s";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(output, "embedded_frontend is up to date\n");
  EXPECT_EQ(std::filesystem::last_write_time(CORVALE_EMBEDDED_OUTPUT), before);

  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output alone is dropped.
  FILE* bogus = ::popen((std::string(CORVALE_BUILD_FRONTEND) + " --bogus 2>&1 >/dev/null").c_str(), "r");
  ASSERT_NE(bogus, nullptr);
  output.clear();
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, bogus)) output.append(buffer, n);
  EXPECT_EQ(WEXITSTATUS(::pclose(bogus)), 2);
  EXPECT_EQ(output, "usage: build_frontend [-h] [--check]\nbuild_frontend: error: unrecognized arguments: --bogus\n");
}

}  // namespace
}  // namespace corvale::frontend
