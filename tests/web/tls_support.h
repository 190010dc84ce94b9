#pragma once
// Certificates the tests make themselves and a small HTTPS client for the test servers.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace corvale::testing {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files; the key encrypted when a
// pass phrase is given.
struct CertificatePair {
  std::filesystem::path cert, key;
};

enum class KeyKind { ec, rsa };

inline CertificatePair make_certificate(const std::filesystem::path& folder, const std::string& stem,
                                 const char* pass_phrase = nullptr, KeyKind kind = KeyKind::ec) {
  EVP_PKEY* key = kind == KeyKind::rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  CertificatePair pair{folder / (stem + ".pem"), folder / (stem + "-key.pem")};
  FILE* out = std::fopen(pair.cert.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(pair.key.c_str(), "w");
  if (pass_phrase)
    PEM_write_PrivateKey(out, key, EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(pass_phrase),
                         static_cast<int>(std::strlen(pass_phrase)), nullptr, nullptr);
  else
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pair;
}

// What a TLS client saw of one exchange.
struct TlsExchange {
  std::string reply;
  bool handshake_done = false;
  std::string cipher;           // the suite the server chose
  bool ended_cleanly = false;   // the server closed with close_notify, not by cutting the connection
};

// One HTTPS request, read until the server closes; a TLS 1.2 client offering only `tls12_ciphers`
// when that is given, else the library's defaults and highest version.
inline TlsExchange tls_exchange(int port, const std::string& request, const char* tls12_ciphers = nullptr) {
  boost::asio::io_context context;
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
  tls.set_verify_mode(boost::asio::ssl::verify_none);
  if (tls12_ciphers) {
    SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(tls.native_handle(), tls12_ciphers);
  }
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(context, tls);
  stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  TlsExchange seen;
  boost::system::error_code error;
  stream.handshake(boost::asio::ssl::stream_base::client, error);
  if (error) return seen;
  seen.handshake_done = true;
  seen.cipher = SSL_get_cipher_name(stream.native_handle());
  boost::asio::write(stream, boost::asio::buffer(request));
  char chunk[4096];
  while (true) {
    std::size_t got = stream.read_some(boost::asio::buffer(chunk), error);
    seen.reply.append(chunk, got);
    if (error) break;
  }
  seen.ended_cleanly = error == boost::asio::error::eof;
  return seen;
}

// One HTTPS request; the reply as received until the server closes.
inline std::string https_exchange(int port, const std::string& request) { return tls_exchange(port, request).reply; }

}  // namespace corvale::testing
