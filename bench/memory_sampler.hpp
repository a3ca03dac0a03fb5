// The resident memory of another process from /proc (Linux): its size now and its high-water
// mark since the last reset, in MB.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace kvbench {

// A field of /proc/PID/status in MB, or -1 when it cannot be read.
inline double status_mb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

inline double rss_mb(pid_t pid) {
  return status_mb(pid, "VmRSS");
}

inline double peak_mb(pid_t pid) {
  return status_mb(pid, "VmHWM");
}

// Starts the high-water mark again from the resident size now.
inline void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

}  // namespace kvbench
