#pragma once
// The program entry's body, called by main.

namespace corvale {

// The whole life of the process: load phase, command line, start-up, serving, shutdown.
// Returns the exit status.
int run_application(int argc, char** argv);

}  // namespace corvale
