// Builds ZIP archives in memory for the restore tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

struct ZipEntry {
  std::string name;
  std::string content;
};

// The archive's bytes; names are stored exactly as given, contents deflated.
std::string build_zip(const std::vector<ZipEntry>& entries);

// Turns the byte `marker` of the stored name `name` into a NUL byte, in the local and the
// central header alike (names are not covered by the checksum).
std::string put_nul_in_name(std::string archive, const std::string& name, char marker);

}  // namespace kvtest
