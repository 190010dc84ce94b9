#pragma once
// A Store-edition launch whose port is taken never asks the running instance to quit: when the
// recorded instance on that port is this very Store package, the new launch only opens that
// instance's page; any other listener keeps its port and the launch fails with "port".
#include <functional>
#include <string>

namespace corvale::host {

// Returns when the running instance is this package (after opening its page unless
// `suppress_open`); throws windows::StartupError "port" otherwise. Failures of the package
// settings pass on unchanged.
void _handle_msix_port_in_use(int port, const std::string& browser_page, bool suppress_open,
                              const std::function<void(const std::string&)>& open_browser);

}  // namespace corvale::host
