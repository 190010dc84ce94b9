#include "support/server_process.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/text.h"
#include "support/time_limit.h"

extern char** environ;

namespace corvale {

namespace {

std::size_t _collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::size_t _collect_header(char* data, std::size_t size, std::size_t count, void* target) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  auto* reply = static_cast<HttpReply*>(target);
  if (colon != std::string::npos) {
    std::string name = ascii_lower(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (name == "set-cookie") reply->set_cookies.push_back(value);
    reply->headers[name] = value;
  }
  return size * count;
}

// The port of a server command line ("--port N"), or 0 when it names none.
int _port_argument(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--port") return std::atoi(arguments[i + 1].c_str());
  return 0;
}

// The data folder of an instance under `home`, from ".local" down, as a first start of
// CORVALE_BINARY left it: made once per test process by a server of its own.
struct FirstStartFolder {
  TempDir home;
  int port = free_port();

  FirstStartFolder() {
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
    const std::string base = server_base_url(port);
    if (!server.wait_until_serving(port)) throw std::runtime_error("no first start: " + server.output());
    http_request("POST", base + "/api/quit", "", {"Origin: " + base});
    if (server.wait_for_exit(60) != 0) throw std::runtime_error("the first start did not end cleanly: " + server.output());
  }
};

const FirstStartFolder& _first_start_folder() {
  static const FirstStartFolder made;
  return made;
}

// Copies the first start's data folder to `port` under `home`, every folder with the mode the
// server gave it, and the settings' port made this one's, as a restart on that port would find it.
void _copy_first_start(const std::filesystem::path& home, int port) {
  namespace fs = std::filesystem;
  const FirstStartFolder& made = _first_start_folder();
  const fs::path from = instance_data_folder(made.home.path(), made.port);
  const fs::path to = instance_data_folder(home, port);
  for (fs::path part = fs::relative(to.parent_path(), home), at = home, model = made.home.path(); const fs::path& name : part) {
    at /= name;
    model /= name;
    if (fs::create_directory(at)) fs::permissions(at, fs::status(model).permissions());
  }
  fs::copy(from, to, fs::copy_options::recursive);
  fs::permissions(to, fs::status(from).permissions());
  const fs::path settings = to / "corvale-store.json";
  std::string text = read_file(settings);
  text = replace_all(text, "\"port\": " + std::to_string(made.port) + ",", "\"port\": " + std::to_string(port) + ",");
  std::ofstream(settings, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

HttpReply http_request(const std::string& method, const std::string& url, const std::string& body,
                       const std::vector<std::string>& headers) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Half a minute, stretched as every wait is: a large import under the sanitizers on two busy
  // cores takes longer than that, and an unstretched limit reports it as no answer.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(1000 * time_limit(30)));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, _collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, _collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  if (starts_with(url, "https:")) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

ServerProcess::ServerProcess(std::vector<std::string> arguments, const std::filesystem::path& home,
                             const std::filesystem::path& binary, Start start) {
  if (home.empty()) {
    own_home_ = std::make_unique<TempDir>();
    home_ = own_home_->path();
  } else {
    home_ = home;
  }
  std::filesystem::create_directories(home_ / "tmp");
  bool own_program = binary.empty() ||
                     (binary == "/bin/sh" && std::find(arguments.begin(), arguments.end(), CORVALE_BINARY) != arguments.end());
  int port = _port_argument(arguments);
  if (start == Start::restart && own_program && port > 0 && !std::filesystem::exists(instance_data_folder(home_, port)))
    _copy_first_start(home_, port);
  log_ = home_ / ("server-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (starts_with(text, "HOME=") || starts_with(text, "TMPDIR=") || starts_with(text, "XDG_")) continue;
    env.push_back(text);
  }
  env.push_back("HOME=" + home_.string());
  env.push_back("TMPDIR=" + (home_ / "tmp").string());
  std::vector<char*> envp;
  for (auto& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  arguments.insert(arguments.begin(), binary.empty() ? std::string(CORVALE_BINARY) : binary.string());
  std::vector<char*> argv;
  for (auto& item : arguments) argv.push_back(item.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::~ServerProcess() {
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (wait_for_exit(20) < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
}

bool ServerProcess::wait_until_serving(int port, double seconds) {
  return wait_until_serving_at(server_base_url(port), seconds);
}

bool ServerProcess::wait_until_serving_at(const std::string& base_url, double seconds) {
  bool ended = false;
  bool serving = wait_until([&] {
    if (http_request("GET", base_url + "/api/update").status != 0) return true;
    ended = wait_for_exit(0) >= 0;
    return ended;
  }, seconds, std::chrono::milliseconds(100));
  return serving && !ended;
}

int ServerProcess::wait_for_exit(double seconds) {
  wait_until([&] {
    if (status_ >= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }, seconds);
  return status_;
}

std::string ServerProcess::output() const {
  std::ifstream in(log_);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// The kernel's range for the local ports of outgoing connections ("low high").
std::pair<int, int> _outgoing_port_range() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768, high = 60999;
  range >> low >> high;
  return {low, high};
}

// Locks `port` for this process; the lock goes with the process. -1: another test process holds it.
int _claim_for_this_process(int port) {
  // Fixed, not TMPDIR: tests change TMPDIR, and every test process must meet in one folder.
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = "/tmp/corvale-test-ports-" + std::to_string(::getuid());
    std::filesystem::create_directories(path);
    return path;
  }();
  std::string lock = (folder / std::to_string(port)).string();
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool _nothing_listens_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

// A port the kernel hands out for outgoing connections can be taken by any client socket of a
// parallel test between this call and the server's start, and two test processes asking the
// kernel for a free port can be given the same one. So test servers take ports below the
// outgoing range, each claimed by a lock that its test process holds until it ends.
int free_port() {
  auto [outgoing_low, outgoing_high] = _outgoing_port_range();
  const int lowest = 10000;
  bool below = outgoing_low - lowest >= 1000;
  int first = below ? lowest : outgoing_high + 1;
  // The lower half: the browser files' servers take the upper one, as they cannot see these claims.
  int count = (below ? outgoing_low - lowest : 65536 - first) / 2;
  if (count <= 0) throw std::runtime_error("no ports outside the kernel's outgoing range for test servers");
  int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(count));
  for (int step = 0; step < count; ++step) {
    int port = first + (start + step) % count;
    int claim = _claim_for_this_process(port);
    if (claim < 0) continue;
    if (_nothing_listens_on(port)) return port;  // the claim stays open until the process ends
    ::close(claim);
  }
  throw std::runtime_error("every port for test servers is taken");
}

std::string server_base_url(int port, const char* scheme) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

void quit_server(ServerProcess& server, int port) {
  EXPECT_EQ(http_request("POST", server_base_url(port) + "/api/quit", "", {"Origin: " + server_base_url(port)}).status, 200);
  EXPECT_EQ(server.wait_for_exit(60), 0) << server.output();
}

std::vector<std::string> under_open_file_limit(const std::string& limits, int port, std::vector<std::string> arguments) {
  std::string script;
  std::istringstream words(limits);
  for (std::string option, value; words >> option >> value;) script += "ulimit " + option + " " + value + " && ";
  std::vector<std::string> command{"-c", script + "exec \"$0\" \"$@\"", CORVALE_BINARY, "--no-open", "--port",
                                   std::to_string(port)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::filesystem::path instance_data_folder(const std::filesystem::path& home, int port) {
  return home / ".local/share/Corvale Dock/instances" / std::to_string(port);
}

double process_cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields after the name start at the state (field 3); utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) ticks += std::stod(field);
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string printed_password(const std::string& output, const std::string& label) {
  std::string marker = "[Security] " + label + ", new (shown only this once): ";
  std::size_t start = output.find(marker);
  if (start == std::string::npos) return {};
  start += marker.size();
  return output.substr(start, output.find('\n', start) - start);
}

}  // namespace corvale
