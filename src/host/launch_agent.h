#pragma once
// The macOS form of the autostart entry: a LaunchAgents property list. Property lists are read
// (XML and binary) and written (XML) by libplist.
#include <string>
#include <vector>

namespace corvale::host {

// "<home>/Library/LaunchAgents/<label>.plist"; neither tests nor creates anything.
std::string launch_agent_path();

// The entry's XML text: "Label", "ProgramArguments", "RunAtLoad" true, "KeepAlive" false,
// "ProcessType" "Background" and "WorkingDirectory", in this order.
std::string launch_agent_xml(const std::vector<std::string>& args, const std::string& working_directory);

struct AutostartEntryState {
  bool enabled = false;  // the truth value of "RunAtLoad"
  bool matches = false;  // "ProgramArguments" holds exactly `expected`
};

// Throws ValueError for bytes that are no property list or whose root is not a dictionary.
AutostartEntryState read_launch_agent(const std::string& bytes, const std::vector<std::string>& expected);

}  // namespace corvale::host
