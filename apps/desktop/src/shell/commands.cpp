/*
 * Maps a command name from the page to the function that does the work and packs the outcome into
 * an answer. Arguments pass through typed readers that return either a value or a worded error.
 * KV_ARG unpacks them and leaves the handler at the first error, so the work starts only once its
 * arguments have decoded. Results leave as JSON through success, errors as plain text through
 * failure.
 */
#include "shell/commands.hpp"

#include "shell/api_address.hpp"
#include "shell/client_config.hpp"
#include "shell/file_commands.hpp"
#include "shell/printing.hpp"

namespace kv::shell {

namespace {

// Names kinds for the error texts; whatever passes the tests down to the last line is taken to be
// an object.
const char* type_name(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

Error arg_error(std::string_view command, std::string_view key, const std::string& reason) {
  return bad_request("invalid args `" + std::string(key) + "` for command `" +
                     std::string(command) + "`: " + reason);
}

// The command and key appear twice in the text, once from arg_error's prefix and once from the
// reason built here.
Error missing_arg(std::string_view command, std::string_view key) {
  return arg_error(command, key,
                   "command " + std::string(command) + " missing required key " + std::string(key));
}

// A null counts as a wrong type here, unlike in optional_string_arg, and an empty string passes.
Result<std::string> string_arg(std::string_view command, const json::Value& args,
                               std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v) return missing_arg(command, key);
  if (!v->is_string()) {
    return arg_error(command, key,
                     std::string("invalid type: ") + type_name(*v) + ", expected a string");
  }
  return v->as_string();
}

// A missing key and an explicit null both give an empty optional, while an empty string stays a
// present value.
Result<std::optional<std::string>> optional_string_arg(std::string_view command,
                                                       const json::Value& args,
                                                       std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) {
    return arg_error(command, key,
                     std::string("invalid type: ") + type_name(*v) + ", expected a string or null");
  }
  return std::optional<std::string>(v->as_string());
}

// An object of texts: the headers a transfer sends.
Result<HeaderPairs> header_map_arg(std::string_view command, const json::Value& args,
                                   std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v) return missing_arg(command, key);
  if (!v->is_object()) {
    return arg_error(command, key,
                     std::string("invalid type: ") + type_name(*v) + ", expected a map");
  }
  HeaderPairs headers;
  for (const auto& [name, value] : v->as_object()) {
    // One value that isn't a string refuses the whole map, so no transfer starts with some of its
    // headers dropped.
    if (!value.is_string()) {
      return arg_error(command, key,
                       "invalid type: " + std::string(type_name(value)) + " for header " + name +
                           ", expected a string");
    }
    headers.emplace_back(name, value.as_string());
  }
  return headers;
}

CommandAnswer success(const json::Value& value) {
  return {true, json::dump(value)};
}
CommandAnswer failure(std::string text) {
  return {false, std::move(text)};
}

CommandAnswer answer(const Result<std::string>& r) {
  return r ? success(json::Value(*r)) : failure(r.error().message);
}

