// Request records of the store settings, the first-run setup and user management.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::admin {

struct SetupReq {
  static constexpr std::string_view kName = "SetupReq";
  std::string deploy_mode;
  std::optional<std::string> server_url;
  std::string store_name;
  std::optional<std::int64_t> port;
  template <class V>
  void visit(V& v) {
    v("deploy_mode", deploy_mode);
    v("server_url", server_url);
    v("store_name", store_name);
    v("port", port);
  }
};

struct UserInput {
  static constexpr std::string_view kName = "UserInput";
  std::string username;
  std::string name;
  std::optional<std::string> password;  // absent or null: the default password for new users
  std::string role;
  std::optional<bool> is_active;  // absent or null: active
  template <class V>
  void visit(V& v) {
    v("username", username);
    v("name", name);
    v("password", password);
    v("role", role);
    v("is_active", is_active);
  }
};

// No username: it never changes after creation.
struct UpdateUserReq {
  static constexpr std::string_view kName = "UpdateUserReq";
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<bool> is_active;
  std::optional<std::string> password;
  template <class V>
  void visit(V& v) {
    v("name", name);
    v("role", role);
    v("is_active", is_active);
    v("password", password);
  }
};

}  // namespace kv::admin
