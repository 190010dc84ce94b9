#pragma once
// Whether the server serves HTTPS itself, and from which certificate and key: named on the
// command line, or dropped into "~/CorvaleDock-certs" as "server.pem" and "server-key.pem".
// Decided once at start-up; SSL_CERT_FILE and SSL_KEY_FILE record the files in use.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace corvale::host {

using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// The TLS server context, or null for plain HTTP. Throws ValueError with the whole message
// for unpaired options or files that cannot be loaded; never waits for a pass phrase.
TlsContext _configure_https(const std::optional<std::string>& cert_file, const std::optional<std::string>& key_file,
                            bool auto_detect = false);

}  // namespace corvale::host
