/*
 * Gives tests networks of their own through the `ip` tool and opens TCP connections across them.
 * One class moves the calling thread into a fresh namespace until it is destroyed; the other
 * leaves the thread in place, links it by veth pairs to a second namespace, and enters that one
 * just long enough to make a socket. Commands inherit the calling thread's namespace, so links
 * made after the first class has entered its network end there. Descriptors handed out are the
 * caller's to close.
 */
#include "support/own_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "support/time_limit.h"

namespace corvale {

OwnNetworkNamespace::OwnNetworkNamespace(const std::vector<std::string>& addresses)
    : name_("corvale-test-" + std::to_string(::getpid())) {
  if (!_run("ip netns add " + name_)) return;
  made_ = true;
  std::string path = "/run/netns/" + name_;
  int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Network namespaces belong to threads, so this holds the caller's own, not the main thread's;
  // setns leaves threads that already run where they are.
  own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (target < 0 || own_ < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    failure = "cannot enter " + path + ": " + std::strerror(errno);
    if (target >= 0) ::close(target);
    return;
  }
  ::close(target);
  entered_ = _run("ip link set lo up");
  // One batch: hundreds of addresses are one command, not hundreds.
  std::string batch;
  // With nodad an address is usable at once, without waiting for duplicate address detection.
  for (const std::string& address : addresses) batch += "addr add " + address + " dev lo nodad\n";
  if (entered_ && !batch.empty()) entered_ = _run("printf '%s' '" + batch + "' | ip -batch -");
}

// Has to run on the thread that ran the constructor, since setns moves only its caller. The name
// is removed even when entering failed.
OwnNetworkNamespace::~OwnNetworkNamespace() {
  if (own_ >= 0) {
    ::setns(own_, CLONE_NEWNET);
    ::close(own_);
  }
  if (made_) _run("ip netns delete " + name_);
}

namespace {

// Runs `command` in the calling thread's namespace; false, with its output in `failure`, when it fails.
bool _run_command(const std::string& command, std::string& failure) {
  // In a pipeline both the redirection and the status from pclose belong to the last command, so a
  // failing `ip -batch` is noticed and its message kept.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    failure = command + ": " + std::strerror(errno);
    return false;
  }
  std::string output;
  char chunk[256];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
  if (::pclose(pipe) == 0) return true;
  failure = command + ": " + output;
  return false;
}

}  // namespace

bool OwnNetworkNamespace::_run(const std::string& command) { return _run_command(command, failure); }

LinkedDevices::LinkedDevices(const std::vector<std::string>& links, const std::string& device, const std::string& server)
    : name_("corvale-test-" + std::to_string(::getpid()) + "-devices"), device_(device), server_(server) {
  if (!_run("ip netns add " + name_)) return;
  added_ = true;
  std::string here, there = "link set lo up\n";
  for (const std::string& link : links) {
    // Both ends of a pair share one name, which works because they lie in different namespaces.
    // Each link carries the same two addresses, so the interface is what tells links apart.
    here += "link add " + link + " type veth peer name " + link + " netns " + name_ + "\nlink set " + link +
            " up\naddr add " + server + "/64 dev " + link + " nodad\n";
    there += "link set " + link + " up\naddr add " + device + "/64 dev " + link + " nodad\n";
  }
  // The first batch creates the far ends that the second one configures.
  made_ = _run("printf '" + here + "' | ip -batch -") && _run("printf '" + there + "' | ip -n " + name_ + " -batch -");
}

// Deleting the namespace takes the veth pairs with it, once no socket from connect_from is still
// open and holding it.
LinkedDevices::~LinkedDevices() {
  if (added_) _run("ip netns delete " + name_);
}

bool LinkedDevices::_run(const std::string& command) { return _run_command(command, failure); }

int LinkedDevices::connect_from(const std::string& link, int port) {
  std::string path = "/run/netns/" + name_;
  int devices = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (devices >= 0 && own >= 0 && ::setns(devices, CLONE_NEWNET) == 0) {
    // The link's index and the socket belong to the devices' namespace; the socket stays there.
    sockaddr_in6 from{}, to{};
    from.sin6_family = to.sin6_family = AF_INET6;
    // The scope chooses the link; an unknown name gives 0, which is refused before bind.
    from.sin6_scope_id = to.sin6_scope_id = ::if_nametoindex(link.c_str());
    to.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, device_.c_str(), &from.sin6_addr);
    ::inet_pton(AF_INET6, server_.c_str(), &to.sin6_addr);
    fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = fd >= 0 && from.sin6_scope_id != 0 &&
                     ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                     ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (!connected && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    ::setns(own, CLONE_NEWNET);
  }
  if (devices >= 0) ::close(devices);
  if (own >= 0) ::close(own);
  return fd;
}

// Counts in hex: prefix "fd00::", first 9 and count 3 give fd00::9/64, fd00::a/64 and fd00::b/64.
std::vector<std::string> addresses_of_network(const std::string& prefix, int first, int count) {
  std::vector<std::string> out;
  char suffix[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(suffix, sizeof suffix, "%x", first + i);
    out.push_back(prefix + suffix + "/64");
  }
  return out;
}

// Takes a bare address, without a "/64"; a colon marks IPv6.
int connect_to(const std::string& address, int port) {
  sockaddr_storage to{};
  socklen_t length = 0;
  if (address.find(':') == std::string::npos) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(to);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &v4.sin_addr);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr);
    length = sizeof v6;
  }
  int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Returns the descriptor once a first data line has arrived, and that text is already consumed.
// Lines in `more_headers` need their own "\r\n".
int open_stream_from(const std::string& address, int port, const std::string& page, const std::string& more_headers) {
  int fd = connect_to(address, port);
  if (fd < 0) return -1;
  const std::string request = "GET /events?page=" + page + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\n" + more_headers + "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  bool framed = wait_until([&] {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) != 1) return false;
    char chunk[4096];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return true;
    received.append(chunk, static_cast<std::size_t>(got));
    return received.find("\ndata: ") != std::string::npos;
  }, 20);
  // The wait also ends when the peer closes, so the marker is looked for again.
  if (framed && received.find("\ndata: ") != std::string::npos) return fd;
  ::close(fd);
  return -1;
}

bool stream_stays_open(int fd, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    // At least 1 ms: a smaller rest rounds down to 0 and would spin, and a negative timeout makes
    // poll wait without end.
    if (::poll(&waiting, 1, static_cast<int>(std::max<long>(1, left.count()))) != 1) continue;
    char chunk[4096];
    if (::recv(fd, chunk, sizeof chunk, 0) <= 0) return false;
  }
  return true;
}

}  // namespace corvale
