// Test helpers: a temporary data folder made current through XDG_DATA_HOME, and environment
// variables set for one scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/server.hpp"

namespace kvtest {

// Sets (or, with nullopt, removes) one environment variable and puts it back at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary XDG_DATA_HOME; the data folder is <it>/Kelvarind.
class DataHome {
 public:
  DataHome();
  std::filesystem::path data_dir() const { return dir_.path() / "Kelvarind"; }
  std::filesystem::path config_file() const { return data_dir() / "config.json"; }
  std::filesystem::path root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kvtest
