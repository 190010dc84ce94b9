#include "web/body_pace.h"

#include <algorithm>

#include "web/connection_rules.h"

namespace corvale::web {

BodyPace::BodyPace(double start)
    : start_(start), deadline_(start + CONNECTION_RULES.body_total), idle_(CONNECTION_RULES.body_idle),
      rate_grace_(CONNECTION_RULES.body_rate_grace), min_rate_(CONNECTION_RULES.body_min_rate) {}

double BodyPace::time_left(std::int64_t received, double now) const {
  double left = deadline_ - now;
  // The moment until which what has come keeps the average rate.
  double rate_left = start_ + std::max(rate_grace_, static_cast<double>(received) / min_rate_) - now;
  if (left <= 0 || rate_left <= 0) return 0;
  return std::min({idle_, left, rate_left});
}

}  // namespace corvale::web
