/*
 * Decides whether a taken port belongs to a running instance of the same Store package, and if so
 * opens that instance's page. The recorded instance data is checked first, then the listener
 * itself is asked over loopback, since a record alone does not show who answers on the port. Each
 * failed check throws the one prepared "port" error.
 */
#include "host/msix_port_conflict.h"

#include <memory>
#include <optional>

#include "common/json.h"
#include "common/safe_int.h"
#include "core/command_line.h"
#include "host/instance_info.h"
#include "host/loopback_request.h"
#include "windows/startup_error.h"
#include "windows/windows_package.h"

namespace corvale::host {

namespace {

constexpr double MSIX_PROBE_WAIT = 2.0;   // for the connection and for every wait for data
constexpr double MSIX_PROBE_WHOLE = 5.0;  // for the whole probe: a slow answer is not this package

// Whether the instance behind the address answers as this Store package.
bool _is_this_package(int port, const std::string& scheme, const std::string& base, const std::string& trust_file,
                      const Json& package_name) {
  std::unique_ptr<LoopbackTls> tls;
  if (scheme == "https") {
    try {
      tls = std::make_unique<LoopbackTls>(trust_file);
    } catch (const std::exception&) {
      return false;  // an unreadable or empty trust file: nothing can be verified
    }
  }
  LoopbackRequest request;
  request.port = port;
  request.target = base + "/api/update";
  request.time_limit = MSIX_PROBE_WAIT;
  request.whole_limit = MSIX_PROBE_WHOLE;
  // The request only borrows the pointer, so `tls` has to live until the call returns; null means
  // plain HTTP.
  request.tls = tls.get();
  std::optional<LoopbackReply> reply = loopback_request(request);
  if (!reply || reply->status < 200 || reply->status > 299) return false;
  std::optional<Json> answer = json_loads(reply->body).value;
  if (!answer || !answer->is_object()) return false;
  // The flag must be the JSON value true, not a string. Testing contains() first keeps an absent
  // name from being inserted as null by the [] lookup.
  return member(*answer, "store_managed") == Json(true) && answer->contains("package_name") &&
         (*answer)["package_name"] == package_name && truthy(member(*answer, "current_version"));
}

}  // namespace

void _handle_msix_port_in_use(int port, const std::string& browser_page, bool suppress_open,
                              const std::function<void(const std::string&)>& open_browser) {
  windows::StartupError refused(windows::StartupKind::port, "", port);
  Json info = _instance_info(port);
  Json package_name = member(windows::configuration(), "package_name");
  if (!truthy(package_name)) throw refused;
  if (safe_int(member(info, "port"), 0) != port) throw refused;
  if (safe_int(member(info, "pid"), 0) <= 0) throw refused;
  const Json& scheme = member(info, "scheme");
  // Passing this test also proves the value is a string, which the get<std::string>() calls below
  // need.
  if (scheme != "http" && scheme != "https") throw refused;
  std::string base = norm_base_path(member(info, "basePath"));
  std::string trust_file = value_text(member(info, "sslCert"));
  if (!_is_this_package(port, scheme.get<std::string>(), base, trust_file, package_name)) throw refused;
  if (!suppress_open)
    open_browser(scheme.get<std::string>() + "://127.0.0.1:" + std::to_string(port) + base + "/" + browser_page);
}

}  // namespace corvale::host
