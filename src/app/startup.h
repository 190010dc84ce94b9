#pragma once
// The entry's start-up and serving: from the parsed command line to the end of the process.
#include <string>
#include <vector>

#include "core/command_line.h"

namespace corvale {

// Ends the start-up early with an exit status (and a message for standard error, or none).
struct EarlyExit {
  int status;
  std::string message;
};

// Runs the start-up, serves until stopped and shuts down in order. Returns the exit status;
// throws EarlyExit for a refused start.
int run_server(const CommandLine& options);

// Stops the accept loop from another thread, after a moment so that the reply that asked for
// it is on its way.
void _shutdown_http_server();

}  // namespace corvale
