#pragma once
// The Windows form of the flow folder rules, as pure functions of the text, the environment
// (SystemRoot, SystemDrive, ProgramFiles, ProgramFiles(x86), ProgramData) and a link resolver.
// A folder is acceptable when it is valid, allowed and not protected.
#include <string>

#include "flow/flow_directory_rules.h"

namespace corvale::flow {

// An absolute drive-letter or network-share path whose components Windows accepts (no
// forbidden character, no trailing space or dot, no reserved device name).
bool _valid_windows_flow_directory(const std::string& path);
// Off the system drive, or at least two levels inside its "Users" folder.
bool _windows_flow_directory_allowed(const std::string& path, const EnvironmentLookup& environment, const RealPath& real);
// The system root or a program folder, or anything inside one.
bool _protected_windows_flow_directory(const std::string& path, const EnvironmentLookup& environment,
                                       const RealPath& real);

// The message of the first test that refuses the folder, "" when all pass.
std::string _windows_flow_directory_refusal(const std::string& path, const EnvironmentLookup& environment,
                                            const RealPath& real);

}  // namespace corvale::flow
