// The command bridge's one handler: the desktop commands the page may call, their
// argument decoding and their answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "shell/desktop.hpp"

namespace kv::shell {

struct CommandAnswer {
  bool ok = false;
  std::string payload;  // compact JSON of the result when ok, else the bare error text
};

// Nothing when no command has exactly this name (the bridge then refuses the call). Arguments
// are decoded in the command's order from the members of `args`; the first missing or mistyped
// one refuses the call with a text naming the key and the command.
std::optional<CommandAnswer> dispatch_command(std::string_view name, const json::Value& args,
                                              Desktop& desktop);

}  // namespace kv::shell
