// Connection threads over real connections: short connections reuse waiting workers while
// event streams keep theirs, waiting workers end after their wait, and closing the server ends
// them at once. Thread counts are read from /proc/self/task.
#include <dirent.h>
#include <sys/syscall.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>

#include "support/time_limit.h"
#include "web/projection_routes.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

constexpr double REUSE_WAIT_BOUND = 120;

std::set<long> task_ids() {
  std::set<long> ids;
  DIR* folder = ::opendir("/proc/self/task");
  while (dirent* entry = folder ? ::readdir(folder) : nullptr)
    if (entry->d_name[0] != '.') ids.insert(std::strtol(entry->d_name, nullptr, 10));
  if (folder) ::closedir(folder);
  return ids;
}

std::size_t thread_count() { return task_ids().size(); }

std::size_t descriptor_count() {
  std::size_t count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  while (dirent* entry = folder ? ::readdir(folder) : nullptr) count += entry->d_name[0] != '.';
  if (folder) ::closedir(folder);
  return count;
}

long own_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

struct ResetTimings {
  ~ResetTimings() {
    web::HANDLER_TIMINGS = {};
    web::EVENT_STREAM_TIMINGS = {};
  }
};

// `count` connections accepted and served at the same time, so that many workers exist at once.
void serve_at_once(TestServer& server, int count, int already_open) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < count; ++i) held.push_back(std::make_unique<RawClient>(server.port()));
  ASSERT_TRUE(wait_until([&] { return server.server.active_connections() == already_open + count; }, REUSE_WAIT_BOUND));
  for (auto& client : held) client->send(request_text("GET", "/api/update"));
  for (auto& client : held) EXPECT_EQ(parse_reply(client->read_all(REUSE_WAIT_BOUND)).status, 200);
}

}  // namespace

