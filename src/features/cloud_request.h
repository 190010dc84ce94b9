#pragma once
// The one way the cloud song client talks to the cloud song service: one bounded request over
// HTTPS (plain HTTP only to a loopback host) with the stored bearer token, its answer decoded
// as a JSON object, every failure a CorvaleServerError with the status the console receives.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "features/cloud_client_state.h"

namespace corvale::features::cloud {

// Query items in order; an item whose value is null or the empty text is dropped.
using CloudQuery = std::vector<std::pair<std::string, Json>>;

struct CloudRequest {
  std::string method = {};
  std::string endpoint = {};
  std::optional<Json> payload = {};  // nothing: no body
  CloudQuery query = {};
  std::string token = {};   // empty: no Authorization
  std::string locale = {};  // one of APPLICATION_LOCALES, else no X-Corvale-Locale
};

// The decoded answer object. A 401 to a request that carried the stored token ends that
// credential before the failure is raised.
Json _request(const CloudRequest& request);

// "localhost" exactly, 127.0.0.0/8 or ::1 (any case, trimmed).
bool _is_loopback(std::string_view host);

// name=value pairs joined by "&", form-encoded (blank as "+", every other byte but
// letters, digits and "-._~" as %XX).
std::string form_query(const CloudQuery& query);

// Tests only: the two time limits scaled down, and a certificate authority trusted in place of
// the system store (verification stays on).
struct CloudTransport {
  long wait_limit_ms = REQUEST_TIMEOUT * 1000L;
  long total_limit_ms = REQUEST_TOTAL_LIMIT * 1000L;
  std::string ca_file = {};
};
void set_cloud_transport_for_tests(CloudTransport transport);

}  // namespace corvale::features::cloud
