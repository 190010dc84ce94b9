// Uploads staged on disk while they arrive: a server killed in the middle leaves its staged file,
// and its next start removes it, never the file another running instance in the same temporary
// directory is still staging. Real servers on 127.0.0.1 sharing one HOME and TMPDIR.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t PIECE = 65536;

// Every staged upload anywhere under `folder`.
std::set<fs::path> staged_uploads(const fs::path& folder) {
  std::set<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().rfind("corvale-upload-", 0) == 0) found.insert(it->path());
  return found;
}

std::uintmax_t size_of(const fs::path& file) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

// A playlist import of 64 MiB whose head and first pieces are sent; more pieces follow on request,
// the rest never.
class PartialUpload {
 public:
  explicit PartialUpload(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    std::string origin = server_base_url(port);
    send("POST /api/lyrics/playlist/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
         "\r\nContent-Type: application/zip\r\nContent-Length: 67108864\r\n\r\n");
  }
  ~PartialUpload() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends one more piece of the body; false when the server no longer takes it.
  bool send_piece() {
    if (!send(std::string(PIECE, 'z'))) return false;
    sent_ += PIECE;
    return true;
  }
  std::size_t sent() const { return sent_; }

 private:
  bool send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t wrote = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (wrote <= 0) return false;
      done += static_cast<std::size_t>(wrote);
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::size_t sent_ = 0;
};

// The one staged file that `upload` created: the new one beside `known`, once it holds every
// byte sent so far.
fs::path staged_file_of(const PartialUpload& upload, const fs::path& tmp, const std::set<fs::path>& known) {
  fs::path file;
  wait_until([&] {
    for (const fs::path& candidate : staged_uploads(tmp))
      if (!known.count(candidate) && size_of(candidate) >= upload.sent()) file = candidate;
    return !file.empty();
  }, 30);
  return file;
}

}  // namespace

TEST(StagedUploads, AStartRemovesWhatItsKilledUploadLeftAndKeepsAnotherInstancesUpload) {
  TempDir home;
  const fs::path tmp = home.path() / "tmp";
  const int port_a = free_port(), port_b = free_port();
  auto start = [&](int port) {
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-open", "--port", std::to_string(port)},
                                                  home.path());
    EXPECT_TRUE(server->wait_until_serving(port)) << server->output();
    return server;
  };
  std::unique_ptr<ServerProcess> a = start(port_a), b = start(port_b);

  fs::path killed;
  {
    PartialUpload upload(port_a);
    ASSERT_TRUE(upload.connected());
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(upload.send_piece());
    killed = staged_file_of(upload, tmp, {});
    ASSERT_FALSE(killed.empty()) << "no staged file of the upload to A under " << tmp;
    ::kill(a->pid(), SIGKILL);
    a->wait_for_exit();
  }
  ASSERT_TRUE(fs::exists(killed)) << "a hard kill cannot remove the staged file";

  // B goes on staging its own upload, a piece every 100 ms, while A starts again.
  PartialUpload other(port_b);
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.send_piece());
  const fs::path staging = staged_file_of(other, tmp, {killed});
  ASSERT_FALSE(staging.empty()) << "no staged file of the upload to B under " << tmp;
  std::atomic<bool> feeding{true}, taken{true};
  std::thread feeder([&] {
    while (feeding && taken) {
      taken = other.send_piece();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  a = start(port_a);
  feeding = false;
  feeder.join();
  ASSERT_TRUE(taken) << "B stopped taking its upload while A started";

  EXPECT_FALSE(fs::exists(killed)) << "the upload A was staging when it was killed is still there: " << killed;
  ASSERT_TRUE(fs::exists(staging)) << "A's start removed the upload B is staging";
  EXPECT_TRUE(wait_until([&] { return size_of(staging) >= other.sent(); }, 30))
      << "B's staged file holds " << size_of(staging) << " of the " << other.sent() << " bytes sent";
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(staging.c_str(), &file), 0);
  ASSERT_EQ(::stat(staging.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << staging.parent_path();
  EXPECT_EQ(staged_uploads(tmp), std::set<fs::path>{staging}) << "A's leftover or B's upload in the wrong place";
}
