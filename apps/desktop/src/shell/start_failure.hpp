// What a start that failed tells the user, in its dialog and on standard error: the fatal message
// and, when the message does not say it itself, what to do about it.
#pragma once

#include <filesystem>
#include <string>

#include "core/util/result.hpp"

namespace kv::shell {

struct StartFailureText {
  std::string heading;  // the dialog's first line
  std::string message;  // the fatal message as the start gave it
  std::string advice;   // what to do; empty when the message says it
};

StartFailureText start_failure_text(const Error& failure, const std::filesystem::path& data_dir);

// What the window tells the owner before the page offers a new shop, when the start found the
// shop's database file gone (startup::lost_database): what was found, where its log was kept,
// and how a backup comes back.
struct StartNoticeText {
  std::string heading;
  std::string text;
};
StartNoticeText lost_database_text(const std::filesystem::path& database,
                                   const std::filesystem::path& kept_log);

}  // namespace kv::shell
