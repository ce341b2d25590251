// Timing helpers shared by the benchmark programs.
//
// Every program ends each of its measures with one `verdict` line (see `report`); scripts/bench
// collects those lines and prints them again, one per measure, after the last program.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// The median wall time of `runs` calls of `f`, in seconds.
template <class F>
double median_of(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    times.push_back(seconds_since(t0));
  }
  return median(std::move(times));
}

// The wall times (seconds) of `runs` calls of `a` and of `b`, timed in turns (a, b, a, b, ...) after
// one untimed call of each, so that a change in the machine's load or in the core the program runs
// on meets both sides alike.
struct Turns {
  std::vector<double> a;
  std::vector<double> b;
};
template <class A, class B>
Turns in_turns(int runs, A&& a, B&& b) {
  a();
  b();
  Turns out;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    a();
    out.a.push_back(seconds_since(t0));
    t0 = Clock::now();
    b();
    out.b.push_back(seconds_since(t0));
  }
  return out;
}

// Prints the measure's verdict line and tells whether the target is met:
//   "verdict: <name> <ratio>x (target <= <target>x) met"    (or "not met")
// `ratio` is measured / baseline, so lower is better; for a measure where higher is better (a
// throughput) use `report_at_least`, printed with ">=".
inline bool report(std::string_view name, double ratio, double target) {
  const bool met = ratio <= target;
  std::printf("verdict: %.*s %.2fx (target <= %.2fx) %s\n", static_cast<int>(name.size()), name.data(), ratio, target,
              met ? "met" : "not met");
  std::fflush(stdout);
  return met;
}

inline bool report_at_least(std::string_view name, double value, double target, std::string_view unit) {
  const bool met = value >= target;
  std::printf("verdict: %.*s %.2f %.*s (target >= %.2f %.*s) %s\n", static_cast<int>(name.size()), name.data(), value,
              static_cast<int>(unit.size()), unit.data(), target, static_cast<int>(unit.size()), unit.data(),
              met ? "met" : "not met");
  std::fflush(stdout);
  return met;
}

}  // namespace bench
