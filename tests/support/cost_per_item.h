#pragma once
// Costs per item of work at two sizes, compared within one run: the ratio, not the time, is
// what a test may hold a program to on a shared machine.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace corvale::testing {

// The processor time this thread spends on `work` (run `repeats` times in a row), the least of
// `runs` tries, divided by `items` (what one run of `work` handles) and by `repeats`. Processor
// time leaves out the time other programs take the core, and the least of several tries leaves
// out most of what they do to the caches.
inline double cost_per_item(const std::function<void()>& work, std::size_t items, int repeats = 1, int runs = 5) {
  auto now = [] {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
  };
  double least = -1;
  for (int run = 0; run < runs; ++run) {
    double start = now();
    for (int repeat = 0; repeat < repeats; ++repeat) work();
    double took = now() - start;
    least = least < 0 ? took : std::min(least, took);
  }
  return least / static_cast<double>(items) / static_cast<double>(repeats);
}

}  // namespace corvale::testing
