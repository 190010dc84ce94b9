// Worker threads over real connections: a connection that waits for its client (an open event
// stream, a silent client) holds no thread, short connections reuse waiting workers, waiting
// workers end after their wait, and closing the server ends them at once. Thread counts are
// read from /proc/self/task.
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

// A few requests one after the other, so that a worker has served and waits.
void serve_some(TestServer& server) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(exchange(server.port(), request_text("GET", "/api/update")).status, 200);
}

}  // namespace

TEST(ConnectionReuse, OpenStreamsAndSilentClientsHoldNoThread) {
  HandlerEnvironment env;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  web::register_state_get_routes();
  TestServer server;
  serve_some(server);
  std::size_t base = thread_count();
  // Each stream's request and each of its steps take a worker only while they run: two hundred
  // open streams, each sent its state and its keep-alives, and as many silent clients, add no
  // more threads than the workers that ran at once.
  constexpr int STREAMS = 200;
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < STREAMS; ++i) {
    open.push_back(std::make_unique<RawClient>(server.port()));
    open.back()->send(request_text("GET", "/events?page=display"));
    ASSERT_NE(open.back()->read_until("data: {", REUSE_WAIT_BOUND).find("data: {"), std::string::npos) << i;
    open.push_back(std::make_unique<RawClient>(server.port()));
  }
  ASSERT_TRUE(wait_until([&] { return server.server.active_connections() == 2 * STREAMS; }, REUSE_WAIT_BOUND));
  for (int i = 0; i < 2 * STREAMS; i += 2) {
    open[i]->received.clear();
    ASSERT_NE(open[i]->read_until("event: keep-alive", REUSE_WAIT_BOUND).find("event: keep-alive"), std::string::npos);
  }
  std::size_t streaming = thread_count();
  EXPECT_LT(streaming, base + STREAMS / 4) << streaming - base << " threads more for " << STREAMS << " streams";
  EXPECT_EQ(exchange(server.port(), request_text("GET", "/api/update")).status, 200);
  open.clear();
  ASSERT_TRUE(wait_until([&] { return server.server.active_connections() == 0; }, REUSE_WAIT_BOUND));
}

TEST(ConnectionReuse, ShortConnectionsBesideStreamsStartNoThreadsOnceWarm) {
  HandlerEnvironment env;
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  web::register_state_get_routes();
  TestServer server;
  constexpr int STREAMS = 3;
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < STREAMS; ++i) {
    streams.push_back(std::make_unique<RawClient>(server.port()));
    streams.back()->send(request_text("GET", "/events?page=display"));
    ASSERT_NE(streams.back()->read_until("data: {", REUSE_WAIT_BOUND).find("data: {"), std::string::npos);
  }
  // Warm: the clients below, one connection each at a time, need no more workers than this.
  constexpr int CLIENTS = 3;
  constexpr int REQUESTS = 40;
  std::mutex ids_lock;
  std::set<long> test_threads{own_thread_id()};
  auto note_own_thread = [&] {
    std::lock_guard guard(ids_lock);
    test_threads.insert(own_thread_id());
  };
  auto run_clients = [&](int requests, std::atomic<int>& answered) {
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c)
      clients.emplace_back([&] {
        note_own_thread();
        for (int i = 0; i < requests; ++i) {
          RawClient client(server.port());
          client.send(request_text("GET", "/api/update"));
          if (parse_reply(client.read_all(REUSE_WAIT_BOUND)).status == 200) ++answered;
        }
      });
    for (std::thread& client : clients) client.join();
  };
  std::atomic<int> warming{0};
  for (int round = 0; round < 3; ++round) run_clients(REQUESTS, warming);
  std::set<long> warm = task_ids();

  std::atomic<int> answered{0};
  std::atomic<bool> running{true};
  std::set<long> seen;
  std::thread sampler([&] {
    note_own_thread();
    while (running.load()) {
      for (long id : task_ids()) seen.insert(id);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  run_clients(REQUESTS, answered);
  running = false;
  sampler.join();
  EXPECT_EQ(answered.load(), CLIENTS * REQUESTS);
  std::vector<long> started;
  for (long id : seen)
    if (!warm.count(id) && !test_threads.count(id)) started.push_back(id);
  // A worker that has just served may not be back among the waiting ones when the next request
  // comes; then one more starts. A thread per connection would be 120.
  EXPECT_LE(started.size(), 2u) << started.size() << " server threads started once warm";

  for (auto& stream : streams) {
    stream->received.clear();
    EXPECT_NE(stream->read_until("event: keep-alive\ndata:\n\n", REUSE_WAIT_BOUND).find("event: keep-alive\ndata:\n\n"), std::string::npos);
    EXPECT_FALSE(stream->closed_by_peer);
  }
  for (auto& stream : streams) stream->close();
}

TEST(ConnectionReuse, WaitingWorkersEndAfterTheirWaitAndNewOnesStart) {
  HandlerEnvironment env;
  web::register_state_get_routes();
  web::CONNECTION_RULES.worker_idle = 0.3;
  TestServer server;
  // The server's own threads are there once it has served (its accepting threads start with its
  // accept), and the worker of that first request has ended.
  ASSERT_EQ(exchange(server.port(), request_text("GET", "/api/update")).status, 200);
  ASSERT_TRUE(wait_until([&] { return server.server.idle_workers() == 0; }, 30));
  std::size_t base = thread_count();
  serve_some(server);
  EXPECT_GE(server.server.idle_workers(), 1);
  EXPECT_TRUE(wait_until([&] { return server.server.idle_workers() == 0 && thread_count() <= base; }, 30))
      << server.server.idle_workers() << " workers still waiting";
  EXPECT_EQ(exchange(server.port(), request_text("GET", "/api/update")).status, 200);
}

TEST(ConnectionReuse, WaitingWorkersHoldNoDescriptor) {
  HandlerEnvironment env;
  web::register_state_get_routes();
  TestServer server;
  // What the server opens once for good (each I/O thread's own, which the connections it serves
  // in turn open as they come) is open by now.
  for (int i = 0; i < 6; ++i) serve_some(server);
  ASSERT_TRUE(wait_until([&] { return server.server.active_connections() == 0; }, REUSE_WAIT_BOUND));
  std::size_t before = descriptor_count();
  serve_some(server);
  ASSERT_TRUE(wait_until([&] { return server.server.idle_workers() >= 1 && server.server.active_connections() == 0; },
                         REUSE_WAIT_BOUND));
  EXPECT_LE(descriptor_count(), before);

}

TEST(ConnectionReuse, ClosingTheServerEndsWaitingWorkers) {
  HandlerEnvironment env;
  web::register_state_get_routes();
  std::size_t base = thread_count();
  std::optional<TestServer> server;
  // Far longer than any bound here: only the close can end these workers in time, and a
  // shutdown that waited for them would hang the test.
  web::CONNECTION_RULES.worker_idle = 600;
  server.emplace();
  serve_some(*server);
  ASSERT_TRUE(wait_until([&] { return server->server.idle_workers() >= 1; }, REUSE_WAIT_BOUND));
  EXPECT_GT(thread_count(), base);
  server.reset();
  EXPECT_TRUE(wait_until([&] { return thread_count() <= base; }, 30)) << thread_count() - base << " threads left";
}
