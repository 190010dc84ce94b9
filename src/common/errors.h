#pragma once
// The project's error for an unusable value.
#include <stdexcept>

namespace corvale {

// A value that cannot be used: a bad argument, a malformed file, a refused setting.
// The message is meant for the person who supplied the value.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvale
