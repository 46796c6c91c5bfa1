// A console reporter that also keeps each benchmark's time per iteration, so that a bench program
// can print its ratios against the baseline measured in the same run once every benchmark is done.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quen::bench {

using Times = std::map<std::string, double>;

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // `cpu`: keep CPU time rather than wall time.
  explicit SummaryReporter(std::function<void(const Times&)> summary, bool cpu = false)
      : summary_(std::move(summary)), cpu_(cpu) {}

  // With repetitions, a benchmark's median stands for it (kept under its plain name), or its
  // fastest repetition when it computes the "min" statistic (see Fastest).
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      bool aggregate = r.run_type == Run::RT_Aggregate;
      if (aggregate && r.aggregate_name != "median" && r.aggregate_name != "min") continue;
      const std::string name = aggregate ? r.run_name.function_name : r.benchmark_name();
      if (aggregate && r.aggregate_name == "median" && fastest_.count(name)) continue;
      if (aggregate && r.aggregate_name == "min") fastest_.insert(name);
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
  std::set<std::string> fastest_;
};

// For pairs measured on a shared, noisy machine: repetitions interleaved with the other
// benchmarks' (`InitializeInterleaved`), each side standing for its fastest repetition. Noise from
// elsewhere only ever adds time, so the fastest runs of both sides are the fairest pair.
// Use: BENCHMARK(BM_X)->Apply(quen::bench::Fastest);
inline void Fastest(benchmark::internal::Benchmark* b) {
  b->Repetitions(15)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ReportAggregatesOnly(true);
}

// benchmark::Initialize with random interleaving of repetitions switched on ahead of the
// caller's own flags (which may still turn it off).
inline void InitializeInterleaved(int argc, char** argv) {
  static char flag[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), flag);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

// a / b, or 0 when either is missing.
inline double Ratio(const Times& t, const std::string& a, const std::string& b) {
  auto ia = t.find(a), ib = t.find(b);
  return ia != t.end() && ib != t.end() && ib->second > 0 ? ia->second / ib->second : 0.0;
}

}  // namespace quen::bench
