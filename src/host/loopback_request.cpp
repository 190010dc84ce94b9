#include "host/loopback_request.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>

#include "common/errors.h"

namespace corvale::host {

namespace {

constexpr std::size_t _MAX_HEAD_BYTES = 64 * 1024;

long _millis(double seconds) { return std::max(1L, static_cast<long>(std::ceil(seconds * 1000.0))); }

// What the callbacks learn while one reply comes in.
struct _Incoming {
  _Incoming(const LoopbackRequest& asked, CURL* handle) : request(asked), easy(handle) {}
  const LoopbackRequest& request;
  CURL* easy;
  std::size_t head_bytes = 0;  // of the head being read
  bool head_done = false;      // the final reply's head is in
  std::string body;
};

std::size_t _on_head_line(char* data, std::size_t size, std::size_t count, void* target) {
  auto* incoming = static_cast<_Incoming*>(target);
  std::size_t length = size * count;
  incoming->head_bytes += length;
  if (incoming->head_bytes > _MAX_HEAD_BYTES) return 0;
  if (length > 2 || (length > 0 && data[0] != '\r' && data[0] != '\n')) return length;
  // The blank line ends a head; an interim reply is followed by another.
  long status = 0;
  curl_easy_getinfo(incoming->easy, CURLINFO_RESPONSE_CODE, &status);
  incoming->head_bytes = 0;
  if (status >= 100 && status < 200 && status != 101) return length;
  incoming->head_done = true;
  return incoming->request.read_body ? length : 0;  // 0 ends the exchange here
}

std::size_t _on_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* incoming = static_cast<_Incoming*>(target);
  std::size_t length = size * count;
  if (incoming->body.size() + length > incoming->request.max_body) return 0;  // refused, not cut
  incoming->body.append(data, length);
  return length;
}

// Gives curl's TLS context this client's trust: the store of the request's LoopbackTls, TLS 1.2
// or later, and a certificate valid for the address 127.0.0.1 itself (its IP entries, never a
// name).
CURLcode _use_loopback_trust(CURL*, void* ssl_context, void* tls) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  auto* store = static_cast<X509_STORE*>(static_cast<const LoopbackTls*>(tls)->trust_store());
  if (X509_STORE_up_ref(store) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(context, store);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
  // A peer that closes without a TLS goodbye has still sent a complete reply when its length
  // says so; a reply cut short fails on its length anyway. Set here, not left to the curl
  // version at hand.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  // A trusted certificate ends the chain even when it is not self-signed, so the other
  // instance's own certificate file is enough to verify it.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_X509_STRICT);
  X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1");
  return CURLE_OK;
}

// One easy handle driven by its own multi handle, so that every wait can be bounded.
struct _Transfer {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  ~_Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

// Drives the transfer to its end; false when it had to be stopped because no socket became
// ready within the limit per wait.
bool _run_with_bounded_waits(CURLM* multi, double per_wait) {
  using SteadyClock = std::chrono::steady_clock;
  const auto limit = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(per_wait));
  auto last_event = SteadyClock::now();
  int running = 0;
  if (curl_multi_perform(multi, &running) != CURLM_OK) return false;
  while (running) {
    auto left = limit - (SteadyClock::now() - last_event);
    if (left <= SteadyClock::duration::zero()) return false;
    int ready = 0;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (curl_multi_wait(multi, nullptr, 0, static_cast<int>(wait), &ready) != CURLM_OK) return false;
    if (ready > 0) last_event = SteadyClock::now();
    if (curl_multi_perform(multi, &running) != CURLM_OK) return false;
  }
  return true;
}

CURLcode _transfer_result(CURLM* multi) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left))
    if (message->msg == CURLMSG_DONE) return message->data.result;
  return CURLE_RECV_ERROR;
}

}  // namespace

LoopbackTls::LoopbackTls(const std::string& extra_trust_file) {
  X509_STORE* store = X509_STORE_new();
  if (!store) throw std::runtime_error("cannot create a TLS trust store");
  store_ = store;
  X509_STORE_set_default_paths(store);
  ERR_clear_error();
  if (extra_trust_file.empty()) return;
  BIO* file = BIO_new_file(extra_trust_file.c_str(), "r");
  if (!file) {
    int error = errno ? errno : ENOENT;
    ERR_clear_error();
    X509_STORE_free(store);
    store_ = nullptr;
    throw std::system_error(error, std::generic_category(), "cannot read " + extra_trust_file);
  }
  int count = 0;
  while (X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++count;
    X509_free(certificate);
  }
  BIO_free(file);
  ERR_clear_error();
  if (count == 0) {
    X509_STORE_free(store);
    store_ = nullptr;
    throw ValueError("no certificate in " + extra_trust_file);
  }
}

LoopbackTls::~LoopbackTls() {
  if (store_) X509_STORE_free(static_cast<X509_STORE*>(store_));
}

std::optional<LoopbackReply> loopback_request(const LoopbackRequest& request) {
  _Transfer transfer;
  if (!transfer.easy || !transfer.multi) return std::nullopt;
  CURL* easy = transfer.easy;
  _Incoming incoming(request, easy);

  std::string url = std::string(request.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(request.port) + "/";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, request.target.c_str());  // sent as it is
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // this computer is asked directly, whatever the environment names
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);

  for (const auto& [name, value] : request.headers)
    transfer.headers = curl_slist_append(transfer.headers, (name + ": " + value).c_str());
  // Only the caller's headers go out: none of curl's defaults.
  for (const char* unset : {"Accept:", "Expect:", "Content-Type:"})
    transfer.headers = curl_slist_append(transfer.headers, unset);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);
  if (!request.body.empty() || request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  if (request.whole_limit > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, _millis(request.whole_limit));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, _on_head_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &incoming);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, _on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &incoming);
  // A body announced longer than the cap is refused before it is read.
  if (request.read_body)
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));

  if (request.tls) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The address is checked by OpenSSL against the certificate's IP entries alone; curl's own
    // check would also accept a certificate that names 127.0.0.1 only as its common name.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, _use_loopback_trust);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<LoopbackTls*>(request.tls));
  }

  if (curl_multi_add_handle(transfer.multi, easy) != CURLM_OK) return std::nullopt;
  bool finished = _run_with_bounded_waits(transfer.multi, request.time_limit);
  CURLcode result = finished ? _transfer_result(transfer.multi) : CURLE_OPERATION_TIMEDOUT;
  if (request.tls) ERR_clear_error();
  if (!incoming.head_done || !finished) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (!request.read_body) return LoopbackReply{static_cast<int>(status), ""};
  if (result != CURLE_OK) return std::nullopt;
  return LoopbackReply{static_cast<int>(status), std::move(incoming.body)};
}

}  // namespace corvale::host
