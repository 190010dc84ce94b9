#pragma once
// The Windows form of the flow folder rules, as pure functions of the text, the environment
// (SystemRoot, SystemDrive, ProgramFiles, ProgramFiles(x86), ProgramData) and a link resolver.
// A folder is acceptable when it is valid, allowed and not protected.
#include <string>

#include "flow/flow_directory_rules.h"

namespace corvale::flow {

// The system root or a program folder, or anything inside one.
bool _protected_windows_flow_directory(const std::string& path, const EnvironmentLookup& environment,
                                       const RealPath& real);

// The message of the first test that refuses the folder, "" when all pass.
std::string windows_flow_directory_refusal(const std::string& path, const EnvironmentLookup& environment,
                                            const RealPath& real);

}  // namespace corvale::flow
