// A benchmark main that prints, after the usual table, each measured
// benchmark as a ratio against its baseline from the same run: the machines
// are shared and noisy, so only ratios are worth comparing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Pairs of (benchmark name, baseline name) to report as ratios.
using RatioPairs = std::vector<std::pair<std::string, std::string>>;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        std::string name = run.run_name.str();
        if (run.run_type == Run::RT_Aggregate || times_.count(name) == 0) {
          times_[name] = run.GetAdjustedRealTime();
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios(const RatioPairs& pairs) const {
    std::printf("\nratios against the baseline of the same run:\n");
    for (const auto& [name, base] : pairs) {
      auto a = times_.find(name), b = times_.find(base);
      if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
      std::printf("  %-40s %6.2fx  (%s)\n", name.c_str(), a->second / b->second, base.c_str());
    }
  }

 private:
  std::map<std::string, double> times_;
};

inline int run_with_ratios(int argc, char** argv, const RatioPairs& pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
