// The real executable behind a reverse proxy on this computer: a public client that the proxy
// forwards gets one address's share of the caps, however many streams it asks for, the public
// together no more than their part, and the computer's own consoles and the displays on the local
// network keep theirs; a proxy that does not say https gets a page that says so, and what to mend,
// where a page was asked for.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/json.h"
#include "support/server_process.h"
#include "support/slow_clients.h"

using namespace corvale;
using namespace corvale::slow_clients;

namespace {

// The display session cookie of the public client, logged in through the proxy with the
// display password the first start printed; "" when the login failed.
std::string public_display_cookie(const ServerProcess& server, int port) {
  std::string password = printed_password(server.output(), "Display password (display pages)");
  HttpReply login = http_request("POST", server_base_url(port) + "/api/login",
                                 Json{{"key", password}, {"scope", "display"}}.dump(),
                                 {"X-Real-IP: 203.0.113.9", "X-Forwarded-Proto: https"});
  if (login.status != 200 || login.set_cookies.empty()) return "";
  return login.set_cookies[0].substr(0, login.set_cookies[0].find(';'));
}

// Event streams that their clients read as pages do, on a thread of their own; each one is
// asked for once. A stream counts as granted once its reply head says 200, as refused once the
// server closes it without one.
class Streams {
 public:
  Streams() : loop_([this] { _drain(); }) {}
  ~Streams() {
    stop_ = true;
    loop_.join();
    for (int fd : open_) ::close(fd);
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  // Asks for `count` streams with `request` from `source`, `at_once` at a time, each wave
  // waiting at most `give_up` seconds for its answers; returns how many were granted. Those
  // still unanswered then are closed, and count as refused.
  int ask(const char* source, int port, const std::string& request, int count, int at_once, double give_up) {
    int granted = 0;
    for (int start = 0; start < count; start += at_once) {
      std::vector<Pending> wave;
      for (int i = start; i < std::min(count, start + at_once); ++i) {
        wave.emplace_back();
        wave.back().fd = start_connect(source, port);
      }
      auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(give_up));
      while (Clock::now() < deadline) {
        std::vector<pollfd> waiting;
        for (Pending& pending : wave)
          if (pending.fd >= 0 && !pending.answered)
            waiting.push_back({pending.fd, static_cast<short>(pending.sent ? POLLIN : POLLOUT), 0});
        if (waiting.empty()) break;
        ::poll(waiting.data(), waiting.size(), 50);
        for (const pollfd& ready : waiting) {
          if (!ready.revents) continue;
          Pending& pending = *std::find_if(wave.begin(), wave.end(), [&](const Pending& p) { return p.fd == ready.fd; });
          if (!pending.sent) {
            pending.sent = ::send(pending.fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(request.size());
            if (!pending.sent) pending.answered = true;
            continue;
          }
          char chunk[4096];
          ssize_t got = ::recv(pending.fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (got > 0) pending.head.append(chunk, static_cast<std::size_t>(got));
          else if (got < 0 && errno == EAGAIN) continue;
          pending.answered = got <= 0 || pending.head.find("\r\n") != std::string::npos;
          pending.granted = pending.head.rfind("HTTP/1.", 0) == 0 && pending.head.compare(8, 5, " 200 ") == 0;
        }
      }
      std::lock_guard guard(lock_);
      for (Pending& pending : wave) {
        if (pending.fd < 0) continue;
        if (pending.granted) {
          open_.push_back(pending.fd);
          ++granted;
        } else {
          ::close(pending.fd);
        }
      }
    }
    return granted;
  }
  // Granted streams that the server has not closed since.
  int still_open() {
    std::lock_guard guard(lock_);
    return static_cast<int>(open_.size() - closed_.size());
  }

 private:
  struct Pending {
    int fd = -1;
    bool sent = false, answered = false, granted = false;
    std::string head;
  };

  void _drain() {
    char sink[65536];
    while (!stop_) {
      std::vector<pollfd> waiting;
      {
        std::lock_guard guard(lock_);
        for (int fd : open_)
          if (!closed_.count(fd)) waiting.push_back({fd, POLLIN, 0});
      }
      if (waiting.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      ::poll(waiting.data(), waiting.size(), 50);
      for (const pollfd& ready : waiting) {
        if (!ready.revents) continue;
        ssize_t got = ::recv(ready.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN)) {
          std::lock_guard guard(lock_);
          closed_.insert(ready.fd);
        }
      }
    }
  }

  std::mutex lock_;
  std::vector<int> open_;
  std::set<int> closed_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

std::string stream_request(const std::string& page, const std::string& more = "") {
  return "GET /events?page=" + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "\r\n";
}

// The request for a display stream that the proxy forwards for the public client at `address`,
// with the display session `cookie`.
std::string public_display_stream(const std::string& address, const std::string& cookie) {
  return stream_request("display", "X-Real-IP: " + address + "\r\nX-Forwarded-Proto: https\r\nCookie: " + cookie + "\r\n");
}

// A server under `limits` with `arguments` (see under_open_file_limit) and the public client's
// request for a display stream, with the session it logged in; an empty request when the start or
// the login failed.
struct WithPublicClient {
  int port = free_port();
  ServerProcess server;
  std::string cookie;
  std::string display_stream;

  explicit WithPublicClient(const std::string& limits, std::vector<std::string> arguments = {})
      : server(under_open_file_limit(limits, port, std::move(arguments)), {}, "/bin/sh", Start::first) {
    raise_own_open_file_limit();
    if (!server.wait_until_serving(port)) return;
    cookie = public_display_cookie(server, port);
    if (!cookie.empty()) display_stream = public_display_stream("203.0.113.9", cookie);
  }
};

// The event streams that the start-up notice lets the forwarded clients hold together ("... may
// hold 32 connections and 189 event streams together"); -1 when it does not say.
int forwarded_stream_part(const std::string& output) {
  std::size_t notice = output.find("[Notice] Open-file limit");
  std::size_t at = notice == std::string::npos ? notice : output.find(" event streams together", notice);
  if (at == std::string::npos) return -1;
  return std::atoi(output.c_str() + output.rfind(' ', at - 1) + 1);
}

}  // namespace

TEST(ProxiedClients, OnePublicClientGetsOneAddressesShareAndTheComputersOwnKeepTheirs) {
  WithPublicClient setup("");
  ASSERT_FALSE(setup.display_stream.empty()) << setup.server.output();
  int port = setup.port;

  Streams streams;
  const double give_up = time_limit(10);
  int public_streams = streams.ask("127.0.0.1", port, setup.display_stream, 2100, 100, give_up);
  // The proxy path itself works; one address's share is all it gets.
  EXPECT_GE(public_streams, 1);
  EXPECT_LE(public_streams, 64);
  int consoles = 0;
  for (int i = 0; i < 5; ++i) consoles += streams.ask("127.0.0.1", port, stream_request("control"), 1, 1, give_up);
  EXPECT_EQ(consoles, 5) << "console streams from 127.0.0.1 accepted";
  // A display on the local network: another loopback address, which the caps count as one of
  // the other addresses and which needs no password.
  int displays = 0;
  for (int i = 0; i < 3; ++i) displays += streams.ask("127.0.0.2", port, stream_request("display"), 1, 1, give_up);
  EXPECT_EQ(displays, 3) << "display streams from 127.0.0.2 accepted";
  RecordProperty("figures", "public streams " + std::to_string(public_streams) + " of 2100, consoles " +
                                std::to_string(consoles) + " of 5, local-network displays " + std::to_string(displays) +
                                " of 3");
  EXPECT_EQ(setup.server.wait_for_exit(0), -1) << setup.server.output();
}

TEST(ProxiedClients, UnderATightOpenFileLimitAPublicClientLeavesTheConsoleServed) {
  WithPublicClient setup("-n 1024");
  ASSERT_FALSE(setup.display_stream.empty()) << setup.server.output();
  int port = setup.port;
  timed_update(port, 5);  // the first worker, which then waits for the next connection

  const double answer_bound_ms = 1000 * time_limit(1.0);
  Canary canary(port, 0.5, 2 * answer_bound_ms / 1000);
  Streams streams;
  int public_streams = streams.ask("127.0.0.1", port, setup.display_stream, 1100, 100, time_limit(5));
  // The streams stay open while the console goes on asking.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::vector<double> times = canary.stop();
  std::vector<std::string> late = late_answers(times, answer_bound_ms);
  double slowest = times.empty() ? -1 : *std::max_element(times.begin(), times.end());
  EXPECT_TRUE(late.empty()) << late.size() << " of " << times.size() << " GET /api/update late or unanswered, first "
                            << late.front();
  EXPECT_GE(times.size(), 10u);
  EXPECT_GE(public_streams, 1);
  EXPECT_LE(public_streams, 64);
  RecordProperty("figures", "public streams " + std::to_string(public_streams) + " of 1100; /api/update " +
                                std::to_string(times.size() - late.size()) + " of " + std::to_string(times.size()) +
                                " in time, slowest " + std::to_string(slowest) + " ms");
  EXPECT_EQ(setup.server.wait_for_exit(0), -1) << setup.server.output();
}

TEST(ProxiedClients, ThePublicTogetherLeaveTheLocalNetworkItsPartOfTheStreams) {
  WithPublicClient setup("-n 1024", {"--lan"});
  ASSERT_FALSE(setup.display_stream.empty()) << setup.server.output();
  int port = setup.port;
  const int public_part = forwarded_stream_part(setup.server.output());
  EXPECT_GT(public_part, 0) << "the start-up notice gives no part for the public\n" << setup.server.output();

  // 40 public clients through the proxy, each asking for more streams than one address may hold.
  Streams streams;
  const double give_up = time_limit(10);
  int public_streams = 0;
  for (int client = 1; client <= 40; ++client)
    public_streams += streams.ask("127.0.0.1", port, public_display_stream("203.0.113." + std::to_string(client), setup.cookie),
                                  80, 20, give_up);
  // A public client that holds fewer streams takes the place of the newest of the one that holds
  // most: more are granted than their part, but never more stay open at once.
  int public_open = -1;
  bool within_part = wait_until([&] { return (public_open = streams.still_open()) <= public_part; }, give_up);
  // A projector on the local network (another loopback address, one of the other addresses that
  // needs no password) and the consoles of the computer itself still get theirs.
  int displays = 0;
  for (int i = 0; i < 3; ++i) displays += streams.ask("127.0.0.2", port, stream_request("display"), 1, 1, give_up);
  int consoles = 0;
  for (int i = 0; i < 5; ++i) consoles += streams.ask("127.0.0.1", port, stream_request("control"), 1, 1, give_up);
  EXPECT_EQ(displays, 3) << "display streams from the local network accepted";
  EXPECT_EQ(consoles, 5) << "console streams from 127.0.0.1 accepted";
  EXPECT_GE(public_streams, 1);
  EXPECT_TRUE(within_part) << public_open << " public streams open, their part " << public_part;
  RecordProperty("figures", "public streams " + std::to_string(public_open) + " open of 3200 (their part " +
                                std::to_string(public_part) + "), local-network displays " + std::to_string(displays) +
                                " of 3, consoles " + std::to_string(consoles) + " of 5");
  EXPECT_EQ(setup.server.wait_for_exit(0), -1) << setup.server.output();
}

TEST(ProxiedClients, APlainProxyGetsAPageWhereAPageWasAskedForAndJsonElsewhere) {
  const std::string refusal = R"({"ok": false, "error": "公网反向代理必须使用 HTTPS"})";
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    // The page's language; "" for the JSON reply.
    std::string page_language;
  };
  // A bare proxy sends the client's address and nothing of the scheme; another says http. Both
  // pass on the language of a browser set to Simplified Chinese.
  const std::vector<std::string> bare{"X-Forwarded-For: 203.0.113.9", "Accept-Language: zh-CN,zh;q=0.9"};
  const std::vector<std::string> plain{"X-Real-IP: 203.0.113.9", "X-Forwarded-Proto: http",
                                       "Accept-Language: zh-CN,zh;q=0.9"};
  auto with = [](std::vector<std::string> headers, const std::string& more) {
    headers.push_back(more);
    return headers;
  };
  struct Server {
    std::vector<std::string> arguments;
    std::string base;
    std::vector<Case> cases;
  };
  const std::vector<Server> servers{
      {{},
       "",
       {{"GET", "/", bare, "zh-Hans"},
        {"GET", "/display", plain, "zh-Hans"},
        {"GET", "/lyrics?tab=1", bare, "zh-Hans"},
        {"GET", "/control", {"X-Forwarded-For: 203.0.113.9", "Accept-Language: en-US,en;q=0.9"}, "en"},
        {"GET", "/intercom", {"X-Real-IP: 203.0.113.9", "Accept-Language: zh-TW"}, "zh-Hant"},
        // Without a language the pages' own default.
        {"GET", "/display", {"X-Real-IP: 203.0.113.9"}, "en"},
        {"GET", "/music", bare, "zh-Hans"},
        {"GET", "/screen", bare, "zh-Hans"},
        {"GET", "/newcomers", bare, "zh-Hans"},
        {"GET", "/api/state", bare, ""},
        {"GET", "/events?page=display", plain, ""},
        {"GET", "/intercom/api/status", bare, ""},
        {"GET", "/icon.svg", bare, ""},
        {"POST", "/api/login", with(bare, "Content-Type: application/json"), ""},
        {"POST", "/", bare, ""}}},
      {{"--base-path", "/church"},
       "/church",
       {{"GET", "/church/display", bare, "zh-Hans"},
        {"GET", "/church", bare, "zh-Hans"},
        {"GET", "/display", bare, ""},
        {"GET", "/church/api/state", bare, ""}}},
  };
  const std::map<std::string, std::string> messages{{"zh-Hans", "公网反向代理必须使用 HTTPS"},
                                                    {"zh-Hant", "公網反向代理必須使用 HTTPS"},
                                                    {"en", "A public reverse proxy must use HTTPS"}};
  const std::map<std::string, std::string> mends{
      {"zh-Hans", "反向代理转发每个请求时，都必须发送请求头“X-Forwarded-Proto: https”；请参阅 README 的“Behind a reverse proxy”一节。"},
      {"zh-Hant", "反向代理轉發每個請求時，都必須送出標頭「X-Forwarded-Proto: https」；請參閱 README 的「Behind a reverse proxy」一節。"},
      {"en", "The proxy must send the header “X-Forwarded-Proto: https” with every request it forwards; see “Behind a "
             "reverse proxy” in the README."}};
  for (const Server& setup : servers) {
    int port = free_port();
    ServerProcess server(under_open_file_limit("", port, setup.arguments), {}, "/bin/sh", Start::first);
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    for (const Case& c : setup.cases) {
      SCOPED_TRACE(c.method + " " + c.path + " (base path \"" + setup.base + "\")");
      HttpReply reply = http_request(c.method, server_base_url(port) + c.path, c.method == "POST" ? "{}" : "", c.headers);
      EXPECT_EQ(reply.status, 426);
      if (c.page_language.empty()) {
        EXPECT_EQ(reply.body, refusal);
        EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
        continue;
      }
      EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
      EXPECT_EQ(reply.body.rfind("<!DOCTYPE html>", 0), 0u) << reply.body;
      EXPECT_NE(reply.body.find("<html lang=\"" + c.page_language + "\">"), std::string::npos) << reply.body;
      EXPECT_NE(reply.body.find("<meta charset=\"utf-8\">"), std::string::npos) << reply.body;
      EXPECT_NE(reply.body.find("<h2>" + messages.at(c.page_language) + "</h2>"), std::string::npos) << reply.body;
      // A proxy that serves HTTPS but does not say so learns what to send, and where to read more.
      EXPECT_NE(reply.body.find(mends.at(c.page_language)), std::string::npos) << reply.body;
      EXPECT_NE(reply.body.find("X-Forwarded-Proto: https"), std::string::npos) << reply.body;
      EXPECT_NE(reply.body.find("Behind a reverse proxy"), std::string::npos) << reply.body;
    }
  }
}
