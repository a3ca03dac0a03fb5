// Test support: ZIP archives built and read in memory.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

struct ZipEntry {
  std::string name;
  std::string content;
};

// The archive's bytes; names are stored exactly as given, contents deflated (or, with
// `stored`, as they are, so that a test can find and damage them).
std::string build_zip(const std::vector<ZipEntry>& entries, bool stored = false);

struct ReadEntry {
  std::string name;
  std::string content;
  int method = -1;        // compression method
  std::time_t mtime = 0;  // read as local time
};
// Every entry in archive order, read to its end; fails the test when the archive does not open.
std::vector<ReadEntry> read_zip(const std::string& bytes);

// Turns the byte `marker` of the stored name `name` into a NUL byte, in the local and the
// central header alike (names are not covered by the checksum).
std::string put_nul_in_name(std::string archive, const std::string& name, char marker);

}  // namespace kvtest
