#include <gtest/gtest.h>

#include "common/errors.h"
#include "core/command_line.h"
#include "core/load_phase.h"

using namespace corvale;

namespace {

ParseOutcome parse(std::vector<std::string> arguments) {
  run_load_phase({});
  return parse_command_line(arguments);
}

}  // namespace

TEST(CommandLine, ConversionsAccept) {
  struct Case { std::vector<std::string> args; int port; std::string instance, base; };
  for (const Case& c : std::initializer_list<Case>{
           {{"--port", "8080"}, 8080, "", ""},
           {{"--port=8080"}, 8080, "", ""},
           {{"--port", " 8080 "}, 8080, "", ""},
           {{"--port", "８０８０"}, 8080, "", ""},
           {{"--port", "08080"}, 8080, "", ""},
           {{"--instance", "Room_2"}, 0, "Room_2", ""},
           {{"--inst", "choir-2"}, 0, "choir-2", ""},
           {{"--base-path", "/hm/"}, 0, "", "/hm"},
           {{"--base-path", " /church/display "}, 0, "", "/church/display"},
           {{"--base-path", "/"}, 0, "", ""}}) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto outcome = parse(c.args);
    ASSERT_TRUE(outcome.options) << outcome.err;
    EXPECT_EQ(outcome.options->port.value_or(0), c.port);
    EXPECT_EQ(outcome.options->instance.value_or(""), c.instance);
    EXPECT_EQ(outcome.options->base_path, c.base);
  }
}

TEST(CommandLine, ConversionsRefuseWithTheirMessages) {
  const std::string port = "port must be between 1 and 65535";
  const std::string instance = "instance must be 1-64 characters: letters, digits, - or _";
  const std::string base = "path prefix must look like /hm or /church/display";
  struct Case { std::vector<std::string> args; std::string message; };
  for (const Case& c : std::initializer_list<Case>{
           {{"--port", "0"}, port}, {{"--port", "65536"}, port}, {{"--port", "80.5"}, port}, {{"--port", "abc"}, port},
           {{"--port="}, port}, {{"--port", "8__080"}, port},
           {{"--instance=_x"}, instance}, {{"--instance=-x"}, instance}, {{"--instance", std::string(65, 'a')}, instance},
           {{"--instance", "a.b"}, instance}, {{"--instance", "a b"}, instance}, {{"--instance="}, instance},
           {{"--instance", "a\n"}, instance},
           {{"--base-path", "hm"}, base}, {{"--base-path", "/a//b"}, base}, {{"--base-path", "/a/../b"}, base},
           {{"--base-path", "/./x"}, base}, {{"--base-path", "//"}, base}, {{"--base-path", "/hm?x"}, base},
           // Pages take the prefix as raw text, so markup and script quotes never get in.
           {{"--base-path", "/a\"b"}, base}, {{"--base-path", "/a<b"}, base}, {{"--base-path", "/a'b"}, base}}) {
    SCOPED_TRACE(c.args[0]);
    auto outcome = parse(c.args);
    EXPECT_FALSE(outcome.options);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_TRUE(outcome.out.empty());
    EXPECT_EQ(outcome.err.rfind("usage: CorvaleDock", 0), 0u);
    EXPECT_NE(outcome.err.find("CorvaleDock: error: argument " + c.args[0].substr(0, c.args[0].find('='))), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
}

TEST(CommandLine, OtherParserErrors) {
  for (const std::vector<std::string>& args : std::initializer_list<std::vector<std::string>>{
           {"--no-open", "--open-page", "lyrics"}, {"--autostart", "--no-open"}, {"--open-page", "foo"}, {"--nope"},
           {"--ssl"}, {"--lan=1"}, {"positional"}, {"--reset-password", "ALL"}, {"--reset-password="}, {"--port"}}) {
    SCOPED_TRACE(args[0]);
    auto outcome = parse(args);
    EXPECT_FALSE(outcome.options);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_NE(outcome.err.find("CorvaleDock: error: "), std::string::npos);
  }
  for (const std::vector<std::string>& args : std::initializer_list<std::vector<std::string>>{
           {"--open-page", "lyrics", "--lan"}, {"--open-page=display"}, {"--ssl-cert", "x.pem"},
           {"--reset-password", "all"}, {"--auto"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_TRUE(parse(args).options);
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  auto version = parse({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_FALSE(version.options);
  EXPECT_EQ(version.out, "Corvale Dock 12.0.0 | " + std::string(version_line().substr(22)) + "\n");
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);

  run_load_phase({});
  auto help = parse_command_line({"-h"}, 200);
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.err.empty());
  const std::string& text = help.out;
  EXPECT_EQ(text.rfind("usage: CorvaleDock [-h] [--version]", 0), 0u);
  EXPECT_NE(text.find("[--no-open | --open-page {control,display,lyrics} | --autostart]"), std::string::npos);
  EXPECT_NE(text.find("Corvale Dock - Scripture and hymn projection server"), std::string::npos);
  std::size_t last = 0;
  for (const char* needle : {"-h, --help", "--version", "--db DB", "--port PORT", "--instance NAME", "--host HOST", "--lan",
                             "--ssl-cert PEM", "--ssl-key PEM", "--base-path", "--no-open", "--open-page", "--autostart"}) {
    std::size_t at = text.find(std::string("\n  ") + needle, last);
    ASSERT_NE(at, std::string::npos) << needle;
    last = at;
  }
  EXPECT_NE(text.find("Listening port (default: saved setting or 12000)"), std::string::npos);
  EXPECT_NE(text.find("System autostart mode (background; do not open the console)"), std::string::npos);
}

TEST(CommandLine, BasePathLenientModeNeverFails) {
  run_load_phase({});
  for (const char* bad : {"hm", "/a//b", "/a/../b", "//", "/hm?x"}) EXPECT_EQ(norm_base_path(Json(bad)), "") << bad;
  EXPECT_EQ(norm_base_path(Json(nullptr)), "");
  EXPECT_EQ(norm_base_path(Json("/church/display/")), "/church/display");
}

TEST(CommandLine, HelpLinesKeepAuthorBreaksAndWrap) {
  EXPECT_EQ(split_help_lines("one two three\nfour", 9), (std::vector<std::string>{"one two", "three", "four"}));
}
