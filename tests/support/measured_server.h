#pragma once
// One real server on its own port and HOME, posting as the console on this computer does, and
// what its process uses, read from /proc.
#include <string>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace corvale::testing {

struct TimedReply {
  HttpReply reply;
  double seconds;  // from the request's start to its reply's end
};

struct MeasuredServer {
  MeasuredServer();
  std::string base() const { return server_base_url(port); }
  HttpReply post(const std::string& path, const std::string& body, const std::string& type = "application/json") const;
  TimedReply timed_post(const std::string& path, const std::string& body, const std::string& type = "application/json") const;
  long peak_kb() const;      // the peak resident memory so far, in KiB
  // The resident memory now, in KiB, without the address sanitizer's shadow: an eighth of every
  // byte the heap has ever reached, which that build keeps for the life of the process.
  long resident_kb() const;
  double cpu_ms() const { return process_cpu_ms(server.pid()); }  // processor time so far

  TempDir home;
  int port;
  ServerProcess server;
};

}  // namespace corvale::testing