TEST(ConnectionReuse, ShortConnectionsBesideStreamsStartNoThreadsOnceWarm) {
  HandlerEnvironment env;
  ResetTimings reset;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  web::register_state_get_routes();
  TestServer server;
  std::size_t base = thread_count();

  constexpr int STREAMS = 3;
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < STREAMS; ++i) {
    streams.push_back(std::make_unique<RawClient>(server.port()));
    streams.back()->send(request_text("GET", "/events?page=display"));
    ASSERT_NE(streams.back()->read_until("data: {", REUSE_WAIT_BOUND).find("data: {"), std::string::npos);
  }
  // Eight workers at once, then low concurrency: each client has at most its finishing and its
  // next connection in flight, which the waiting workers cover. A client starts its next one only
  // once no more than one finishing connection per client is left, so a starved machine that is
  // slow to end them cannot raise the concurrency past the workers that wait.
  serve_at_once(server, 8, STREAMS);
  ASSERT_TRUE(wait_until([&] { return server.server.idle_workers() == 8; }, REUSE_WAIT_BOUND));
  std::set<long> warm = task_ids();
  EXPECT_LE(warm.size(), base + STREAMS + 8);

  constexpr int CLIENTS = 3;
  constexpr int REQUESTS = 40;
  std::atomic<int> answered{0};
  std::atomic<int> running{CLIENTS};
  std::mutex ids_lock;
  std::set<long> test_threads{own_thread_id()};
  std::set<long> seen;
  std::thread sampler([&] {
    {
      std::lock_guard guard(ids_lock);
      test_threads.insert(own_thread_id());
    }
    while (running.load() > 0) {
      for (long id : task_ids()) seen.insert(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c)
    clients.emplace_back([&] {
      {
        std::lock_guard guard(ids_lock);
        test_threads.insert(own_thread_id());
      }
      for (int i = 0; i < REQUESTS; ++i) {
        wait_until([&] { return server.server.active_connections() <= STREAMS + CLIENTS; }, REUSE_WAIT_BOUND);
        RawClient client(server.port());
        client.send(request_text("GET", "/api/update"));
        if (parse_reply(client.read_all(REUSE_WAIT_BOUND)).status == 200) ++answered;
      }
      --running;
    });
  for (std::thread& client : clients) client.join();
  sampler.join();
  EXPECT_EQ(answered.load(), CLIENTS * REQUESTS);
  std::vector<long> started;
  for (long id : seen)
    if (!warm.count(id) && !test_threads.count(id)) started.push_back(id);
  EXPECT_TRUE(started.empty()) << started.size() << " server threads started once warm";

  for (auto& stream : streams) {
    stream->received.clear();
    EXPECT_NE(stream->read_until("event: keep-alive\ndata:\n\n", REUSE_WAIT_BOUND).find("event: keep-alive\ndata:\n\n"), std::string::npos);
    EXPECT_FALSE(stream->closed_by_peer);
  }
  ASSERT_TRUE(wait_until([&] { return server.server.active_connections() == STREAMS; }, REUSE_WAIT_BOUND));
  EXPECT_LE(thread_count(), base + STREAMS + static_cast<std::size_t>(server.server.idle_workers()));
  for (auto& stream : streams) stream->close();
}

TEST(ConnectionReuse, WaitingWorkersEndAfterTheirWaitAndNewOnesStart) {
  HandlerEnvironment env;
  web::register_state_get_routes();
  TestServer server;
  server.server.worker_idle_timeout = 0.3;
  std::size_t base = thread_count();
  serve_at_once(server, 4, 0);
  EXPECT_TRUE(wait_until([&] { return server.server.idle_workers() == 0 && thread_count() <= base; }, 30))
      << server.server.idle_workers() << " workers still waiting";
  EXPECT_EQ(exchange(server.port(), request_text("GET", "/api/update")).status, 200);
}

TEST(ConnectionReuse, WorkersABurstLeftBehindEndWhileSteadyTrafficGoesOn) {
  HandlerEnvironment env;
  web::register_state_get_routes();
  TestServer server;
  constexpr double IDLE = 0.5;
  server.server.worker_idle_timeout = IDLE;
  constexpr int BURST = 8;
  serve_at_once(server, BURST, 0);
  ASSERT_TRUE(wait_until([&] { return server.server.idle_workers() == BURST; }, REUSE_WAIT_BOUND));
  // One request at a time, far more often than a worker's wait: one worker serves them all, and
  // the others end once their wait is over.
  int answered = 0;
  bool retired = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(time_limit(20 * IDLE));
  while (!retired && std::chrono::steady_clock::now() < until) {
    answered += exchange(server.port(), request_text("GET", "/api/update")).status == 200;
    std::this_thread::sleep_for(std::chrono::duration<double>(IDLE / 20));
    retired = server.server.idle_workers() <= 2;
  }
  EXPECT_TRUE(retired) << server.server.idle_workers() << " workers still waiting after " << answered << " requests";
}

TEST(ConnectionReuse, WaitingWorkersHoldNoDescriptor) {
  HandlerEnvironment env;
  web::register_state_get_routes();
  TestServer server;
  constexpr int WORKERS = 4;
  std::size_t before = descriptor_count();
  serve_at_once(server, WORKERS, 0);
  ASSERT_TRUE(wait_until([&] { return server.server.idle_workers() == WORKERS && server.server.active_connections() == 0; },
                         REUSE_WAIT_BOUND));
  // Any descriptor kept per worker would add at least one per worker.
  EXPECT_LT(descriptor_count(), before + WORKERS);
}

TEST(ConnectionReuse, ClosingTheServerEndsWaitingWorkers) {
  HandlerEnvironment env;
  web::register_state_get_routes();
  std::size_t base = thread_count();
  std::optional<TestServer> server;
  server.emplace();
  // Far longer than any bound here: only the close can end these workers in time, and a
  // shutdown that waited for them would hang the test.
  server->server.worker_idle_timeout = 600;
  serve_at_once(*server, 4, 0);
  ASSERT_TRUE(wait_until([&] { return server->server.idle_workers() == 4; }, REUSE_WAIT_BOUND));
  EXPECT_GE(thread_count(), base + 4);
  server.reset();
  EXPECT_TRUE(wait_until([&] { return thread_count() <= base; }, 30)) << thread_count() - base << " threads left";
}
