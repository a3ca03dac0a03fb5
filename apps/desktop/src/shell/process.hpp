// Runs a program found on PATH with an argument vector (never through a shell), feeds it
// standard input and collects its output.
#pragma once

#include <string>
#include <vector>

#include "core/util/result.hpp"

namespace kv::shell {

struct ProcessOutput {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// The error text says why the program could not be started.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const std::string& input = {});

}  // namespace kv::shell
