#pragma once
// One HTTP or HTTPS request to this computer's 127.0.0.1, as one instance of the program asks
// another: a time limit on connecting and on every wait for data, optionally one on the whole
// exchange, a cap on the body it accepts, and TLS that verifies the certificate for the address
// 127.0.0.1 against the system's trust store plus the other instance's own certificate file.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvale::host {

// Client TLS settings shared by the requests of one attempt.
class LoopbackTls {
 public:
  // `extra_trust_file` (may be empty): every PEM certificate in it is trusted in addition to
  // the system store. Throws std::system_error when it cannot be read and ValueError when it
  // holds no certificate.
  explicit LoopbackTls(const std::string& extra_trust_file);
  ~LoopbackTls();
  LoopbackTls(const LoopbackTls&) = delete;
  LoopbackTls& operator=(const LoopbackTls&) = delete;
  void* trust_store() const { return store_; }  // the X509_STORE every TLS request verifies against

 private:
  void* store_ = nullptr;
};

struct LoopbackRequest {
  int port = 0;
  std::string method = "GET";
  std::string target = "/";
  // Sent after "Host: 127.0.0.1:<port>", in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with its Content-Length when not empty
  double time_limit = 1.0;   // seconds, for connecting and for every wait for data
  double whole_limit = 0.0;  // seconds for the whole exchange; 0: none
  bool read_body = true;
  std::size_t max_body = 64 * 1024;  // a longer body makes the request fail
  const LoopbackTls* tls = nullptr;  // null for plain HTTP
};

struct LoopbackReply {
  int status = 0;    // the final status (interim 1xx replies skipped)
  std::string body;  // empty unless read_body
};

// Nothing when the exchange failed in any way: refused, reset, timed out, TLS or certificate
// failure, a reply that is not HTTP or a body over the cap. Never throws for those.
std::optional<LoopbackReply> loopback_request(const LoopbackRequest& request);

}  // namespace corvale::host
