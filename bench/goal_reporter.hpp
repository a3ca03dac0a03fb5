// Google Benchmark programs: the console table as usual, a KV-GOAL line (goal.hpp) for every
// run that a goal names, and a non-zero exit when a run ended in an error (a skipped run is a
// benchmark that could not run).
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "goal.hpp"

namespace kvbench {

// A goal on one counter of every run whose name begins with `prefix`.
struct CounterGoal {
  std::string_view prefix;
  double limit;
  bool at_least = false;
  std::string_view counter = "ratio";
};

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  explicit GoalReporter(std::vector<CounterGoal> goals)
      : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular), goals_(std::move(goals)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failed_ = true;
        continue;
      }
      if (run.run_type == Run::RT_Aggregate) continue;
      if (on_run_) on_run_(run);
      const std::string name = run.benchmark_name();
      for (const CounterGoal& goal : goals_) {
        if (!name.starts_with(goal.prefix)) continue;
        auto counter = run.counters.find(std::string(goal.counter));
        if (counter == run.counters.end()) continue;
        const std::string figure = format("%.3f %s per iteration", run.GetAdjustedRealTime(),
                                          benchmark::GetTimeUnitString(run.time_unit));
        ratio_goal(name + " " + std::string(goal.counter), figure, counter->second.value,
                   goal.limit, goal.at_least);
      }
    }
  }

  // Called with every run that ended well (for goals worked out across runs).
  void on_run(std::function<void(const Run&)> f) { on_run_ = std::move(f); }
  bool failed() const { return failed_; }

 private:
  std::vector<CounterGoal> goals_;
  std::function<void(const Run&)> on_run_;
  bool failed_ = false;
};

// Ends Google Benchmark; the exit code of the program.
inline int finish_benchmarks(const GoalReporter& reporter) {
  benchmark::Shutdown();
  std::fflush(stdout);
  if (reporter.failed()) std::fprintf(stderr, "a benchmark ended in an error\n");
  return reporter.failed() ? 1 : 0;
}

// Runs the registered benchmarks through `reporter`; the exit code of the program.
inline int run_benchmarks(GoalReporter& reporter) {
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return finish_benchmarks(reporter);
}

}  // namespace kvbench
