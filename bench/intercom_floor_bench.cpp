// Load tool of the intercom: the real server program over TLS on 127.0.0.1 with 12 members,
// each with its event stream open. 500 talk presses and releases, taken in turn by the members,
// each timed from the POST until its state frame has reached the 11 other streams; beside it,
// the round trip of a command that publishes nothing (a repeated talk sequence).
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "server_bench_support.h"

namespace {

constexpr int MEMBERS = 12;
// Each press is followed by a release, so the loop in main runs 1000 rounds and takes 1000 samples
// for each of the two figures.
constexpr int PRESSES = 500;

SSL_CTX* client_context() {
  static SSL_CTX* context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    // The certificate is self-signed, made by the setup step in main, so verifying it against the
    // system's authorities would fail.
    SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
    return made;
  }();
  return context;
}

// One connection over its own socket; the destructor frees the session first and then closes the
// descriptor, which SSL_free leaves open after SSL_set_fd.
struct TlsConnection {
  int fd = -1;
  SSL* ssl = nullptr;
  explicit TlsConnection(int port) : fd(bench::connect_to(port)), ssl(SSL_new(client_context())) {
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) throw std::runtime_error("TLS handshake");
  }
  ~TlsConnection() {
    SSL_free(ssl);
    ::close(fd);
  }
  void send(const std::string& bytes) {
    if (SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0) throw std::runtime_error("TLS write");
  }
  // Next bytes; empty at the end.
  std::string read_some() {
    char chunk[16384];
    int n = SSL_read(ssl, chunk, sizeof chunk);
    // A closed connection and a read error both come back as an empty string, which ends the
    // callers' loops.
    return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
  }
  // Returns only once the peer ends the connection, so it suits one-shot requests and not the
  // event stream.
  std::string read_to_end() {
    std::string all;
    for (std::string part = read_some(); !part.empty(); part = read_some()) all += part;
    return all;
  }
};

corvale::Json post(int port, const std::string& path, const corvale::Json& body) {
  TlsConnection connection(port);
  connection.send(bench::post_request(path, body.dump()));
  std::string reply = connection.read_to_end();
  return corvale::Json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
}

// One member's open stream, recording when each revision's state frame arrived.
struct MemberStream {
  corvale::Json member;
  std::unique_ptr<TlsConnection> connection;
  std::thread reader;
  std::mutex lock;
  // Filled by the reader thread and queried by main, both under `lock`.
  std::map<long long, bench::Clock::time_point> arrived;

