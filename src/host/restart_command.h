#pragma once
// The command with which the program restarts itself: the same options, no browser page of its
// own, and the TLS files actually in use named explicitly.
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvale::host {

// "--ssl-cert", SSL_CERT_FILE, "--ssl-key", SSL_KEY_FILE under direct HTTPS; empty otherwise.
std::vector<std::string> _https_arguments();

// The program that a new process of this one starts: the path it was started by, made absolute,
// or the running executable when it was started by bare name through PATH.
std::string program_element();

// Element 0 is the program (absolute), the rest its arguments, ready for process creation.
std::vector<std::string> _restart_command(const std::vector<std::string>& launch_arguments);

// Starts a command as an independent process in the current folder, with the environment and
// the three standard streams inherited and every other descriptor closed; does not wait.
// Returns its process id: a caller that lives on reaps it, or it stays a zombie until this
// process ends. Throws std::system_error when the process cannot be started.
pid_t spawn_detached(const std::vector<std::string>& command);

}  // namespace corvale::host
