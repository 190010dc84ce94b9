#pragma once
// One check per process start for a newer version on the maker's update feed; the answer is
// published as a whole new record that GET /api/update returns.
#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.h"
#include "core/product.h"

namespace corvale::host {

// The first three runs of decimal digits of the value's text, as numbers without leading zeros
// (kept as digit texts: there is no upper bound), missing ones as "0".
std::array<std::string, 3> _version_tuple(const Json& value);
bool version_newer(const Json& candidate, const Json& current);

Json _normalize_update_notes(const Json& value);

// Queries the feed once over HTTPS and publishes the success or the failure record. An empty
// address contacts nothing and publishes a failure record that says so. The Store edition
// publishes the Store's record and sends nothing.
// A transfer under way ends soon after `abandon` becomes true (nothing is published then but
// the failure record).
void check_for_updates(std::string_view feed_url = UPDATE_JSON_URL, const std::atomic<bool>* abandon = nullptr);

// The program's one check, on a thread of its own. Ending the object gives a transfer under way
// up and waits for the thread, so the check never outlives the records it publishes into.
class UpdateCheck {
 public:
  UpdateCheck();
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

 private:
  std::atomic<bool> abandon_{false};
  std::thread thread_;
};

// Tests only: trust the loopback feed's own certificate authority (verification stays on) and
// shorten the time limit without an answer.
struct FeedTransportForTests {
  std::string ca_file;
  long time_limit_seconds = 10;
};
void set_feed_transport_for_tests(FeedTransportForTests settings);

}  // namespace corvale::host
