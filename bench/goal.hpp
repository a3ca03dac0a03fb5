// The goals a benchmark checks, each printed as one line that bench/run.sh gathers into its
// closing table:
//   KV-GOAL <tab> benchmark <tab> what <tab> figure <tab> ratio <tab> goal <tab> met|missed
// Ratios are the goals; an absolute time is a figure beside its ratio, never a goal. Memory
// goals carry "-" as their ratio. A missed goal is a finding, not a failure: the program still
// exits 0; only a benchmark that could not run (an error, an unexpected reply) exits non-zero.
#pragma once

#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace kvbench {

// The running program's own name (bench_reports, say).
inline std::string bench_name() {
  return program_invocation_short_name;
}

// printf into a std::string, for the figure texts.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

inline void goal_line(std::string_view what, std::string_view figure, std::string_view ratio,
                      std::string_view goal, bool met) {
  std::printf("KV-GOAL\t%s\t%.*s\t%.*s\t%.*s\t%.*s\t%s\n", bench_name().c_str(),
              static_cast<int>(what.size()), what.data(), static_cast<int>(figure.size()),
              figure.data(), static_cast<int>(ratio.size()), ratio.data(),
              static_cast<int>(goal.size()), goal.data(), met ? "met" : "missed");
  // Flushed at once, so that run.sh reads the machine's load as the figure is taken.
  std::fflush(stdout);
}

// A ratio goal: met when `ratio` is at most (or, with at_least, at least) `limit`.
inline bool ratio_goal(std::string_view what, std::string_view figure, double ratio, double limit,
                       bool at_least = false) {
  const bool met = at_least ? ratio >= limit : ratio <= limit;
  goal_line(what, figure, format("%.2f", ratio), format("%s%g", at_least ? ">=" : "<=", limit),
            met);
  return met;
}

// A memory goal in MB: met when `mb` stays below `limit`.
inline bool memory_goal(std::string_view what, double mb, double limit) {
  const bool met = mb < limit;
  goal_line(what, format("%.1f MB", mb), "-", format("<%g MB", limit), met);
  return met;
}

// A goal that holds or not (no figure of its own to set against a limit).
inline bool check_goal(std::string_view what, std::string_view figure, std::string_view goal,
                       bool met) {
  goal_line(what, figure, "-", goal, met);
  return met;
}

}  // namespace kvbench
