#pragma once
// Runs the registered benchmarks with the usual console table and keeps each run's times, so
// that a benchmark can print its figures as ratios of runs made in the same process, minutes
// apart at most: on a shared machine only such ratios mean something.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReport : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }

  // The wall or processor time of the run `name` (as the table names it), in its own unit; -1
  // when it did not run.
  double real(const std::string& name) const { return _time(name).first; }
  double cpu(const std::string& name) const { return _time(name).second; }

  // One line: the ratio of two times and the goal it is held to (empty: none).
  static void ratio(const std::string& label, double value, double reference, const std::string& goal = "") {
    if (value < 0 || reference <= 0) {
      std::printf("%-58s    n/a\n", label.c_str());
      return;
    }
    std::printf("%-58s %6.2f  %s\n", label.c_str(), value / reference, goal.c_str());
  }

 private:
  std::pair<double, double> _time(const std::string& name) const {
    auto found = times_.find(name);
    return found == times_.end() ? std::pair{-1.0, -1.0} : found->second;
  }
  std::map<std::string, std::pair<double, double>> times_;
};

// The body of a benchmark's main: the runs, then `ratios` prints from what they measured.
inline int run_with_ratios(int argc, char** argv, const std::function<void(const RatioReport&)>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReport report;
  benchmark::RunSpecifiedBenchmarks(&report);
  std::printf("\nratios within this run\n");
  ratios(report);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
