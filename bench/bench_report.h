// A console reporter that also keeps each benchmark's time per iteration, so that a bench program
// can print its ratios against the baseline measured in the same run once every benchmark is done.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quen::bench {

using Times = std::map<std::string, double>;

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // `cpu`: keep CPU time rather than wall time.
  explicit SummaryReporter(std::function<void(const Times&)> summary, bool cpu = false)
      : summary_(std::move(summary)), cpu_(cpu) {}

  // With repetitions, a benchmark's median stands for it (kept under its plain name).
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_type == Run::RT_Aggregate ? r.run_name.function_name : r.benchmark_name();
      times_[name] = cpu_ ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(times_);
  }

 private:
  std::function<void(const Times&)> summary_;
  bool cpu_;
  Times times_;
};

// a / b, or 0 when either is missing.
inline double Ratio(const Times& t, const std::string& a, const std::string& b) {
  auto ia = t.find(a), ib = t.find(b);
  return ia != t.end() && ib != t.end() && ib->second > 0 ? ia->second / ib->second : 0.0;
}

}  // namespace quen::bench
