/*
 * Builds a short-lived self-signed key pair in memory with OpenSSL and returns it as PEM text. A
 * test writes the two texts to files, and the context function then loads them for its listener.
 */
#pragma once
// Self-signed server certificates made by the tests, and a TLS server context for the test
// listener.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string>

namespace corvale::testing_host {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension made here is freed afterwards.
inline void _add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// `san` such as "IP:127.0.0.1" or "DNS:localhost"; `days` negative gives an expired one.
inline TestCertificate make_certificate(const std::string& san, int days = 30) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 4711);
  if (days >= 0) {
    // Starting a minute in the past keeps the certificate valid at once despite small clock
    // differences.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(days) * 86400);
  } else {
    // With days = -3 the validity runs from ten days ago to three days ago. Values must stay above
    // -10, or the end would not come after the start.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -10L * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(days) * 86400);
  }
  X509_set_pubkey(certificate, key);
  // This points into the certificate, so the entry added next changes the subject directly. Using
  // the same name as issuer makes it self-issued.
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corvale test"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  _add_extension(certificate, NID_basic_constraints, "critical,CA:FALSE");
  _add_extension(certificate, NID_key_usage, "critical,digitalSignature");
  _add_extension(certificate, NID_ext_key_usage, "serverAuth");
  // The "hash" value is computed from the public key, which must already be set. The authority
  // identifier on the next line copies this one, so the order matters.
  _add_extension(certificate, NID_subject_key_identifier, "hash");
  _add_extension(certificate, NID_authority_key_identifier, "keyid:always");
  _add_extension(certificate, NID_subject_alt_name, san.c_str());
  // The signature covers all fields and extensions, so it comes after the last change.
  X509_sign(certificate, key, EVP_sha256());

  TestCertificate out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the text is copied out before the BIO is freed.
  long size = BIO_get_mem_data(bio, &data);
  out.cert_pem.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  size = BIO_get_mem_data(bio, &data);
  out.key_pem.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return out;
}

// Owned by the caller (SSL_CTX_free).
inline SSL_CTX* server_context(const std::string& cert_file, const std::string& key_file) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_chain_file(context, cert_file.c_str());
  SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM);
  return context;
}

}  // namespace corvale::testing_host
