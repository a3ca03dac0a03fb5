// Test support: a temporary data folder and the real kelvarind-server process on a free port,
// driven over HTTP.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace kvtest {

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Response {
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::string content_type() const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
  // The body read as JSON (fails the test when it is not).
  kv::json::Value json() const;
};

// Parses JSON text with the project's own reader.
kv::json::Value parse_json(const std::string& text);

struct StartResult {
  int exit_code = -1;  // when the process ended by itself
  std::string out;
  std::string err;
};

// How the process is started beyond its arguments.
struct RunOptions {
  bool pass_data_dir = true;           // false: the program finds its own data folder
  std::vector<std::string> unset_env;  // removed from the environment
  std::vector<std::pair<std::string, std::string>> set_env;
  std::optional<uid_t> uid;     // run as this user id (needs root)
  bool stored_address = false;  // true: no --bind/--port, the settings row decides
};

// Runs kelvarind-server to its end (for start-up failures and client mode).
StartResult run_server_to_exit(const std::filesystem::path& data_dir,
                               const std::vector<std::string>& extra_args = {},
                               int timeout_seconds = 120, const RunOptions& options = {});

class Server {
 public:
  // Starts on 127.0.0.1 with a free port in `data_dir` and waits for the listening line.
  explicit Server(const std::filesystem::path& data_dir,
                  const std::vector<std::string>& extra_args = {}, const RunOptions& options = {});
  ~Server();
  Server(const Server&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // What the process wrote to standard error so far.
  std::string stderr_text() const;
  // Its resident memory now, in MiB.
  double resident_mib() const;
  // Stops the process (SIGTERM, then SIGKILL) and waits for it.
  void stop();

  using Headers = std::vector<std::pair<std::string, std::string>>;
  Response request(const std::string& method, const std::string& path, const std::string& body = "",
                   const Headers& headers = {}) const;
  Response get(const std::string& path, const std::string& token = "") const;
  Response del(const std::string& path, const std::string& token = "") const;
  // JSON bodies with Content-Type: application/json.
  Response post(const std::string& path, const std::string& body,
                const std::string& token = "") const;
  Response put(const std::string& path, const std::string& body,
               const std::string& token = "") const;

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path err_file_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kvtest