  void start(int port) {
    connection = std::make_unique<TlsConnection>(port);
    connection->send("GET /intercom/api/events?id=" + member["id"].get<std::string>() + "&token=" +
                     member["token"].get<std::string>() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The thread keeps `this`, so the object must stay at its address until the thread is joined;
    // main holds each one through a unique_ptr.
    reader = std::thread([this] {
      std::string pending;
      for (std::string part = connection->read_some(); !part.empty(); part = connection->read_some()) {
        // Stamped before parsing and locking, so neither counts towards the arrival time.
        auto now = bench::Clock::now();
        // Text is kept across reads, so a marker split between two of them is still found.
        pending += part;
        for (std::size_t at = pending.find("\"revision\": "); at != std::string::npos; at = pending.find("\"revision\": ")) {
          long long revision = std::strtoll(pending.c_str() + at + 12, nullptr, 10);
          {
            std::lock_guard guard(lock);
            // emplace leaves an existing entry alone, so a revision seen again keeps its first
            // arrival time.
            arrived.emplace(revision, now);
          }
          pending.erase(0, at + 12);
        }
      }
    });
  }
  // Empty while the revision has not been seen on this stream; the caller polls until it has.
  std::optional<bench::Clock::time_point> arrival(long long revision) {
    std::lock_guard guard(lock);
    auto it = arrived.find(revision);
    if (it == arrived.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);  // closing a stream the server already ended is no failure
  bench::ServerProgram server([](const std::filesystem::path& home, int) {
    std::filesystem::path certs = home / "CorvaleDock-certs";
    std::filesystem::create_directories(certs);
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout '" + (certs / "server-key.pem").string() +
                          "' -out '" + (certs / "server.pem").string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  });
  int port = server.port();
  if (post(port, "/intercom/api/config", corvale::Json{{"enabled", true}})["ok"] != true)
    throw std::runtime_error("cannot switch the intercom on");
  std::vector<std::unique_ptr<MemberStream>> members;
  for (int i = 0; i < MEMBERS; ++i) {
    auto stream = std::make_unique<MemberStream>();
    stream->member = post(port, "/intercom/api/join", corvale::Json{{"name", "Member " + std::to_string(i)}});
    members.push_back(std::move(stream));
  }
  for (auto& stream : members) stream->start(port);
  // Sending the event requests does not wait for an answer, so this gives the server time to take
  // them up before the first press.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<double> fanout;
  std::vector<double> quiet;
  std::size_t missed = 0;
  std::vector<long long> sequences(MEMBERS, 0);
  for (int round = 0; round < PRESSES * 2; ++round) {
    // Rounds 0 and 1 are member 0's press and release, 2 and 3 member 1's, and round 24 comes back
    // to member 0.
    int talker = (round / 2) % MEMBERS;
    MemberStream& own = *members[static_cast<std::size_t>(talker)];
    corvale::Json body{{"id", own.member["id"]}, {"token", own.member["token"]}, {"action", "talk"},
                       {"sequence", ++sequences[static_cast<std::size_t>(talker)]}, {"down", round % 2 == 0}};
    TlsConnection connection(port);
    // Started after the handshake, so the figure covers the command and its fan-out but not
    // connecting.
    auto start = bench::Clock::now();
    connection.send(bench::post_request("/intercom/api/command", body.dump()));
    std::string reply = connection.read_to_end();
    long long revision = corvale::Json::parse(reply.substr(reply.find("\r\n\r\n") + 4))["state"]["revision"];
    // One deadline for all the streams; once it has passed, the remaining ones are still looked up
    // once each.
    auto deadline = start + std::chrono::seconds(5);
    std::optional<bench::Clock::time_point> last = start;
    for (int other = 0; other < MEMBERS; ++other) {
      if (other == talker) continue;
      std::optional<bench::Clock::time_point> seen;
      // The polling interval does not blur the result, because the time used is the one the reader
      // thread recorded.
      while (!(seen = members[static_cast<std::size_t>(other)]->arrival(revision)) && bench::Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (!seen) {
        ++missed;
        continue;
      }
      // The slowest stream decides: arrivals after 1.0, 1.4 and 1.2 ms give a sample of 1.4 ms.
      if (*seen > *last) last = seen;
    }
    fanout.push_back(bench::elapsed_ms(start, *last));

    // The same sequence again: answered with the state, published to nobody.
    TlsConnection repeat(port);
    auto sent = bench::Clock::now();
    repeat.send(bench::post_request("/intercom/api/command", body.dump()));
    repeat.read_to_end();
    quiet.push_back(bench::elapsed_ms(sent));
    // Every tenth press and release pair, outside both timed spans.
    if (round % 20 == 19)  // heartbeats keep every member in the room
      for (auto& stream : members)
        post(port, "/intercom/api/command",
             corvale::Json{{"id", stream->member["id"]}, {"token", stream->member["token"]}, {"action", "heartbeat"}});
  }
  std::printf("%-22s %10s %10s %8s\n", "step", "median ms", "p99 ms", "missed");
  std::printf("%-22s %10.3f %10.3f %8zu\n", "floor change to 11", bench::percentile(fanout, 0.5),
              bench::percentile(fanout, 0.99), missed);
  std::printf("%-22s %10.3f %10.3f %8d\n", "repeated talk", bench::percentile(quiet, 0.5), bench::percentile(quiet, 0.99), 0);
  std::fflush(stdout);
  // Shutting the sockets down ends the reads the threads are blocked in, so the joins below can
  // return; the descriptors themselves are closed later, when the members are destroyed.
  for (auto& stream : members) ::shutdown(stream->connection->fd, SHUT_RDWR);
  for (auto& stream : members) stream->reader.join();
  return 0;
}