// Expands to several statements that declare var and var_arg in the current scope, so it needs a
// braced block and names not yet used there. Its return leaves the enclosing function, whose
// return type must accept a CommandAnswer. KV_ARG(mode, ...) makes mode_arg, returns a failure if
// that holds an error, and otherwise moves its value into mode.
#define KV_ARG(var, expr)                                               \
  auto var##_arg = (expr);                                              \
  if (!var##_arg) return failure(std::move(var##_arg).error().message); \
  auto var = std::move(*var##_arg)

// Faults in the file don't show up as a failure here: load_client_config gives defaults for them,
// and the page gets those as a success.
CommandAnswer get_client_config_answer() {
  ClientConfig config = load_client_config();
  json::Value obj = json::Value::object();
  obj["deploy_mode"] = config.deploy_mode;
  obj["server_url"] = config.server_url;
  return success(obj);
}

// The page sends camelCase keys, unlike the snake_case names in the file. The record is replaced
// as a whole, so leaving out serverUrl saves null over any address the file held.
CommandAnswer save_client_config_answer(std::string_view name, const json::Value& args) {
  KV_ARG(mode, string_arg(name, args, "deployMode"));
  KV_ARG(url, optional_string_arg(name, args, "serverUrl"));
  auto saved = save_client_config(ClientConfig{mode, url});
  return saved ? success(nullptr) : failure(saved.error().message);
}

CommandAnswer print_receipt_answer(std::string_view name, const json::Value& args) {
  KV_ARG(content, string_arg(name, args, "content"));
  KV_ARG(printer, optional_string_arg(name, args, "printerName"));
  KV_ARG(width, string_arg(name, args, "paperWidth"));
  // The sense is reversed here: a value from print_receipt is the failure text, and an empty one
  // means success.
  auto failed = print_receipt(content, printer, width);
  return failed ? failure(*failed) : success(nullptr);
}

CommandAnswer save_binary_answer(std::string_view name, const json::Value& args, Desktop& desktop,
                                 BinaryKind kind) {
  KV_ARG(filename, string_arg(name, args, "filename"));
  KV_ARG(data, string_arg(name, args, "base64Data"));
  return answer(save_binary_file(desktop, kind, filename, data));
}

CommandAnswer save_url_answer(std::string_view name, const json::Value& args, Desktop& desktop) {
  KV_ARG(url, string_arg(name, args, "url"));
  KV_ARG(headers, header_map_arg(name, args, "headers"));
  KV_ARG(filename, string_arg(name, args, "filename"));
  // A non-2xx status or a cancelled transfer still comes back as a success with a JSON object;
  // only an error from save_url_to_file takes the failure path.
  auto saved = save_url_to_file(desktop, url, headers, filename);
  return saved ? success(*saved) : failure(saved.error().message);
}

CommandAnswer post_file_answer(std::string_view name, const json::Value& args, Desktop& desktop) {
  KV_ARG(url, string_arg(name, args, "url"));
  KV_ARG(headers, header_map_arg(name, args, "headers"));
  KV_ARG(path, string_arg(name, args, "path"));
  auto sent = post_file_to_url(desktop, url, headers, path);
  return sent ? success(*sent) : failure(sent.error().message);
}

// Cancelling the dialog is a success answer too, built from the empty optional.
CommandAnswer pick_answer(Desktop& desktop, PickKind kind) {
  return success(json::Value(pick_file(desktop, kind)));
}

}  // namespace

std::optional<CommandAnswer> dispatch_command(std::string_view name, const json::Value& args,
                                              Desktop& desktop) {
  if (name == "get_api_base_url") return success(json::Value(get_api_base_url()));
  if (name == "get_client_config") return get_client_config_answer();
  if (name == "save_client_config") return save_client_config_answer(name, args);
  if (name == "list_printers") {
    json::Value list = json::Value::array();
    for (auto& printer : list_printers()) list.push_back(std::move(printer));
    return success(list);
  }
  if (name == "print_receipt") return print_receipt_answer(name, args);
  if (name == "save_report_file") {
    KV_ARG(filename, string_arg(name, args, "filename"));
    KV_ARG(content, string_arg(name, args, "content"));
    return answer(save_report_file(desktop, filename, content));
  }
  if (name == "save_report_pdf") return save_binary_answer(name, args, desktop, BinaryKind::Pdf);
  if (name == "save_backup_file") return save_binary_answer(name, args, desktop, BinaryKind::Excel);
  if (name == "save_zip_file") return save_binary_answer(name, args, desktop, BinaryKind::Zip);
  if (name == "pick_excel_file") return pick_answer(desktop, PickKind::Excel);
  if (name == "pick_zip_file") return pick_answer(desktop, PickKind::Zip);
  if (name == "read_file_base64") {
    KV_ARG(path, string_arg(name, args, "path"));
    return answer(read_file_base64(path));
  }
  if (name == "save_url_to_file") return save_url_answer(name, args, desktop);
  if (name == "post_file_to_url") return post_file_answer(name, args, desktop);
  // restart never returns, so the line below is reached only by names that match no command.
  if (name == "restart_app") desktop.restart();
  return std::nullopt;
}

}  // namespace kv::shell
