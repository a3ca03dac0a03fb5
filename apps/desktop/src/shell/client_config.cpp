/*
 * Loads, parses, serializes and replaces the client configuration file. Loading resolves the path,
 * checks the text as UTF-8, hands it to the parser and falls back to a default record at a fault.
 * Saving swaps the serialized record in through a temporary file, so load and save meet only
 * through the file on disk.
 */
#include "shell/client_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/db/data_dir.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/util/os_text.hpp"
#include "shell/text.hpp"

namespace kv::shell {

namespace fs = std::filesystem;

namespace {

using json::Node;

bool read_deploy_mode(const Node& node, ClientConfig& out) {
  if (node.kind != Node::Kind::String) return false;
  out.deploy_mode = node.text;
  return true;
}

// Null leaves server_url unset and still counts as valid, while a number or other kind rejects the
// whole record.
bool read_server_url(const Node& node, ClientConfig& out) {
  if (node.kind == Node::Kind::Null) return true;
  if (node.kind != Node::Kind::String) return false;
  out.server_url = node.text;
  return true;
}

Error errno_error(int err) {
  return internal_error(os_error_text(err));
}

// Writes all of `text` to fd, retrying short writes.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

fs::path client_config_path() {
  auto dir = db::app_data_dir();
  fs::path folder = dir ? *dir : fs::path(".") / "Kelvarind";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder / "config.json";
}

std::optional<ClientConfig> parse_client_config(std::string_view text) {
  json::ParseFault fault;
  auto doc = json::parse(text, fault, json::NumberRange::deferred);
  if (!doc) return std::nullopt;
  const Node& root = doc->root();
  ClientConfig config;
  // The array form is positional: ["client", null] gives deploy_mode "client" and no server_url,
  // and both elements are required.
  if (root.kind == Node::Kind::Array) {
    if (root.items.size() != 2) return std::nullopt;
    if (!read_deploy_mode(*root.items[0], config)) return std::nullopt;
    if (!read_server_url(*root.items[1], config)) return std::nullopt;
    return config;
  }
  if (root.kind != Node::Kind::Object) return std::nullopt;
  std::set<std::string_view> seen;
  bool has_mode = false;
  for (const auto& member : root.members) {
    // Checked before the key is recognised, so a repeated unknown key also rejects the text, while
    // a single unknown key is ignored.
    if (!seen.insert(member.key).second) return std::nullopt;
    if (member.key == "deploy_mode") {
      if (!read_deploy_mode(*member.value, config)) return std::nullopt;
      has_mode = true;
    } else if (member.key == "server_url") {
      if (!read_server_url(*member.value, config)) return std::nullopt;
    }
  }
  if (!has_mode) return std::nullopt;
  return config;
}

ClientConfig load_client_config() {
  fs::path path = client_config_path();
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return {};
  std::string text = buf.str();
  if (!is_valid_utf8(text)) return {};
  return parse_client_config(text).value_or(ClientConfig{});
}

std::string serialize_client_config(const ClientConfig& config) {
  std::string out = "{\n  \"deploy_mode\": ";
  json::append_quoted(out, config.deploy_mode);
  out += ",\n  \"server_url\": ";
  if (config.server_url) {
    json::append_quoted(out, *config.server_url);
  } else {
    out += "null";
  }
  out += "\n}";
  return out;
}

Status save_client_config(const ClientConfig& config) {
  fs::path path = client_config_path();
  std::string text = serialize_client_config(config);
  fs::path temp = path;
  // The temporary file sits in the target's folder because rename can't cross file systems, and
  // the process id in its name keeps two processes from writing the same one.
  temp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error(errno);
  // The data must be on disk before the rename, or a crash could leave the new name on incomplete
  // contents.
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    // Saved first because close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return errno_error(err);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return errno_error(err);
  }
  // The rename itself must reach the disk before the new name is trusted.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place by now, so a failure to open or sync the folder isn't
  // reported.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Ok{};
}

}  // namespace kv::shell
