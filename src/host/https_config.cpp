#include "host/https_config.h"

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include "common/errors.h"
#include "common/paths.h"
#include "core/records.h"

namespace corvale::host {

namespace {

// The text of the newest OpenSSL error (or of errno when OpenSSL recorded none).
std::string _load_failure_text() {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return std::strerror(errno ? errno : EINVAL);
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

int _no_pass_phrase(char*, int, int, void*) { return 0; }

// TLS 1.2 keeps only forward-secret key exchange with authenticated encryption, strongest first and
// in the server's order: static RSA and CBC suites are what scanners flag. TLS 1.3 suites are all
// of that kind already.
constexpr const char* _TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Creates "~/CorvaleDock-certs" (mode 700 less the umask) when missing. Prints the warning and
// returns nullopt when it cannot be created.
std::optional<std::filesystem::path> _ensure_certificate_directory() {
  std::filesystem::path folder = home_dir() / "CorvaleDock-certs";
  if (::mkdir(folder.c_str(), 0700) == 0) return folder;
  int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return folder;
  std::cerr << "Warning: Cannot create ~/CorvaleDock-certs (" << std::strerror(error) << "). Continuing startup."
            << std::endl;
  return std::nullopt;
}

}  // namespace

TlsContext _configure_https(const std::optional<std::string>& cert_file, const std::optional<std::string>& key_file,
                            bool auto_detect) {
  std::string cert = cert_file.value_or("");
  std::string key = key_file.value_or("");
  std::optional<std::filesystem::path> folder;
  if (auto_detect) folder = _ensure_certificate_directory();
  if (folder && cert.empty() && key.empty()) {
    std::filesystem::path found_cert = *folder / "server.pem";
    std::filesystem::path found_key = *folder / "server-key.pem";
    std::error_code ignored;
    if (std::filesystem::exists(found_cert, ignored) || std::filesystem::exists(found_key, ignored)) {
      cert = found_cert.string();
      key = found_key.string();
    }
  }
  if (cert.empty() != key.empty()) throw ValueError("--ssl-cert and --ssl-key must be supplied together.");
  TlsContext context;
  if (!cert.empty()) {
    cert = absolute_normalized(expand_user(cert)).string();
    key = absolute_normalized(expand_user(key)).string();
    context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_default_passwd_cb(native, _no_pass_phrase);
    SSL_CTX_set_cipher_list(native, _TLS12_CIPHERS);
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
    ERR_clear_error();
    errno = 0;
    if (SSL_CTX_use_certificate_chain_file(native, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(native, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(native) != 1) {
      throw ValueError("Unable to load HTTPS certificate/key: " + _load_failure_text() +
                       ". Use matching PEM files and an unencrypted private key.");
    }
  }
  SSL_CERT_FILE = cert;
  SSL_KEY_FILE = key;
  return context;
}

}  // namespace corvale::host
