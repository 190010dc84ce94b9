#pragma once
// The time limits of a POST body as its bytes come (ConnectionRules): the most time between two
// of its bytes, the most for all of it, and, once its grace is over, the average rate it must
// keep. One reckoning for the server, which reads bodies without a thread, and for connections
// whose reads may wait.
#include <cstdint>

namespace corvale::web {

// How a POST body came, as the connection read it.
enum class BodyReceipt {
  complete,
  short_body,  // the client ended its side before the whole length came
  timed_out,   // it came too slowly for the body's time limits
  not_stored,  // it could not be written where it was staged (a full disk)
  client_gone,
};

class BodyPace {
 public:
  // For a body whose first byte is due from `start` (Clock::monotonic()).
  explicit BodyPace(double start);
  // Seconds left at `now` for the next bytes to come, `received` of them having come; 0 or less:
  // the body came too slowly.
  double time_left(std::int64_t received, double now) const;

 private:
  double start_;
  double deadline_;
  double idle_;
  double rate_grace_;
  double min_rate_;
};

}  // namespace corvale::web
