// Request records of the account routes.
#pragma once

#include <string>
#include <string_view>

namespace kv::auth {

// The member order fixes the order in which visit hands them on.
struct LoginReq {
  static constexpr std::string_view kName = "LoginReq";
  std::string username;
  std::string password;
  // Visitors get each JSON name with the member by non-const reference, so they can fill it; a
  // member missing here stays unknown to them.
  template <class V>
  void visit(V& v) {
    v("username", username);
    v("password", password);
  }
};

struct ChangePasswordReq {
  static constexpr std::string_view kName = "ChangePasswordReq";
  std::string current_password;
  std::string new_password;
  template <class V>
  void visit(V& v) {
    v("current_password", current_password);
    v("new_password", new_password);
  }
};

}  // namespace kv::auth
