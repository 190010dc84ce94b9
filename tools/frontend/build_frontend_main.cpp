/*
 * Passes the arguments, default paths and standard streams to the build command, and turns a
 * thrown failure into a message and status 1.
 */
#include <exception>
#include <iostream>

#include "build_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return corvale::frontend::build_frontend_main(args, corvale::frontend::default_frontend_paths(), std::cout,
                                                  std::cerr);
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << "\n";
    return 1;
  }
}
