#pragma once
// The church's own network on one computer: a network namespace of the test's own ("ip netns
// add"), its loopback up with the addresses the test asks for, each of which is then a device;
// and the event streams such a device opens.
#include <string>
#include <vector>

namespace corvale {

class OwnNetworkNamespace {
 public:
  // Each of `addresses` is "address/prefix". The calling thread works in the namespace while the
  // object lives, and so does every process it starts; `failure` says why when it could not be
  // made or entered.
  explicit OwnNetworkNamespace(const std::vector<std::string>& addresses);
  ~OwnNetworkNamespace();
  OwnNetworkNamespace(const OwnNetworkNamespace&) = delete;
  OwnNetworkNamespace& operator=(const OwnNetworkNamespace&) = delete;

  bool made() const { return made_; }
  bool entered() const { return entered_; }
  std::string failure;

 private:
  // Runs `command` in the thread's namespace; false, with its output in `failure`, when it fails.
  bool _run(const std::string& command);

  std::string name_;
  int own_ = -1;
  bool made_ = false;
  bool entered_ = false;
};

// Devices on links of their own: a second namespace joined to the calling thread's by one veth
// link per name in `links` (the same name at both ends), the device's end of each link with the
// address `device` and this end with `server` (link-local ones, say, so that each link is a
// network of its own). Made and removed from the calling thread's namespace.
class LinkedDevices {
 public:
  LinkedDevices(const std::vector<std::string>& links, const std::string& device, const std::string& server);
  ~LinkedDevices();
  LinkedDevices(const LinkedDevices&) = delete;
  LinkedDevices& operator=(const LinkedDevices&) = delete;

  bool made() const { return made_; }
  std::string failure;

  // A TCP connection from the device's address on `link` to the server's address on it, at
  // `port`, blocking; -1 when none was made.
  int connect_from(const std::string& link, int port);

 private:
  bool _run(const std::string& command);

  std::string name_, device_, server_;
  bool added_ = false;
  bool made_ = false;
};

// "prefix" followed by `first`, `first` + 1, ... in hexadecimal, `count` of them, each with
// "/64": addresses of one network for OwnNetworkNamespace ("fd00:8::" gives "fd00:8::200/64").
std::vector<std::string> addresses_of_network(const std::string& prefix, int first, int count);

// A TCP connection to `address`:`port` (IPv4 or IPv6 text), blocking; -1 when none was made. From
// an address of the namespace's loopback the connection also comes from that address.
int connect_to(const std::string& address, int port);

// An event stream of `page` opened from `address` (an IPv4 or IPv6 address of this computer or
// of the namespace, which is then both ends of the connection), with `more_headers` (each line
// ending in "\r\n") in its request: the socket once its first frame has come, -1 otherwise.
int open_stream_from(const std::string& address, int port, const std::string& page, const std::string& more_headers = "");

// Whether the stream on `fd` is still open after `seconds`, its frames read meanwhile.
bool stream_stays_open(int fd, double seconds);

}  // namespace corvale
