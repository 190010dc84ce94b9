#pragma once
// The real server executable, started on loopback with its own HOME and TMPDIR, and a small
// HTTP client to talk to it.
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.h"
#include "support/time_limit.h"

namespace corvale {

struct HttpReply {
  long status = 0;  // 0 when nothing answered
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<std::string> set_cookies;          // every Set-Cookie value, in order
  std::string body;
};

// An "https:" address is reached without checking its certificate: the test servers use
// self-signed pairs of their own.
HttpReply http_request(const std::string& method, const std::string& url, const std::string& body = "",
                       const std::vector<std::string>& headers = {});

// How a test server of CORVALE_BINARY starts when its HOME holds no data folder for its port.
// `restart`: on a copy of the folder that a first start of the same program left, settings with
// both passwords set, as after a restart. `first`: as the very first start of an instance, which
// makes up the access and display passwords and prints them (printed_password). A first start
// derives five slow digests, about 1.8 s of processor time under the sanitizers, and most tests
// need a running server, not that; a test of what the first start does asks for it.
enum class Start { restart, first };

class ServerProcess {
 public:
  // Starts CORVALE_BINARY (or `binary`) with the arguments; HOME and TMPDIR point into `home`
  // (a fresh folder of its own when none is given).
  explicit ServerProcess(std::vector<std::string> arguments, const std::filesystem::path& home = {},
                         const std::filesystem::path& binary = {}, Start start = Start::restart);
  ~ServerProcess();

  // Waits until the port answers; false when the process ended first or time ran out. Both
  // limits are stretched on slow machines (support/time_limit.h).
  bool wait_until_serving(int port, double seconds = 60);
  // The same at another address of this computer ("http://[::1]:<port>").
  bool wait_until_serving_at(const std::string& base_url, double seconds = 60);
  // Waits for the process to end; its exit status, or -1 when it is still running.
  int wait_for_exit(double seconds = 30);
  std::string output() const;  // standard output and standard error so far
  const std::filesystem::path& home() const { return home_; }
  pid_t pid() const { return pid_; }

 private:
  std::unique_ptr<TempDir> own_home_;
  std::filesystem::path home_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The arguments of a ServerProcess whose binary is "/bin/sh": CORVALE_BINARY with "--no-open",
// "--port" `port` and `arguments`, under a shell's ulimit options ("-n 1024"); the shell then
// becomes the program (same process id).
std::vector<std::string> under_open_file_limit(const std::string& limits, int port, std::vector<std::string> arguments = {});

// A port that nothing listens on right now and that no other test process is given.
int free_port();

// "http://127.0.0.1:<port>" (or another scheme).
std::string server_base_url(int port, const char* scheme = "http");
// The instance data folder of the server on `port` under `home`.
std::filesystem::path instance_data_folder(const std::filesystem::path& home, int port);
// Asks the server on `port` to quit, as a console's quit button does, and expects it to end
// cleanly within a minute.
void quit_server(ServerProcess& server, int port);
// The processor time a live process has used so far (user and system, all threads), in ms.
double process_cpu_ms(pid_t pid);
// The password a first start printed for a role ("Access password (consoles)", ...), or "".
std::string printed_password(const std::string& output, const std::string& label);

}  // namespace corvale
